/*
 * Fetches an update package and lets it through a chain of checks, the cheapest first: the
 * manifest entry before any transfer, then the received size, the SHA-256 and the MZ header. The
 * entry and size checks answer with a refusal text, where an empty string means passed, and the
 * first refusal ends the run. The package already bears its final name while it is being checked,
 * so callers must go by the returned flag, not by the file's presence.
 */
#include "update/package_download.h"

#include <windows.h>

#include "core/json_value.h"
#include "core/log.h"
#include "core/text_util.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/update_source.h"
#include "win/full_path.h"

namespace lmj {
namespace {

// What was downloaded, beside the package, for a person looking into the folder; nothing
// reads it back, so a record that cannot be written is logged and the download stands.
void WritePendingRecord(const std::wstring& path, const UpdateInfo& info, int64_t received) {
    JsonValue record = JsonValue::MakeObject();
    record.Set("version", JsonValue(info.version));
    record.Set("sha256", JsonValue(info.sha256));
    record.Set("url", JsonValue(DisplayAddress(info.url)));
    record.Set("size", JsonValue(static_cast<long long>(received)));
    record.Set("notes", JsonValue(info.notes));
    std::wstring error;
    if (!WriteFileReporting(path, record.Dump(2), &error)) LogWarn(L"下载记录未保存：" + error);
}

}  // namespace

std::wstring PackageRefusalBeforeDownload(const UpdateInfo& info) {
    if (!IsSha256Hex(info.sha256)) return L"清单没有提供合法的 sha256，拒绝下载";
    if (!IsSourceAllowed(info.url) || HasParentSegment(info.url)) {
        return L"包地址不安全：" + DisplayAddress(info.url) + L"（默认只允许 https 或本地路径）";
    }
    // A size exactly at the cap passes, and so does 0. FetchToFile gets the same cap, which covers
    // entries that state too little.
    if (info.size > kPackageCapBytes) {
        return FormatW(L"清单标注的包大小超过 %lldMB，拒绝下载", static_cast<long long>(kPackageCapBytes >> 20));
    }
    return std::wstring();
}

std::wstring PackageRefusalBySize(int64_t received, int64_t stated) {
    // The bound itself is accepted: 65535 bytes are refused, 65536 pass.
    if (received < kMinPackageBytes) {
        return FormatW(L"下载到的文件只有 %lld 字节，不像是完整的主程序", static_cast<long long>(received));
    }
    // A stated size of 0 or less skips the comparison. With 70000 received, a stated 70001 is
    // refused but a stated 0 passes.
    if (stated > 0 && received != stated) {
        return FormatW(L"文件大小与清单不符（实际 %lld / 清单 %lld 字节）", static_cast<long long>(received),
                       static_cast<long long>(stated));
    }
    return std::wstring();
}

bool HasMzHeader(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char head[2] = {};
    DWORD read = 0;
    // ReadFile also succeeds at the end of a short file, so the count is tested: an empty or
    // one-byte file is no executable.
    const bool ok = ReadFile(file, head, 2, &read, nullptr) && read == 2 && head[0] == 'M' && head[1] == 'Z';
    CloseHandle(file);
    return ok;
}

bool DownloadPackage(const UpdateInfo& info, std::wstring* pending_path, std::wstring* message) {
    return DownloadPackage(info, UpdateSettings::Load().timeout_sec, UpdateWorkDir(), pending_path, message);
}

bool DownloadPackage(const UpdateInfo& info, int timeout_sec, const std::wstring& work_dir, std::wstring* pending_path,
                     std::wstring* message) {
    // Cleared before the first check, so no failure leaves a path from an earlier call.
    pending_path->clear();
    std::wstring refusal = PackageRefusalBeforeDownload(info);
    if (!refusal.empty()) {
        *message = refusal;
        return false;
    }
    if (!CreateWorkFolder(work_dir, message)) return false;

    const std::wstring pending = PathJoin(work_dir, L"pending.exe");
    int64_t received = 0;
    std::wstring error;
    if (!FetchToFile(info.url, timeout_sec, kPackageCapBytes, pending, &received, &error)) {
        *message = error;
        return false;
    }
    refusal = PackageRefusalBySize(received, info.size);
    if (refusal.empty()) {
        std::string digest;
        // Emptied because the refusal below appends it: only what Sha256File reports should show
        // there.
        error.clear();
        // The comparison is by text, so the manifest's digest is lowered first: "AB12" and "ab12"
        // are the same digest.
        if (!Sha256File(pending, &digest, &error) || digest != ToLowerAscii(info.sha256)) {
            refusal = L"SHA-256 校验不通过，文件已删除，绝不替换本地程序。" + error;
        } else if (!HasMzHeader(pending)) {
            refusal = L"下载内容不是 Windows 可执行文件（缺 MZ 头），已删除";
        }
    }
    if (!refusal.empty()) {
        DeleteFileW(pending.c_str());
        *message = refusal;
        return false;
    }
    // Reached only after every check has passed; a failed write here does not change the result.
    WritePendingRecord(PathJoin(work_dir, L"pending.json"), info, received);
    *pending_path = pending;
    LogInfo(L"新版 " + info.version + L" 下载并校验通过：" + pending);
    return true;
}

}  // namespace lmj
