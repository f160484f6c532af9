#pragma once
#include <string>

#include "engine/guard.h"

namespace lmj {

// --guard-selftest: the per-conversation cooldown, the exemption relayed agent replies use,
// the per-minute limit and the block keywords, on fresh guards. Writes logs\guard_test.txt
// under base_dir; 0 when all 12 cases pass, else 9. The clock is the wall clock unless a
// caller injects one.
int RunGuardSelfTest();
int RunGuardSelfTest(const std::wstring& base_dir, const GuardClock& clock = GuardClock());

}  // namespace lmj
