/*
 * Decides whether a newer version is on offer, by passing the settings through a chain of gates
 * and then fetching and parsing the manifest. Each exit goes through Finish, which stamps a type
 * and a message on the result. The state file links one check to the next: a check that gets as
 * far as the fetch can record its time there, and a later automatic check reads that time to
 * decide whether it is too soon. The clock, state path and base folder can be replaced through the
 * environment argument.
 */
#include "update/update_check.h"

#include "core/json_value.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/update_source.h"

namespace lmj {
namespace {

// The check's answer stands whether or not it could be recorded; a record that could not be
// written only means the interval gate starts from an older check.
void RecordState(const std::wstring& state_path, double now, const std::wstring& latest_version,
                 const std::wstring& last_status) {
    std::wstring error;
    if (!WriteUpdateState(state_path, now, latest_version, last_status, &error)) {
        LogWarn(L"更新检查记录未保存：" + error);
    }
}

UpdateCheckResult Finish(UpdateCheckResult result, int32_t type, const std::wstring& message) {
    result.type = type;
    result.message = message;
    return result;
}

}  // namespace

UpdateCheckResult CheckForUpdate(const UpdateSettings& settings, bool manual, bool record_state) {
    return CheckForUpdate(settings, manual, record_state, UpdateCheckEnv());
}

UpdateCheckResult CheckForUpdate(const UpdateSettings& settings, bool manual, bool record_state,
                                 const UpdateCheckEnv& env) {
    double (*now)() = env.now != nullptr ? env.now : NowSeconds;
    const std::wstring state_path = env.state_path.empty() ? UpdateStatePath() : env.state_path;
    const std::wstring& url = settings.url;

    UpdateCheckResult result;
    // Set before the first return, so refusals carry the configured address too.
    result.source = url;
    if (!settings.enabled) {
        return Finish(result, kUpdateDisabled, L"自动更新已关闭（可在「更新」窗口开启）");
    }
    if (url.empty()) {
        return Finish(result, kUpdateNoSource,
                      L"还没配置更新源。\n\n请把发布目录里的 update.json 地址填进「更新」窗口，"
                      L"可以是一个 https 网址，也可以是本机/共享盘上的文件路径。");
    }
    // A manual check skips this gate but can still record its time, which then holds back the next
    // automatic one. The exits above the fetch record nothing, so they leave the interval as it
    // was.
    if (!manual) {
        // Values below 2 become 1, so zero or a negative setting still leaves an hour between
        // automatic checks.
        const int hours = settings.check_interval_hours < 2 ? 1 : settings.check_interval_hours;
        const double last = ReadLastCheckTime(state_path);
        // A last time of 0 means no usable record, and the check goes ahead. With 24 hours the
        // limit is 86400 seconds: 80000 elapsed is gated, exactly 86400 is not.
        if (last > 0 && hours * 3600.0 > now() - last) {
            return Finish(result, kUpdateGated, FormatW(L"距上次检查不到 %d 小时，跳过本次自动检查", hours));
        }
    }
    if (!IsSourceAllowed(url)) {
        return Finish(result, kUpdateFailed,
                      L"更新源不安全，已拒绝：" + DisplayAddress(url) +
                          L"\n\n只接受 https 网址，或本机/共享盘上的 update.json 文件路径。");
    }

    const std::wstring location = AnchorLocalSource(url, env.base_dir.empty() ? GetExeDir() : env.base_dir);
    std::string bytes;
    std::wstring error;
    if (!FetchToString(location, settings.timeout_sec, kManifestCapBytes, &bytes, &error)) {
        // A failed fetch counts as a check, so the next automatic try waits the full interval. The
        // empty version replaces the one recorded earlier.
        if (record_state) RecordState(state_path, now(), L"", L"failed");
        return Finish(result, kUpdateFailed, L"读取更新清单失败：\n" + error + L"\n\n源：" + DisplayAddress(url));
    }
    UpdateInfo info;
    if (!ParseManifest(bytes, location, settings.channel, &info, &error)) {
        if (record_state) RecordState(state_path, now(), L"", L"bad_manifest");
        return Finish(result, kUpdateFailed, L"更新清单内容不对：\n" + error + L"\n\n源：" + DisplayAddress(url));
    }

    const std::wstring& current = CurrentVersion();
    // Strictly newer only: an equal or older manifest version ends as up to date.
    if (CompareVersions(info.version, current) > 0) {
        // Compared as text, so only the exact spelling matches. A skipped version is still
        // returned as available, with the flag left for the caller to act on.
        result.skipped = !settings.skipped_version.empty() && settings.skipped_version == info.version;
        std::wstring message = L"发现新版本 " + info.version + L"（当前 " + current + L"）";
        if (!info.notes.empty()) message += L"\n\n更新说明：\n" + info.notes;
        if (!info.min_version.empty() && CompareVersions(current, info.min_version) < 0) {
            // Must be set before info is copied into the result below. With 1.0 running, 2.0
            // offered and a minimum of 1.5, the update is flagged; with 1.5 running it is not.
            info.mandatory = true;
            message += L"\n\n⚠ 当前版本低于该版本要求的最低版本 " + info.min_version +
                       L"，建议直接运行完整安装包升级，避免增量替换出问题。";
        }
        if (result.skipped) message += L"\n\n（这个版本之前被标记为「跳过」，手动检查仍可升级）";
        if (record_state) RecordState(state_path, now(), info.version, L"available");
        result.info = info;
        return Finish(result, kUpdateAvailable, message);
    }
    if (record_state) RecordState(state_path, now(), info.version, L"up_to_date");
    result.info = info;
    return Finish(result, kUpdateUpToDate, L"已是最新版本 " + VersionLabel() + L"。\n清单版本：" + info.version);
}

std::wstring UpdateStatePath() { return PathJoin(GetExeDir(), L"logs\\update_state.json"); }

double ReadLastCheckTime() { return ReadLastCheckTime(UpdateStatePath()); }

// Returns 0 for a missing, empty or unparsable file, a root that is not an object, or no usable
// last_check.
double ReadLastCheckTime(const std::wstring& state_path) {
    const std::string bytes = ReadFileBytes(state_path);
    if (bytes.empty()) return 0;
    std::string error;
    const JsonValue root = JsonValue::Parse(bytes, &error);
    if (!error.empty() || !root.IsObject()) return 0;
    return root.Get("last_check").AsDouble(0);
}

bool WriteUpdateState(double now, const std::wstring& latest_version, const std::wstring& last_status) {
    return WriteUpdateState(UpdateStatePath(), now, latest_version, last_status);
}

bool WriteUpdateState(const std::wstring& state_path, double now, const std::wstring& latest_version,
                      const std::wstring& last_status, std::wstring* error) {
    const std::wstring folder = DirName(state_path);
    // The outcome is not looked at here; if the folder could not be made, the write below is what
    // reports failure.
    if (!folder.empty()) EnsureDirectory(folder);
    JsonValue root = JsonValue::MakeObject();
    root.Set("last_check", JsonValue(now));
    root.Set("latest_version", JsonValue(latest_version));
    root.Set("last_status", JsonValue(last_status));
    return WriteFileReporting(state_path, root.Dump(2), error);
}

}  // namespace lmj
