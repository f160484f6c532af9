/*
 * Carries one author mark per character through each edit of a text, keeping both strings equal in
 * length, so that Label can sum up the marks.
 */
#include "workbench_sim/input_origins.h"

#include <algorithm>

namespace lmj {
namespace sim {

void InputOrigins::Set(const std::wstring& text, const std::wstring& who) {
    text_ = text;
    who_ = who.substr(0, text.size());
    // Short marks are padded: the substr calls in Change need as many marks as characters.
    who_.resize(text.size(), kByAssistant);
}

void InputOrigins::Change(const std::wstring& next, size_t sel_start, size_t sel_end, wchar_t actor) {
    const size_t old = text_.size();
    // The size test keeps the subtraction below from wrapping; an npos selection fails here and
    // falls through to the prefix and suffix scan.
    if (sel_start <= sel_end && sel_end <= old && next.size() + (sel_end - sel_start) >= old) {
        // "abcd" with [1, 3) replaced to give "aXYZd": 5 + 2 - 4 = 3 inserted.
        const size_t inserted = next.size() + (sel_end - sel_start) - old;
        if (next.compare(0, sel_start, text_, 0, sel_start) == 0 &&
            next.compare(sel_start + inserted, std::wstring::npos, text_, sel_end, std::wstring::npos) == 0) {
            who_ = who_.substr(0, sel_start) + std::wstring(inserted, actor) + who_.substr(sel_end);
            text_ = next;
            return;
        }
    }
    size_t prefix = 0;
    while (prefix < old && prefix < next.size() && text_[prefix] == next[prefix]) ++prefix;
    size_t suffix = 0;
    // Stopping at the prefix keeps a character from counting twice: "aa" to "aaa" gives prefix 2,
    // suffix 0, one new mark.
    while (suffix < old - prefix && suffix < next.size() - prefix &&
           text_[old - 1 - suffix] == next[next.size() - 1 - suffix]) {
        ++suffix;
    }
    who_ = who_.substr(0, prefix) + std::wstring(next.size() - prefix - suffix, actor) + who_.substr(old - suffix);
    text_ = next;
}

std::wstring InputOrigins::Label() const {
    if (text_.empty()) return std::wstring();
    const bool assistant = who_.find(kByAssistant) != std::wstring::npos;
    const bool merchant = who_.find(kByMerchant) != std::wstring::npos;
    if (assistant && merchant) return L"mixed";
    return merchant ? L"merchant" : L"assistant";
}

}  // namespace sim
}  // namespace lmj
