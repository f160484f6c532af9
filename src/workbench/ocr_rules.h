#pragma once
// The OCR engine's rules that need no system: which enlargement a request gets, how the
// recogniser's lines become boxes in the caller's pixels, and in which order recognisers are
// tried. The system calls that feed them live in windows_ocr.cpp.

#include <functional>
#include <string>
#include <vector>

#include "workbench/ocr_line.h"

namespace lmj {

// One word as the recogniser reports it, in pixels of the picture it was given.
struct OcrWordBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// One line as the recogniser reports it: its text and its words' boxes.
struct OcrRawLine {
    std::wstring text;
    std::vector<OcrWordBox> words;
};

// Error text when no recogniser can be had.
extern const wchar_t kOcrNoLanguagePackText[];
// Language recorded when the profile-language recogniser's tag cannot be read.
extern const wchar_t kOcrUserProfileLanguage[];
// The tags tried, in order, when the user's profile languages give no recogniser.
extern const wchar_t* const kOcrFallbackTags[4];

// Enlargement asked for: a requested scale > 0 clamped into 1 .. 4, else the default scale.
double OcrRequestedFactor(double requested_scale, double default_scale);

// Lines in the caller's pixels. Each line's box is the union of its words' boxes divided by
// `factor` (truncated toward zero); a line without words or with empty text is left out.
std::vector<OcrLine> OcrLinesFromRaw(const std::vector<OcrRawLine>& raw, double factor);

// Tries the user's profile languages first and then each fallback tag. `from_profile` gives true
// when it produced a recogniser, with `tag_read` telling whether `tag` holds its language;
// `from_tag` gives true when a recogniser for that tag was made. A failing or throwing attempt
// moves on to the next one. True with the language in use, or false with the error text.
bool ChooseOcrRecognizer(const std::function<bool(bool* tag_read, std::wstring* tag)>& from_profile,
                         const std::function<bool(const std::wstring& tag)>& from_tag, std::wstring* language,
                         std::wstring* error);

}  // namespace lmj
