#pragma once
#include <string>

#include "workbench/ocr_engine.h"

namespace lmj {

// --ocr-selftest: starts an OCR engine of its own, captures 900 x 420 px near the top left of
// the primary work area (logs\ocr_test.bmp) and lists what it reads there; writes
// logs\ocr_test.txt under base_dir. 0 when the engine started, the capture succeeded and the
// recogniser answered; 2 engine not started, 3 capture failed, 4 recognition failed (nothing
// read in the region, nor in a printed sample).
int RunOcrSelfTest();
int RunOcrSelfTest(const std::wstring& base_dir, OcrRecognizerFactory factory, OcrEngineLimits limits = {});

// A white picture with the text printed in black, about 40 px high: the sample the OCR
// self-test reads when the screen region shows nothing, so that an empty region is never
// mistaken for a working recogniser.
Bitmap PrintedTextPicture(const std::wstring& text);

}  // namespace lmj
