#pragma once
// Where the workbench's "服务态度提醒" prompt is looked for, and the verdict on one picture of
// that area: is it the prompt, and where is its "去修改" button. No capture or click here.

#include <windows.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "workbench/bitmap.h"
#include "workbench/ocr_line.h"

namespace lmj {

struct ServicePromptScan {
    bool shown = false;  // the picture's text is the service-attitude prompt
    bool found = false;  // the edit button was located
    int x = 0;           // the button's centre in picture pixels (0 when not found)
    int y = 0;
    std::wstring method;  // how the button was located, or why not
    std::wstring text;    // the joined OCR text that was tested
};

// The scan rectangle, from `service_prompt.region` (fractions of the workbench window), at
// least 200 x 120 and kept inside the window. *ok false and the zero rectangle for a window
// under 400 x 300 or a rectangle that leaves nothing inside the window.
ScreenRect ServicePromptRegion(const Config& config, const RECT& window, bool* ok);

// The verdict on one picture and its OCR lines: the prompt is told by its text; the button by
// its OCR text first, else by the blue main-button block.
ServicePromptScan FindServicePromptButton(const Bitmap& picture, const std::vector<OcrLine>& lines);

}  // namespace lmj
