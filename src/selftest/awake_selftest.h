#pragma once
#include <cstdint>
#include <string>

namespace lmj {

// The two ways of keeping the display awake, as the self-test calls them; the system's unless
// a test swaps one.
struct AwakeFunctions {
    // SetThreadExecutionState with these flags; its result.
    uint32_t (*execution_state)(uint32_t flags) = nullptr;
    // PowerRequest::Set.
    bool (*power_request)(bool on, std::wstring* error) = nullptr;
};

// --awake-selftest: the prevent-sleep setting, the thread execution state and the kernel power
// request, eight cases; writes logs\awake_test.txt under base_dir; 0 when all passed, else 9.
// It leaves nothing set: the execution state is cleared and the request released.
int RunAwakeSelfTest();
int RunAwakeSelfTest(const std::wstring& base_dir, const AwakeFunctions& fns = {});

}  // namespace lmj
