// Fetches the new executable named by a manifest entry into the private work folder as
// pending.exe and keeps it only when it passes every test: digest form, source, stated and
// received size, SHA-256 and the executable's MZ header. Whatever fails is deleted.
#pragma once

#include <cstdint>
#include <string>

#include "update/update_settings.h"

namespace lmj {

constexpr int64_t kMinPackageBytes = 65536;  // anything smaller is not our program

// The refusal that needs no transfer (digest form, source policy, a stated size above
// kPackageCapBytes); "" when none.
std::wstring PackageRefusalBeforeDownload(const UpdateInfo& info);
// The refusal of what arrived by its size; "" when the size is plausible and as stated.
std::wstring PackageRefusalBySize(int64_t received, int64_t stated);
// True when the file begins with the bytes 'M' 'Z'.
bool HasMzHeader(const std::wstring& path);

// Downloads into UpdateWorkDir() with update.timeout_sec from config.json. On success
// `pending_path` names the verified file and `message` is untouched; on failure `message`
// says why and no pending.exe is left.
bool DownloadPackage(const UpdateInfo& info, std::wstring* pending_path, std::wstring* message);
bool DownloadPackage(const UpdateInfo& info, int timeout_sec, const std::wstring& work_dir, std::wstring* pending_path,
                     std::wstring* message);

}  // namespace lmj
