#pragma once
#include <string>

#include "update/package_download.h"
#include "update/sha256.h"
#include "update/update_check.h"
#include "update/update_manifest.h"

namespace lmj {

// The self-update functions the logic self-test exercises; the real ones unless a caller
// swaps one.
struct UpdateLogicFunctions {
    std::string (*sha256_hex)(const std::string&) = Sha256Hex;
    int (*compare_versions)(const std::wstring&, const std::wstring&) = CompareVersions;
    std::wstring (*resolve_package_url)(const std::wstring&, const std::wstring&) = ResolvePackageUrl;
    bool (*parse_manifest)(const std::string&, const std::wstring&, const std::wstring&, UpdateInfo*,
                           std::wstring*) = ParseManifest;
    UpdateCheckResult (*check)(const UpdateSettings&, bool, bool) = CheckForUpdate;
    bool (*download)(const UpdateInfo&, std::wstring*, std::wstring*) = DownloadPackage;
};

// Copies the running program to `path` and appends `marker`: a different build that still
// begins with MZ. True when the copy worked and the copy could be opened to append.
bool CopyRunningProgramWithMarker(const std::wstring& path, const std::string& marker);
// Appends to a file that exists (others may read it meanwhile); false when it cannot be opened.
bool AppendToExistingFile(const std::wstring& path, const std::string& bytes);
// The SHA-256 of a file; "" when it cannot be read.
std::string FileDigest(const std::wstring& path);

// The update logic self-test's report: 21 cases on SHA-256, versions, addresses, manifests, a
// local check and a verified download in the update temporary folder. True when all passed.
bool BuildUpdateSelfTestReport(std::wstring* report, const UpdateLogicFunctions& fns = {});

// --update-selftest: writes logs\update_test.txt under base_dir; 0, or 9 when a case failed.
int RunUpdateSelfTest();
int RunUpdateSelfTest(const std::wstring& base_dir, const UpdateLogicFunctions& fns = {});

}  // namespace lmj
