#include "engine/typed_text.h"

namespace lmj {
namespace {

constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsBreak(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool IsRemoved(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||                          // controls
           c == 0x061C || c == 0x200E || c == 0x200F ||                     // bidirectional marks
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||  // embeddings, overrides, isolates
           c == 0x180E || c == 0x200B || c == 0x200C || (c >= 0x2060 && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);  // tags
}

// The blocks emoji sequences are made of: technical symbols, miscellaneous symbols and dingbats,
// arrows and shapes, and the pictographs, emoticons and their modifiers of plane 1.
bool IsPictograph(char32_t c) {
    return (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x1F000 && c <= 0x1FAFF);
}

// The code point at i (a lone surrogate as itself) and how many units it takes.
char32_t CodePointAt(const std::wstring& text, size_t i, size_t* units) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        *units = 2;
        return 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    *units = 1;
    return text[i];
}

// The last code point of the text, or 0.
char32_t LastCodePoint(const std::wstring& text) {
    if (text.empty()) return 0;
    size_t units = 0;
    const size_t n = text.size();
    if (n >= 2 && IsHighSurrogate(text[n - 2]) && IsLowSurrogate(text[n - 1])) return CodePointAt(text, n - 2, &units);
    return text[n - 1];
}

// A joiner between two pictographs: the one before it in what is kept so far (after a
// presentation selector, if any), the one right after it in the text.
bool JoinsPictographs(const std::wstring& kept, const std::wstring& text, size_t after) {
    std::wstring before = kept;
    if (LastCodePoint(before) == kEmojiPresentation) before.pop_back();
    if (!IsPictograph(LastCodePoint(before)) || after >= text.size()) return false;
    size_t units = 0;
    return IsPictograph(CodePointAt(text, after, &units));
}

}  // namespace

std::wstring TypedReplyText(const std::wstring& text, int limit) {
    std::wstring out;
    bool after_break = false;  // the last unit kept is the space a run of breaks became
    for (size_t i = 0; i < text.size();) {
        size_t units = 0;
        const char32_t c = CodePointAt(text, i, &units);
        const size_t next = i + units;
        const bool lone_half = units == 1 && (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i]));
        if (IsBreak(c)) {
            if (!after_break) out += L' ';
            after_break = true;
        } else if (lone_half || IsRemoved(c) || (c == kJoiner && !JoinsPictographs(out, text, next))) {
            // dropped; a run of breaks around it stays one run
        } else {
            out.append(text, i, units);
            after_break = false;
        }
        i = next;
    }
    if (limit > 0 && out.size() > static_cast<size_t>(limit)) {
        size_t cut = static_cast<size_t>(limit);
        if (IsHighSurrogate(out[cut - 1])) --cut;
        out.resize(cut);
        if (!out.empty() && out.back() == static_cast<wchar_t>(kJoiner)) out.pop_back();
    }
    return out;
}

}  // namespace lmj
