#pragma once
#include <string>

#include "engine/engine.h"

namespace lmj {

// --probe-selftest: elevation, input injection, the input privilege against the workbench,
// the workbench window and what the notification region shows; writes logs\probe_test.txt
// under base_dir (and, through the engine, logs\notify_probe.bmp beside the executable).
// Never fails: returns 0.
int RunProbeSelfTest();
int RunProbeSelfTest(const std::wstring& base_dir, const EngineOptions& options);

}  // namespace lmj
