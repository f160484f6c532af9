#pragma once
// Per-buyer memory of the replies sent, so that a buyer who asks the same thing twice does
// not get the same answer twice in a row, and a hand-over notice is not repeated. Times come
// from the caller; the engine guards the object with its conversation mutex.

#include <map>
#include <string>

namespace lmj {

// The holding reply typed when nothing else can be sent; also what an empty or
// punctuation-only reply text is replaced by.
extern const wchar_t kBuiltInHoldingReply[];

class RepeatSuppressor {
public:
    void Clear();
    // Entries of both maps together.
    int Size() const;
    // Drops every entry older than max_age seconds before now.
    void Prune(double now, double max_age);
    // Notes that the reply was sent to the buyer at now (nothing for an empty buyer or an
    // empty reply key); a hand-over notice also notes the buyer's last notice.
    void Remember(const std::wstring& buyer, const std::wstring& reply, double now);
    // True when the reply must be suppressed: the same reply key went to this buyer less than
    // repeat_window seconds ago, or it is a hand-over notice and the buyer had one less than
    // quiet_window seconds ago. The reason (optional) is cleared and, on true, says why with
    // the seconds still left.
    bool Check(const std::wstring& buyer, const std::wstring& reply, double now, double repeat_window,
               double quiet_window, std::wstring* reason = nullptr);

    static constexpr size_t kMaxReplies = 512;
    static constexpr size_t kMaxHandovers = 256;

private:
    std::map<std::wstring, double> replies_;    // buyer + "|" + ReplyKey -> time sent
    std::map<std::wstring, double> handovers_;  // buyer -> time of the last hand-over notice
};

// The comparison key of a reply: trimmed, A-Z lowered, only ASCII digits, letters and CJK
// units kept. Punctuation and spacing variants of one reply share a key.
std::wstring ReplyKey(const std::wstring& reply);

// A reply made fit to type: trimmed; line breaks joined (one space between two ASCII letters
// or digits, nothing elsewhere, since a typed line break would send early); space runs
// collapsed; cut to limit units when limit > 0; kBuiltInHoldingReply when no letter, digit or
// CJK unit is left.
std::wstring SanitizeReply(const std::wstring& text, int limit);

}  // namespace lmj
