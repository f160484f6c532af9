#include "workbench/preview_text.h"

#include "core/text_util.h"
#include "workbench/ocr_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

const wchar_t* const kCountdownSuffixes[] = {L"秒后超时", L"分钟后超时", L"小时后超时", L"分钟前", L"小时前", L"秒前"};
const wchar_t* const kLeftoverWords[] = {L"后超时", L"已等待", L"待回复"};
const wchar_t* const kWaitUnits[] = {L"分钟", L"小时", L"秒钟", L"秒", L"天"};
const wchar_t kPendingCountMarker[] = L"待回复消息";
const wchar_t kWaited[] = L"已等待";

constexpr size_t kMaxPreviewUnits = 30;
constexpr size_t kMaxPopupLineUnits = 40;
// A cut preview this long with one unit misread is still the beginning of its line; a shorter
// one with a unit of its own ("有白色的吗", "有黑色的吗") may be another message.
constexpr size_t kNearlyNamedUnits = 12;

// Start of the run of ASCII digits that ends right before `pos`.
size_t DigitRunStart(const std::wstring& s, size_t pos) {
    while (pos > 0 && IsAsciiDigit(s[pos - 1])) --pos;
    return pos;
}

// Removes "<digits><suffix>" countdowns; stops at an occurrence without digits in front.
void StripCountdowns(std::wstring& t) {
    for (const wchar_t* suffix : kCountdownSuffixes) {
        const std::wstring sfx = suffix;
        for (;;) {
            const size_t pos = t.find(sfx);
            if (pos == std::wstring::npos || pos == 0 || !IsAsciiDigit(t[pos - 1])) break;
            const size_t start = DigitRunStart(t, pos);
            t.erase(start, pos + sfx.size() - start);
        }
    }
}

// What follows a masked nickname: the part after the last "*", without the remnant of the
// nickname that OCR glued to the message.
std::wstring AfterNicknameMask(const std::wstring& t) {
    std::wstring rest = TrimWhitespace(t.substr(t.rfind(L'*') + 1));
    size_t lead = 0;
    while (lead < rest.size() && lead < 3 && (IsAsciiLetter(rest[lead]) || IsAsciiDigit(rest[lead]))) ++lead;
    if (lead >= 1 && rest.size() > lead && IsCjkUnit(rest[lead])) {
        rest.erase(0, lead);
    } else if (rest.size() >= 3 && IsCjkUnit(rest[0]) && (IsAsciiLetter(rest[1]) || IsAsciiDigit(rest[1]))) {
        rest.erase(0, 1);
    }
    return rest;
}

// Units a cut-short text ends in: the ellipses and the dots OCR reads them as.
bool IsCutMarkUnit(wchar_t c) {
    return c == L'\x2026' || c == L'\x22EF' || c == L'.' || c == L'\x3002' || c == L'\xFF0E' || c == L'\xB7';
}

bool EitherContains(const std::wstring& a, const std::wstring& b) {
    return a == b || a.find(b) != std::wstring::npos || b.find(a) != std::wstring::npos;
}

}  // namespace

std::wstring CleanPreviewText(const std::wstring& text) {
    std::wstring t = TrimWhitespace(text);
    if (t.empty()) return t;
    const size_t marker = t.rfind(kPendingCountMarker);
    if (marker != std::wstring::npos) t.erase(0, marker + std::wcslen(kPendingCountMarker));
    StripCountdowns(t);
    StripWaitedFragments(t);
    for (const wchar_t* word : kLeftoverWords) t = ReplaceAll(t, word, L"");
    if (t.find(L'*') != std::wstring::npos) {
        if (t.back() == L'*') return std::wstring();
        t = AfterNicknameMask(t);
    }
    size_t first_word = 0;
    while (first_word < t.size() && !IsWordUnit(t[first_word])) ++first_word;
    t = TrimWhitespace(t.substr(first_word));
    if (IsWorkbenchUiNoise(t)) return std::wstring();
    return t;
}

void StripWaitedFragments(std::wstring& text) {
    const size_t head = std::wcslen(kWaited);
    for (;;) {
        const size_t pos = text.find(kWaited);
        if (pos == std::wstring::npos) return;
        size_t end = pos + head;
        while (end < text.size() && IsAsciiDigit(text[end])) ++end;
        for (const wchar_t* unit : kWaitUnits) {
            if (text.compare(end, std::wcslen(unit), unit) == 0) {
                end += std::wcslen(unit);
                break;
            }
        }
        text.erase(pos, end - pos);
    }
}

int ParseTimeoutCountdown(const std::wstring& text) {
    const std::wstring t = NormalizeLine(text);
    size_t pos = t.find(L"秒后超时");
    int factor = 1;
    if (pos == std::wstring::npos) {
        pos = t.find(L"分钟后超时");
        factor = 60;
    }
    if (pos == std::wstring::npos || pos == 0) return -1;
    const size_t start = DigitRunStart(t, pos);
    if (start == pos) return -1;
    int value = 0;
    for (size_t i = start; i < pos; ++i) {
        value = value * 10 + (t[i] - L'0');
        if (value > 100000) return -1;
    }
    return value * factor;
}

size_t TickingPartStart(const std::wstring& text) {
    size_t start = text.size();
    for (const wchar_t* suffix : kCountdownSuffixes) {
        for (size_t pos = text.find(suffix); pos != std::wstring::npos; pos = text.find(suffix, pos + 1)) {
            // OCR may also put a blank between the number and its unit ("176 秒后超时").
            size_t number_end = pos;
            while (number_end > 0 && IsWhitespaceUnit(text[number_end - 1])) --number_end;
            const size_t digits = DigitRunStart(text, number_end);
            if (digits == number_end) continue;
            // The blanks OCR may put between the number and the text before it go with it.
            size_t begin = digits;
            while (begin > 0 && IsWhitespaceUnit(text[begin - 1])) --begin;
            if (begin < start) start = begin;
            break;
        }
    }
    const size_t waited = text.find(kWaited);
    if (waited != std::wstring::npos && waited < start) start = waited;
    return start;
}

std::wstring PreviewFromText(const std::wstring& text, bool check_garble) {
    std::wstring c = CleanPreviewText(text);
    if (c.empty() || c.size() > kMaxPreviewUnits || !IsUsablePreviewText(c) || IsWorkbenchUiLine(c))
        return std::wstring();
    if (check_garble && GarbleScore(c) >= kGarbleThreshold) return std::wstring();
    return c;
}

std::wstring FirstUsablePreview(const std::vector<std::wstring>& lines) {
    for (const auto& line : lines) {
        std::wstring c = CleanPreviewText(line);
        if (!c.empty() && c.size() <= kMaxPopupLineUnits && IsUsablePreviewText(c)) return c;
    }
    return std::wstring();
}

bool PreviewNamesLine(const std::wstring& line, const std::wstring& preview) {
    const std::wstring p = WithoutCutMarker(NormalizeCompact(CleanPreviewText(preview)));
    const std::wstring l = NormalizeCompact(line);
    return p.size() > 1 && l.size() > 1 && EitherContains(l, p);
}

bool PreviewNearlyNamesLine(const std::wstring& line, const std::wstring& preview) {
    if (PreviewNamesLine(line, preview)) return true;
    const std::wstring p = NormalizeCompact(CleanPreviewText(preview));
    const std::wstring bare = AsciiLower(WithoutCutMarker(p));
    if (bare.size() == p.size() || bare.size() < kNearlyNamedUnits) return false;
    const std::wstring l = AsciiLower(NormalizeCompact(line));
    if (l.size() < bare.size()) return false;
    size_t misread = 0;
    for (size_t i = 0; i < bare.size(); ++i) {
        if (l[i] == bare[i]) continue;
        if (IsAsciiDigit(l[i]) || IsAsciiDigit(bare[i]) || ++misread > 1) return false;
    }
    return true;
}

size_t FindLineIndex(const std::vector<std::wstring>& lines, const std::wstring& preview) {
    if (lines.empty()) return 0;
    size_t answer = lines.size() - 1;
    // The last matching line wins: the newest bubble is the one the popup announced.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (PreviewNamesLine(lines[i], preview)) answer = i;
    }
    return answer;
}

std::wstring WithoutCutMarker(const std::wstring& text) {
    size_t end = text.size();
    while (end > 0 && IsWhitespaceUnit(text[end - 1])) --end;
    size_t start = end;
    bool ellipsis = false;
    while (start > 0 && IsCutMarkUnit(text[start - 1])) {
        --start;
        ellipsis = ellipsis || text[start] == L'\x2026' || text[start] == L'\x22EF';
    }
    // One "." or "。" may end a whole sentence; an ellipsis, or two marks or more, are a cut.
    if (!ellipsis && end - start < 2) return text;
    return TrimWhitespace(text.substr(0, start));
}

bool IsCutShortPreview(const std::wstring& line, const std::wstring& preview) {
    const std::wstring p = NormalizeCompact(CleanPreviewText(preview));
    const std::wstring bare = WithoutCutMarker(p);
    if (bare != p) return true;
    const std::wstring a = AsciiLower(NormalizeCompact(line));
    const std::wstring b = AsciiLower(bare);
    return !b.empty() && a.size() > b.size() && a.compare(0, b.size(), b) == 0;
}

bool PreviewReplacesLine(const std::wstring& line, const std::wstring& preview) {
    const std::wstring pv = NormalizeLine(CleanPreviewText(preview));
    if (pv.empty() || pv.size() > kMaxPreviewUnits || !IsUsablePreviewText(pv) || ContainsAny(pv, WorkbenchWords()) ||
        pv.find(L'*') != std::wstring::npos)
        return false;
    // Only the start of a long message: the whole line stays, Reconcile may mend single units.
    if (IsCutShortPreview(line, preview)) return false;
    const std::wstring a = RemoveWhitespace(AsciiLower(NormalizeLine(line)));
    const std::wstring b = RemoveWhitespace(AsciiLower(pv));
    if (a.empty() || b.empty()) return false;
    return !EitherContains(a, b);
}

}  // namespace lmj
