/*
 * Moves the update settings between config.json and UpdateSettings. Each call builds its own
 * Config and loads the file first, so nothing is cached here between calls. Limits are applied
 * while reading, not while writing, which means callers can rely on them only for settings that
 * came from Load.
 */
#include "update/update_settings.h"

#include "core/config.h"
#include "core/text_util.h"

namespace lmj {
namespace {

UpdateSettings LoadFrom(Config& config) {
    config.Load();
    // The member initialisers double as the fallbacks handed to each Get call below, so a default
    // is changed in the header alone.
    UpdateSettings s;
    s.enabled = config.GetBool("update.enabled", s.enabled);
    s.url = TrimWhitespace(config.GetString("update.url", s.url));
    s.channel = config.GetString("update.channel", s.channel);
    s.check_interval_hours = config.GetInt("update.check_interval_hours", s.check_interval_hours);
    s.auto_download = config.GetBool("update.auto_download", s.auto_download);
    s.auto_install = config.GetBool("update.auto_install", s.auto_install);
    s.allow_http = false;  // plain http is never accepted, whatever the file says
    s.timeout_sec = config.GetInt("update.timeout_sec", s.timeout_sec);
    s.skipped_version = TrimWhitespace(config.GetString("update.skipped_version", s.skipped_version));
    if (s.channel.empty()) s.channel = L"stable";
    // Both limits only raise small values: an interval of 0 or -3 becomes 1, a timeout of 2
    // becomes 5. There is no upper limit.
    if (s.check_interval_hours <= 0) s.check_interval_hours = 1;
    if (s.timeout_sec < 5) s.timeout_sec = 5;
    return s;
}

// Values go out as they stand: an interval of 0 is written as 0 and becomes 1 at the next load.
bool SaveTo(const UpdateSettings& s, Config& config) {
    // Loaded first so that the nine keys are set on top of the file's present content.
    config.Load();
    config.Set("update.enabled", JsonValue(s.enabled));
    config.Set("update.url", JsonValue(s.url));
    config.Set("update.channel", JsonValue(s.channel));
    config.Set("update.check_interval_hours", JsonValue(s.check_interval_hours));
    config.Set("update.auto_download", JsonValue(s.auto_download));
    config.Set("update.auto_install", JsonValue(s.auto_install));
    config.Set("update.allow_http", JsonValue(s.allow_http));
    config.Set("update.timeout_sec", JsonValue(s.timeout_sec));
    config.Set("update.skipped_version", JsonValue(s.skipped_version));
    return config.Save();
}

// The file a store without an explicit path reads and writes.
std::wstring DefaultConfigPath() { return PathJoin(GetExeDir(), L"config.json"); }

}  // namespace

UpdateSettings UpdateSettings::Load() { return Load(DefaultConfigPath()); }

UpdateSettings UpdateSettings::Load(const std::wstring& config_path) {
    Config config(config_path);
    return LoadFrom(config);
}

bool UpdateSettings::Save() const { return Save(DefaultConfigPath()); }

bool UpdateSettings::Save(const std::wstring& config_path) const {
    Config config(config_path);
    return SaveTo(*this, config);
}

bool SaveSkippedVersion(const std::wstring& version) { return SaveSkippedVersion(version, DefaultConfigPath()); }

// Sets this one key only, so other update settings changed in the file since the caller loaded its
// own are not overwritten, as they would be by UpdateSettings::Save. Spaces around the version are
// trimmed when it is read back.
bool SaveSkippedVersion(const std::wstring& version, const std::wstring& config_path) {
    Config config(config_path);
    config.Load();
    config.Set("update.skipped_version", JsonValue(version));
    return config.Save();
}

}  // namespace lmj
