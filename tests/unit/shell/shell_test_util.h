// Helpers of the shell's tests: private folders under the build tree.
#pragma once

#include <windows.h>

#include <string>

#include "core/core_test_util.h"
#include "core/text_util.h"

namespace lmj {
namespace shell_testing {

// An empty folder of that name under <build>\shell_runs (what an earlier run left is removed).
inline std::wstring FreshFolder(const std::wstring& name) {
    const std::wstring root = PathJoin(LMJ_BUILD_DIR_W, L"shell_runs");
    EnsureDirectory(root);
    const std::wstring dir = PathJoin(root, name);
    testing_util::DeleteTree(dir);
    EnsureDirectory(dir);
    return dir;
}

}  // namespace shell_testing
}  // namespace lmj
