#pragma once
#include <string>

#include "core/simplified.h"
#include "workbench/ocr_text.h"
#include "workbench/text_classify.h"

namespace lmj {

// The OCR text functions the two self-tests exercise; the real ones unless a caller swaps one.
struct OcrTextFunctions {
    std::wstring (*to_simplified)(const std::wstring&) = ToSimplified;
    std::wstring (*normalize_line)(const std::wstring&) = NormalizeLine;
    std::wstring (*reconcile)(const std::wstring&, const std::wstring&) = Reconcile;
    bool (*is_garbled)(const std::wstring&) = IsGarbled;
    int (*garble_score)(const std::wstring&) = GarbleScore;
};

// --ocr-fix-selftest: look-alike and traditional characters, the line cleaner and the repair
// of a chat line from the popup. Writes logs\ocr_fix_test.txt under base_dir; 0 or 9.
int RunOcrFixSelfTest();
int RunOcrFixSelfTest(const std::wstring& base_dir, const OcrTextFunctions& fns = {});

// --ocr-garble-selftest: the cleaner's repairs and the garbled-text test. Writes
// logs\ocr_garble_test.txt under base_dir; 0 or 9.
int RunOcrGarbleSelfTest();
int RunOcrGarbleSelfTest(const std::wstring& base_dir, const OcrTextFunctions& fns = {});

}  // namespace lmj
