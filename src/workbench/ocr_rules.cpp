/*
 * Holds the OCR arithmetic and the choice of recogniser, with the system reached only through
 * callbacks. OcrRequestedFactor settles the enlargement asked for, and OcrLinesFromRaw later
 * divides the recogniser's boxes by the factor its caller passes, which must be the one the
 * picture was really enlarged by. ChooseOcrRecognizer stands apart from these and stops at the
 * first attempt that succeeds.
 */
#include "workbench/ocr_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lmj {

const wchar_t kOcrNoLanguagePackText[] = L"系统未安装 OCR 语言包（设置 → 时间和语言 → 语言 → 中文简体 的光学字符识别）";
const wchar_t kOcrUserProfileLanguage[] = L"user-profile";
const wchar_t* const kOcrFallbackTags[4] = {L"zh-Hans-CN", L"zh-Hans", L"zh-CN", L"en-US"};

namespace {

// int(v) truncated toward zero, without the undefined cast for NaN or out-of-range values.
int TruncToInt(double v) {
    // Only NaN differs from itself; it has to go first because both range tests below are false
    // for it.
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

// A request of 6 gives 4 and 0.5 gives 1; 0, a negative value or NaN gives the default, which is
// passed on without clamping.
double OcrRequestedFactor(double requested_scale, double default_scale) {
    if (requested_scale > 0) return std::min(4.0, std::max(1.0, requested_scale));
    return default_scale;
}

std::vector<OcrLine> OcrLinesFromRaw(const std::vector<OcrRawLine>& raw, double factor) {
    // Written as a negation so that NaN is caught along with zero and negative factors.
    if (!(factor > 0)) factor = 1.0;
    std::vector<OcrLine> out;
    out.reserve(raw.size());
    for (const OcrRawLine& line : raw) {
        if (line.words.empty() || line.text.empty()) continue;
        // The union starts from the first word, not from 0, which would pull each box to the
        // picture's corner. At factor 2, words at x 20 (width 30) and x 60 (width 40) span 20 to
        // 100 and give x 10, w 40.
        double left = line.words[0].x;
        double top = line.words[0].y;
        double right = left + line.words[0].width;
        double bottom = top + line.words[0].height;
        for (const OcrWordBox& w : line.words) {
            left = std::min(left, static_cast<double>(w.x));
            top = std::min(top, static_cast<double>(w.y));
            right = std::max(right, static_cast<double>(w.x) + w.width);
            bottom = std::max(bottom, static_cast<double>(w.y) + w.height);
        }
        OcrLine l;
        l.text = line.text;
        l.x = TruncToInt(left / factor);
        l.y = TruncToInt(top / factor);
        // The size is truncated apart from the position, so x + w can fall short of the divided
        // right edge: 3 to 8 at factor 2 gives x 1, w 2.
        l.w = TruncToInt((right - left) / factor);
        l.h = TruncToInt((bottom - top) / factor);
        out.push_back(std::move(l));
    }
    return out;
}

bool ChooseOcrRecognizer(const std::function<bool(bool* tag_read, std::wstring* tag)>& from_profile,
                         const std::function<bool(const std::wstring& tag)>& from_tag, std::wstring* language,
                         std::wstring* error) {
    bool made = false;
    bool tag_read = false;
    std::wstring tag;
    try {
        made = from_profile(&tag_read, &tag);
    } catch (...) {
        made = false;  // a failing profile query reads as "no recogniser from the profile"
    }
    if (made) {
        if (language) *language = (tag_read && !tag.empty()) ? tag : std::wstring(kOcrUserProfileLanguage);
        return true;
    }
    for (const wchar_t* candidate : kOcrFallbackTags) {
        try {
            if (from_tag(candidate)) {
                if (language) *language = candidate;
                return true;
            }
        } catch (...) {
            // this tag failed; the next one may work
        }
    }
    // Reached only when every attempt failed; on success the error text is left as the caller had
    // it.
    if (error) *error = kOcrNoLanguagePackText;
    return false;
}

}  // namespace lmj
