#pragma once
#include <string>
#include <vector>

#include "workbench/ocr_line.h"

namespace lmj {

// True when a recognised text is the workbench's service-attitude prompt: a reason phrase
// (repeated or identical content) together with one of its button captions.
bool IsServicePromptText(const std::wstring& text);

// True when a short OCR line is the prompt's "去修改" button, also when OCR misread it.
bool IsEditButtonText(const std::wstring& text);

// The lowest button-sized line whose text is the edit button: its centre and text go to the
// outputs that are given. False, and the outputs untouched, when there is none.
bool FindEditButton(const std::vector<OcrLine>& lines, int* x, int* y, std::wstring* text);

}  // namespace lmj
