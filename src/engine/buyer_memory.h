#pragma once
// What the engine remembers about buyer messages, kept per buyer: whether a message was seen on
// screen, delivered through a hint, or handled for good (typed, drafted, taken by a person).
// Two buyers who write the same words are two messages: one buyer's handled "转人工" never makes
// another buyer's "转人工" count as handled. A buyer is told by the identity hashes read with
// the message. Pure: no lock, no clock of its own (the caller passes the time).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/identity.h"

namespace lmj {

// Whose message it is: the identity hashes read with it; without a buyer hash (regions unset,
// capture failed), the conversation it was taken in (the visitor id and the conversation
// epoch), which tells the same conversation while no other buyer came in between.
struct BuyerRef {
    IdentitySnapshot hashes;
    std::wstring conversation;

    BuyerRef() = default;
    // The buyer of these hashes (none when they hold no buyer hash).
    BuyerRef(const IdentitySnapshot& identity);  // NOLINT: a snapshot names its buyer
    // The buyer of a conversation read without hashes.
    static BuyerRef OfConversation(const std::wstring& conversation);
    // Known by its hashes or by its conversation.
    bool Known() const;
};

// Two known buyers are the same when their hashes match, or, both read without hashes, when
// their conversations are the same; a buyer known one way is never the buyer known the other.
bool SameBuyer(const BuyerRef& a, const BuyerRef& b, int max_dist);

// Keys (the canonical text of a message) remembered with the buyer they came from and a time.
// An unknown buyer (BuyerRef::Known false) gets nothing remembered and finds nothing, so an
// unknown buyer's message is never taken for another conversation's.
class BuyerTextMemory {
public:
    // Remembers (or refreshes) the key for that buyer.
    void Note(const BuyerRef& buyer, const std::wstring& key, double now, int max_dist);
    // True when the same buyer's key was noted less than window seconds before now.
    bool Within(const BuyerRef& buyer, const std::wstring& key, double now, double window, int max_dist) const;
    // Forgets the key for every buyer (the message is unanswered again).
    void Forget(const std::wstring& key);
    // Drops the oldest entries until at most cap are left.
    void TrimToNewest(size_t cap);
    size_t Size() const;

private:
    struct Entry {
        BuyerRef buyer;
        double time = 0;
    };
    std::map<std::wstring, std::vector<Entry>> entries_;
};

// The messages already on screen or already read, per buyer, in the order they were added.
// Without identity hashes on either side only the text can be compared: the history then
// counts for any conversation, as no conversation can be told from another.
class SeenMessages {
public:
    explicit SeenMessages(size_t cap) : cap_(cap) {}
    // Adds the text for that buyer unless it is already there; the oldest goes beyond the cap.
    void Add(const std::wstring& text, const IdentitySnapshot& buyer, int max_dist);
    bool Contains(const std::wstring& text, const IdentitySnapshot& buyer, int max_dist) const;
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::wstring text;
        IdentitySnapshot buyer;
    };
    size_t cap_;
    std::vector<Entry> entries_;
};

}  // namespace lmj
