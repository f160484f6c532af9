#pragma once
// What the engine remembers about buyer messages, kept per buyer: whether a message was seen on
// screen, delivered through a hint, or handled for good (typed, drafted, taken by a person).
// Two buyers who write the same words are two messages: one buyer's handled "转人工" never makes
// another buyer's "转人工" count as handled. A buyer is told by the identity hashes read with
// the message. And one buyer who writes the same words again has written a new message: each
// memory keeps how the chat showed the lines with those words, and a line more is new.
// Pure: no lock, no clock of its own (the caller passes the time).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/identity.h"

namespace lmj {

// Whose message it is: the identity hashes read with it and the conversation its chat belongs
// to (ConversationBook). Look-alike buyers (the same masked nickname, the default avatar) have
// the same hashes; their chats tell them apart. Without a buyer hash (regions unset, capture
// failed) the conversation alone tells.
struct BuyerRef {
    IdentitySnapshot hashes;
    // The book's id of the conversation: empty for the first conversation of its hashes (a
    // buyer told by the hashes alone is that one), "#2", "#3" ... for look-alikes, "conv:n"
    // for a conversation read without hashes.
    std::wstring conversation;

    BuyerRef() = default;
    // The buyer of these hashes (none when they hold no buyer hash).
    BuyerRef(const IdentitySnapshot& identity);  // NOLINT: a snapshot names its buyer
    // The buyer of a conversation read without hashes.
    static BuyerRef OfConversation(const std::wstring& conversation);
    // Known by its hashes or by its conversation.
    bool Known() const;
};

// Two known buyers are the same when their hashes match and their chats are the same
// conversation's, or, both read without hashes, when their conversations are the same; a buyer
// known one way is never the buyer known the other.
bool SameBuyer(const BuyerRef& a, const BuyerRef& b, int max_dist);

// How far a read's buyer lines (NormalizeName forms, top first; the newest last) show the
// conversation an earlier read of that chat showed: 0 they are other conversations' (the
// earlier one had lines this one would show and does not, or this one has earlier lines of its
// own that the other never had), 1 nothing tells (either has no line, both show only the same
// one line, or this chat is scrolled so far that only its newest line is left), more the
// stronger the sign (the earlier lines go on in this read, or lines above its newest one were
// there before). A line above the newest one is what tells: two conversations may end in the
// same words. *_from_start: no block of either side stood above the read's first buyer line
// (the chat showed its beginning): two such reads that begin otherwise are two conversations.
// Without the buyer's hashes a single common short line
// ("在吗") tells nothing, as many buyers begin so.
int ChatContinues(const std::vector<std::wstring>& earlier, bool earlier_from_start,
                  const std::vector<std::wstring>& now, bool now_from_start, bool hashed);

// The conversations the engine has read, each known by both signs: the buyer region's hashes
// and the buyer lines of its chat as last read. A read is the conversation whose last read its
// lines continue best (among those with the same hashes, or among those read without hashes);
// a read that continues none is a conversation of its own - a look-alike buyer's, whose
// identity regions are the same pixels as another's. Pure: the caller passes the time and
// holds the lock.
class ConversationBook {
public:
    explicit ConversationBook(size_t cap = 96) : cap_(cap) {}
    // The id (as BuyerRef::conversation) of the conversation a read shows, its lines kept as
    // that conversation's last read.
    std::wstring Resolve(const IdentitySnapshot& hashes, const std::vector<std::wstring>& lines, bool from_start,
                         double now, int max_dist);
    // The cloud visitor given to a conversation (empty when none yet), and giving it one.
    std::wstring VisitorOf(const IdentitySnapshot& hashes, const std::wstring& id, int max_dist) const;
    void SetVisitor(const IdentitySnapshot& hashes, const std::wstring& id, const std::wstring& visitor, int max_dist);
    // True when a conversation other than this one has the visitor.
    bool VisitorTaken(const std::wstring& visitor, const std::wstring& id) const;
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        IdentitySnapshot hashes;
        std::wstring id;
        std::vector<std::wstring> lines;
        bool from_start = false;
        double last = 0;
        std::wstring visitor;
    };
    bool SameKey(const Entry& e, const IdentitySnapshot& hashes, int max_dist) const;
    size_t cap_;
    int next_unhashed_ = 1;
    std::vector<Entry> entries_;
};

// How one read of the chat shows the lines that carry one message's words: how many there are,
// and how many blocks (either side) stand below the newest of them. The chat only grows at the
// bottom and loses lines at the top, so while no line with those words is added, the count can
// only stay or fall (one scrolled away) and the newest one's blocks below can only grow.
struct LineMark {
    int count = 0;
    int below = 0;
};

// True when the read `now` shows a line with the words that was not there at `then`: more such
// lines, or a newest one with fewer blocks below it than the newest had, by more than the one
// block a misreading may drop (a new line came at the bottom while an old one scrolled away at
// the top). Nothing shown now is nothing new.
bool ShowsNewLine(const LineMark& then, const LineMark& now);

// Keys (the canonical text of a message) remembered with the buyer they came from, a time and
// how the chat showed the message's lines then. An unknown buyer (BuyerRef::Known false) gets
// nothing remembered and finds nothing, so an unknown buyer's message is never taken for
// another conversation's.
class BuyerTextMemory {
public:
    // Remembers (or refreshes) the key for that buyer, with the lines the chat showed.
    void Note(const BuyerRef& buyer, const std::wstring& key, double now, int max_dist,
              const LineMark& shown = LineMark());
    // True when the same buyer's key was noted less than window seconds before now and the chat
    // shows no new line with its words since (ShowsNewLine against what it showed then).
    bool Within(const BuyerRef& buyer, const std::wstring& key, double now, double window, int max_dist,
                const LineMark& shown = LineMark()) const;
    // Forgets the key for every buyer (the message is unanswered again).
    void Forget(const std::wstring& key);
    // Drops the oldest entries until at most cap are left.
    void TrimToNewest(size_t cap);
    size_t Size() const;

private:
    struct Entry {
        BuyerRef buyer;
        double time = 0;
        LineMark shown;
    };
    std::map<std::wstring, std::vector<Entry>> entries_;
};

// The buyer lines already on screen or already read, per buyer and text, with how the chat
// showed them (LineMark: the most lines, and the most blocks below the newest line), so that the
// lines of a read that are new are told from those that were there: of the lines with one text,
// the newest ones beyond what was shown.
// Lines read from a buyer nobody can tell (no hashes, no conversation) are kept by their text
// alone, as the most lines any such read showed; they count for every buyer who has no entry
// of their own, and a read of nobody known is compared with the most lines any read showed.
class SeenMessages {
public:
    explicit SeenMessages(size_t cap) : cap_(cap) {}
    // How many of the newest lines with the text are new for that buyer: all of them when the
    // text was never seen; the lines beyond those shown before; one when the newest line is a
    // new one (ShowsNewLine) though no more are shown.
    int NewLines(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown, int max_dist) const;
    // Remembers what a read showed of the lines with the text. The entry noted last is kept
    // longest: beyond the cap, the one noted longest ago goes.
    void Note(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown, int max_dist);
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::wstring text;
        BuyerRef buyer;
        LineMark shown;
    };
    size_t cap_;
    std::vector<Entry> entries_;
};

}  // namespace lmj
