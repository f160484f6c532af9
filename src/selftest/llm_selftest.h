#pragma once
#include <string>

namespace lmj {

// --llm-selftest: one connection probe of the configured chat-completions endpoint with a
// client of its own. Writes logs\llm_test.txt (endpoint, model, whether a key is configured -
// never the key - and the outcome); 0 when the probe succeeded, else 6.
int RunLlmSelfTest();
// The same with config.json and the logs folder under base_dir.
int RunLlmSelfTest(const std::wstring& base_dir);

}  // namespace lmj
