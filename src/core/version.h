#pragma once
#include <string>

namespace lmj {

// The running program's version, compared with update manifests and shown to the user;
// shared by the shell, the self-update, the self-tests and the setup program.
const std::wstring& CurrentVersion();
// "v1.2.40 (build 51)": banner, windows and reports.
std::wstring VersionLabel();

}  // namespace lmj
