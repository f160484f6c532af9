/*
 * Keeps two maps from a buyer to send times, one per reply wording and one for hand-over notices
 * of whatever wording, and cleans reply text before it is typed. Remember writes both maps, and
 * Check reads them after dropping stale entries. Check records nothing itself, so a reply counts
 * as sent only once Remember is called for it.
 */
#include "engine/repeat_suppressor.h"

#include <algorithm>

#include "core/simplified.h"
#include "core/text_util.h"
#include "workbench/text_classify.h"

namespace lmj {

const wchar_t kBuiltInHoldingReply[] = L"好的，马上为您解答，请稍等，亲。";

namespace {

// Removes the entry with the smallest time (the first in key order among equal times) until
// the map holds at most cap entries.
void TrimOldest(std::map<std::wstring, double>& map, size_t cap) {
    // Each removal scans the whole map. Remember adds at most one entry per map before trimming,
    // so there it removes at most one.
    while (map.size() > cap) {
        auto oldest = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        map.erase(oldest);
    }
}

void EraseOlderThan(std::map<std::wstring, double>& map, double now, double max_age) {
    for (auto it = map.begin(); it != map.end();) {
        // An entry exactly max_age old stays, and so does one whose time lies after now.
        if (now - it->second > max_age) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

bool IsLineBreakUnit(wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; }

bool IsAsciiAlnum(wchar_t c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }

}  // namespace

void RepeatSuppressor::Clear() {
    replies_.clear();
    handovers_.clear();
}

int RepeatSuppressor::Size() const { return static_cast<int>(replies_.size() + handovers_.size()); }

void RepeatSuppressor::Prune(double now, double max_age) {
    EraseOlderThan(replies_, now, max_age);
    EraseOlderThan(handovers_, now, max_age);
}

void RepeatSuppressor::Remember(const std::wstring& buyer, const std::wstring& reply, double now) {
    const std::wstring key = ReplyKey(reply);
    if (buyer.empty() || key.empty()) return;
    // ReplyKey drops "|", so the last "|" in the joined key is the separator even when the buyer
    // key contains one. Sending the same wording again overwrites the time and restarts the
    // window.
    replies_[buyer + L"|" + key] = now;
    if (IsHandoverNotice(reply)) handovers_[buyer] = now;
    TrimOldest(replies_, kMaxReplies);
    TrimOldest(handovers_, kMaxHandovers);
}

bool RepeatSuppressor::Check(const std::wstring& buyer, const std::wstring& reply, double now, double repeat_window,
                             double quiet_window, std::wstring* reason) {
    if (reason != nullptr) reason->clear();
    const std::wstring key = ReplyKey(reply);
    const double widest = std::max(repeat_window, quiet_window);
    if (buyer.empty() || key.empty() || !(widest > 0)) return false;
    // Pruning uses the wider window plus a minute, because both maps share one age limit. Windows
    // of 30 and 120 drop what is older than 180 seconds.
    Prune(now, widest + 60);

    if (repeat_window > 0) {
        const auto it = replies_.find(buyer + L"|" + key);
        // With a window of 120 and a reply sent at 1000, a check at 1090 suppresses with 30
        // seconds left, while one at exactly 1120 passes.
        if (it != replies_.end() && repeat_window > now - it->second) {
            if (reason != nullptr)
                *reason = FormatW(L"同一买家 %.0f 秒内已发过相同回复", repeat_window - (now - it->second));
            return true;
        }
    }
    if (quiet_window > 0 && IsHandoverNotice(reply)) {
        const auto it = handovers_.find(buyer);
        if (it != handovers_.end() && quiet_window > now - it->second) {
            if (reason != nullptr)
                *reason = FormatW(L"同一买家已发过转人工通知，%.0f 秒内不再重复", quiet_window - (now - it->second));
            return true;
        }
    }
    return false;
}

std::wstring ReplyKey(const std::wstring& reply) {
    const std::wstring lowered = AsciiLower(TrimWhitespace(reply));
    std::wstring key;
    for (const wchar_t c : lowered) {
        if (IsWordUnit(c)) key += c;
    }
    return key;
}

std::wstring SanitizeReply(const std::wstring& text, int limit) {
    const std::wstring t = TrimWhitespace(text);

    // Line breaks: a typed CR or LF would send the reply early.
    std::wstring joined;
    for (size_t i = 0; i < t.size();) {
        if (!IsLineBreakUnit(t[i])) {
            joined += t[i++];
            continue;
        }
        const size_t start = i;
        while (i < t.size() && IsLineBreakUnit(t[i])) ++i;
        // The text is already trimmed, so a run normally has a neighbour on each side. "ab\r\ncd"
        // becomes "ab cd", while a break between two CJK units vanishes.
        const bool words_on_both_sides = start > 0 && i < t.size() && IsAsciiAlnum(t[start - 1]) && IsAsciiAlnum(t[i]);
        if (words_on_both_sides) joined += L' ';
    }

    std::wstring collapsed;
    for (const wchar_t c : joined) {
        if (c == L' ' && !collapsed.empty() && collapsed.back() == L' ') continue;
        collapsed += c;
    }

    std::wstring result = TrimWhitespace(collapsed);
    if (limit > 0 && result.size() > static_cast<size_t>(limit)) result.resize(static_cast<size_t>(limit));
    // Tested after the cut, since cutting can remove the only word units: "……好" with a limit of 2
    // leaves "……" and so yields the holding reply, which is returned whole whatever the limit.
    if (std::any_of(result.begin(), result.end(), IsWordUnit)) return result;
    return kBuiltInHoldingReply;
}

}  // namespace lmj
