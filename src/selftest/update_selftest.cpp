/*
 * Checks the self-update logic from the bottom up: digests, version order, address resolution,
 * manifest parsing, then a check and a download from a local manifest. The later cases build on
 * the earlier ones, because the package made in the temporary folder supplies the digest for the
 * manifests, and the check's result is what gets downloaded. The logic under test is called
 * through a table of function pointers, while the file helpers here are called directly and are
 * shared with the apply drill. A failed step does not stop the run, so one broken package can fail
 * several later cases.
 */
#include "selftest/update_selftest.h"

#include <windows.h>

#include "core/text_util.h"
#include "core/version.h"
#include "selftest/selftest_report.h"
#include "update/update_files.h"
#include "win/module_path.h"

namespace lmj {
namespace {

// The comparisons with these are exact, so sha256_hex has to return lowercase hex.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kHelloDigest[] = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

// The lmj folder in this path matters: a relative app.exe must land beside the manifest in that
// folder, not at the root of the host.
const wchar_t kHttpsManifest[] = L"https://updates.example.com/lmj/update.json";
const wchar_t kOneLetterHost[] = L"https://u.example.com/update.json";

// expected is compared for equality, so compare_versions must return exactly 1, 0 or -1 and not
// just a value of the right sign.
struct VersionCase {
    const wchar_t* name;
    const wchar_t* a;
    const wchar_t* b;
    int expected;
};

const VersionCase kVersionCases[] = {
    {L"版本比较 1.10.0 > 1.9.0", L"1.10.0", L"1.9.0", 1},
    {L"版本比较 v1.2 == 1.2.0", L"v1.2", L"1.2.0", 0},
    {L"版本比较 2.0.0-beta > 1.9.9", L"2.0.0-beta", L"1.9.9", 1},
    {L"版本比较 1.1 < 1.1.1", L"1.1", L"1.1.1", -1},
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool AppendToExistingFile(const std::wstring& path, const std::string& bytes) {
    // FILE_APPEND_DATA without general write access puts the bytes at the end of the file, so
    // existing content cannot be overwritten. OPEN_EXISTING makes a missing file an error instead
    // of creating an empty one.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return true;
}

bool CopyRunningProgramWithMarker(const std::wstring& path, const std::string& marker) {
    // When the copy fails, the && skips the append, so a file already at that path does not gain
    // another marker.
    return CopyFileReporting(ExecutablePath(), path) && AppendToExistingFile(path, marker);
}

// Callers that compare two digests also test for "", because two unreadable files would otherwise
// look identical.
std::string FileDigest(const std::wstring& path) {
    std::string hex;
    Sha256File(path, &hex);
    return hex;
}

bool BuildUpdateSelfTestReport(std::wstring* report, const UpdateLogicFunctions& fns) {
    const std::wstring root = UpdateTempRoot();
    SelfTestReport r;
    r.text = L"Vetra 自动升级逻辑自检\n当前版本=" + VersionLabel() + L"\n临时目录=" + root + L"\n\n";

    r.Check(L"SHA-256(\"\") 标准向量", [&] {
        const std::string hex = fns.sha256_hex("");
        return hex.size() == 64 && hex == kEmptyDigest;
    }());
    r.Check(L"SHA-256(\"abc\") 标准向量", fns.sha256_hex("abc") == kAbcDigest);
    r.Check(L"SHA-256(\"hello world\") 标准向量", fns.sha256_hex("hello world") == kHelloDigest);
    for (const VersionCase& c : kVersionCases) r.Check(c.name, fns.compare_versions(c.a, c.b) == c.expected);

    r.Check(L"相对地址补全（https）",
            fns.resolve_package_url(kHttpsManifest, L"app.exe") == L"https://updates.example.com/lmj/app.exe");
    r.Check(L"相对地址补全（本地目录）",
            fns.resolve_package_url(L"D:\\share\\update.json", L"app.exe") == L"D:\\share\\app.exe");
    r.Check(L"绝对地址原样保留", fns.resolve_package_url(kHttpsManifest, L"https://cdn.example.com/app.exe") ==
                                     L"https://cdn.example.com/app.exe");

    const std::wstring package = PathJoin(root, L"selftest_pkg.exe");
    EnsureDirectory(root);
    const bool made = r.Check(L"造出带 MZ 头的测试包", CopyRunningProgramWithMarker(package, "SELFTEST-PKG"));
    // Without a package the hash stays empty. The next case then fails by its empty test, and the
    // manifests below are built with an empty sha256.
    const std::string hash = made ? FileDigest(package) : std::string();
    r.Check(L"文件哈希与内容哈希不同（包确实变了）", !hash.empty() && hash != FileDigest(ExecutablePath()));

    // Ends in a comma, so each manifest built from it must add at least one more member before the
    // closing brace.
    const std::string flat_members =
        "\"version\":\"99.1.0\",\"build\":99,\"url\":\"selftest_pkg.exe\",\"sha256\":" + Quoted(hash) + ",\"size\":0,";
    const std::string m1 = "{" + flat_members + "\"notes\":\"自检用清单\",\"mandatory\":false}";
    UpdateInfo parsed;
    std::wstring error;
    // The manifest text is passed in directly; the path only says where it is supposed to lie. The
    // relative selftest_pkg.exe must therefore resolve to the package in root.
    const bool parsed_ok = fns.parse_manifest(m1, PathJoin(root, L"update.json"), L"stable", &parsed, &error);
    r.Check(L"清单解析（含相对地址补全）", parsed_ok && parsed.version == L"99.1.0" && parsed.url == package);
    if (!parsed_ok) r.text += L"     原因=" + error + L"\n";

    UpdateInfo refused;
    error.clear();
    // The error has to mention sha256, so a refusal for some other reason does not pass this case.
    r.Check(L"缺 sha256 的清单被拒绝", !fns.parse_manifest("{\"version\":\"99.1.0\",\"url\":\"x.exe\"}", kOneLetterHost,
                                                           L"stable", &refused, &error) &&
                                           error.find(L"sha256") != std::wstring::npos);

    // The channels carry different versions, so a parser that took stable would return 1.0.0
    // instead of 99.2.0.
    const std::string m3 = "{\"stable\":{\"version\":\"1.0.0\",\"url\":\"a.exe\",\"sha256\":" + Quoted(hash) +
                           "},\"beta\":{\"version\":\"99.2.0\",\"url\":\"b.exe\",\"sha256\":" + Quoted(hash) + "}}";
    UpdateInfo beta;
    r.Check(L"stable/beta 分渠道选择",
            fns.parse_manifest(m3, kOneLetterHost, L"beta", &beta, &error) && beta.version == L"99.2.0");

    const std::string m4 = "{" + flat_members + "\"notes\":\"本地自检\"}";
    WriteFileBytes(PathJoin(root, L"selftest_update.json"), m4);
    UpdateSettings settings;
    settings.enabled = true;
    // A local path as the source keeps the check and the download below off the network. The
    // manifest's 99.1.0 has to be above the running version for the check to report an update.
    settings.url = PathJoin(root, L"selftest_update.json");
    settings.timeout_sec = 8;
    settings.auto_install = false;
    const UpdateCheckResult checked = fns.check(settings, true, false);
    r.Check(L"检查本地清单：发现新版本", checked.type == kUpdateAvailable && checked.info.version == L"99.1.0");
    r.text += L"     " + checked.message + L"\n";

    std::wstring pending;
    std::wstring message;
    const bool downloaded = fns.download(checked.info, &pending, &message);
    r.Check(L"下载并校验（SHA-256 + MZ）", downloaded);
    if (!downloaded) r.text += L"     原因=" + message + L"\n";
    r.Check(L"落盘文件哈希与清单一致", downloaded && !hash.empty() && FileDigest(pending) == hash);

    // The refused package must be gone from where downloads land, not merely unreported.
    UpdateInfo wrong = checked.info;
    // Only the digest differs from the download made just before, so the package itself is the
    // same. The case also looks at pending.exe directly, since wrong_pending may still be empty
    // after a refusal.
    wrong.sha256 = std::string(64, '0');
    std::wstring wrong_pending;
    const bool wrong_ok = fns.download(wrong, &wrong_pending, &message);
    r.Check(L"哈希不符时拒绝并删除文件",
            !wrong_ok && !FileExists(wrong_pending) && !FileExists(PathJoin(UpdateWorkDir(), L"pending.exe")));

    // Each variant changes one field of settings that are otherwise complete, so the result type
    // can be traced to that field.
    UpdateSettings off = settings;
    off.enabled = false;
    r.Check(L"关闭自动更新时直接跳过", fns.check(off, true, false).type == kUpdateDisabled);
    UpdateSettings no_source = settings;
    no_source.url.clear();
    r.Check(L"没配更新源时给出明确提示", fns.check(no_source, true, false).type == kUpdateNoSource);

    r.AppendSummary(L"\n通过 %d/%d\n");
    *report = r.text;
    return r.AllPassed();
}

int RunUpdateSelfTest() { return RunUpdateSelfTest(GetExeDir()); }

int RunUpdateSelfTest(const std::wstring& base_dir, const UpdateLogicFunctions& fns) {
    std::wstring report;
    const bool passed = BuildUpdateSelfTestReport(&report, fns);
    return FinishVerdictSelfTest(passed, report, base_dir, L"update_test.txt",
                                 L"升级逻辑自检结束 %s，详见 logs\\update_test.txt");
}

}  // namespace lmj
