#pragma once
#include <string>

#include "engine/engine.h"

namespace lmj {

// --reply-selftest: two sample questions through the engine's reply-source chain (knowledge
// base and cloud) with the engine's own configuration; writes logs\reply_test.txt under
// base_dir. 0 when the chain really answered at least one of them, else 8.
int RunReplySelfTest();
int RunReplySelfTest(const std::wstring& base_dir, const EngineOptions& options);

}  // namespace lmj
