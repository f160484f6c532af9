/*
 * Recognises the service-attitude prompt in OCR text and finds its edit button among the OCR
 * lines. Captions are compared after whitespace is removed, and the button test also accepts known
 * misreadings. FindEditButton applies the size and caption tests to each line and keeps the lowest
 * match.
 */
#include "workbench/service_prompt_text.h"

#include "core/text_util.h"

namespace lmj {
namespace {

constexpr size_t kMaxButtonUnits = 8;
constexpr int kMaxButtonWidth = 220;
constexpr int kMaxButtonHeight = 80;

const wchar_t* const kPromptReasons[] = {L"服务态度", L"内容相同", L"相同内容", L"重复发送", L"确认继续发送"};
const wchar_t* const kPromptActions[] = {L"继续发送", L"去修改", L"确认发送"};
// OCR reads 改 as 政, 去 as 未 and 修 as 惨 or 佟.
const wchar_t* const kEditUnits[] = {L"改", L"政"};
const wchar_t* const kGoUnits[] = {L"去", L"未"};
const wchar_t* const kFixUnits[] = {L"修", L"惨", L"佟"};

// A width below 1 is accepted without a size test, so a line that carries no usable box can still
// match by its text.
bool IsButtonSized(const OcrLine& l) { return l.w < 1 || (l.w <= kMaxButtonWidth && l.h <= kMaxButtonHeight); }

}  // namespace

bool IsServicePromptText(const std::wstring& text) {
    const std::wstring t = RemoveWhitespace(text);
    if (t.empty()) return false;
    return ContainsAny(t, kPromptReasons) && ContainsAny(t, kPromptActions);
}

bool IsEditButtonText(const std::wstring& text) {
    const std::wstring t = RemoveWhitespace(text);
    if (t.empty() || t.size() > kMaxButtonUnits) return false;
    if (t.size() >= 3 && ContainsText(t, L"去修改")) return true;
    const bool edit = ContainsAny(t, kEditUnits);
    const bool go = ContainsAny(t, kGoUnits);
    const bool fix = ContainsAny(t, kFixUnits);
    // A looser match needs a shorter text: 未政 passes through go, 佟政 through fix because it has at
    // most five units, and a lone 改 because it has at most three.
    return edit && (go || (fix && t.size() <= 5) || t.size() <= 3);
}

bool FindEditButton(const std::vector<OcrLine>& lines, int* x, int* y, std::wstring* text) {
    const OcrLine* best = nullptr;
    double best_centre = 0.0;
    for (const OcrLine& l : lines) {
        if (l.text.empty() || !IsButtonSized(l) || !IsEditButtonText(l.text)) continue;
        const double centre = l.y + 0.5 * l.h;
        // The strict comparison keeps the first of several lines at equal height.
        if (best == nullptr || centre > best_centre) {
            best = &l;
            best_centre = centre;
        }
    }
    if (best == nullptr) return false;
    if (x) *x = best->x + best->w / 2;
    if (y) *y = best->y + best->h / 2;
    if (text) *text = best->text;
    return true;
}

}  // namespace lmj
