#pragma once
#include <string>
#include <vector>

#include "workbench/ocr_line.h"
#include "workbench/service_prompt_text.h"

namespace lmj {

// The recognisers the self-test exercises; the real ones unless a caller swaps one.
struct ServicePromptFunctions {
    bool (*is_service_prompt_text)(const std::wstring&) = IsServicePromptText;
    bool (*is_edit_button_text)(const std::wstring&) = IsEditButtonText;
    bool (*find_edit_button)(const std::vector<OcrLine>&, int*, int*, std::wstring*) = FindEditButton;
};

// --service-prompt-selftest: recognition of the service-attitude prompt and its edit button
// from fixed texts and a synthetic OCR layout. Writes logs\service_prompt_test.txt under
// base_dir; 0 or 9.
int RunServicePromptSelfTest();
int RunServicePromptSelfTest(const std::wstring& base_dir, const ServicePromptFunctions& fns = {});

}  // namespace lmj
