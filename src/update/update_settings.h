// The records the self-update shares: the update.* settings of config.json, one manifest
// entry, and the result of one update check.
#pragma once

#include <cstdint>
#include <string>

namespace lmj {

// The update.* keys of config.json. Every reader loads them afresh from the file.
struct UpdateSettings {
    bool enabled = true;
    std::wstring url;  // manifest address, trimmed
    std::wstring channel = L"stable";
    int check_interval_hours = 6;  // at least 1 after a load
    bool auto_download = true;
    bool auto_install = false;
    bool allow_http = false;       // carried and saved as false; never decides anything
    int timeout_sec = 15;          // at least 5 after a load
    std::wstring skipped_version;  // trimmed

    // The keys of config.json beside the executable (a store of its own, not the engine's).
    static UpdateSettings Load();
    static UpdateSettings Load(const std::wstring& config_path);
    // Writes the nine keys into the file; a failed save leaves the file as it was.
    // False when config.json could not be written (nothing was saved).
    bool Save() const;
    bool Save(const std::wstring& config_path) const;
};

// Stores update.skipped_version in config.json beside the executable (or in the file given);
// false when the file could not be written.
bool SaveSkippedVersion(const std::wstring& version);
bool SaveSkippedVersion(const std::wstring& version, const std::wstring& config_path);

// One entry of an update manifest.
struct UpdateInfo {
    std::wstring version;
    int build = 0;
    std::wstring url;    // resolved against the manifest's location
    std::string sha256;  // 64 lower-case hex digits
    int64_t size = 0;    // 0: unknown
    std::wstring notes;
    std::wstring min_version;
    std::wstring published_at;
    bool mandatory = false;
};

// The type code of a check result.
enum UpdateCheckType : int32_t {
    kUpdateDisabled = 0,
    kUpdateNoSource = 1,
    kUpdateUpToDate = 2,
    kUpdateAvailable = 3,
    kUpdateFailed = 4,  // also a new result and the busy answer
    kUpdateGated = 5,   // automatic check within the interval
};

struct UpdateCheckResult {
    int32_t type = kUpdateFailed;
    UpdateInfo info;
    std::wstring message;
    std::wstring source;   // the update.url the check used
    bool skipped = false;  // the offered version is update.skipped_version
};

}  // namespace lmj
