// Helpers for tests that check the report files the self-test runners write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/log.h"
#include "core/text_util.h"

namespace lmj {
namespace testing_reports {

// The file's bytes exactly as stored (ReadFileBytes would hide a byte-order mark).
inline std::string ReadRawBytes(const std::wstring& path) {
    std::string bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

inline std::string Golden(const std::wstring& name) {
    return ReadRawBytes(PathJoin(PathJoin(LMJ_TEST_DATA_DIR, L"golden"), name));
}

// A fresh folder under the build tree that stands in for the executable's folder; its logs
// folder is removed first so a test sees the runner create it.
inline std::wstring FreshBaseDir(const std::wstring& name, const std::wstring& report_file) {
    const std::wstring root = PathJoin(LMJ_BUILD_DIR_W, L"selftest_runs");
    EnsureDirectory(root);
    const std::wstring base = PathJoin(root, name);
    EnsureDirectory(base);
    const std::wstring logs = PathJoin(base, L"logs");
    _wremove(PathJoin(logs, L"native.log").c_str());
    _wremove(PathJoin(logs, report_file).c_str());
    _wrmdir(logs.c_str());
    return base;
}

// Sends the log into the test folder while alive, so the runner's closing line can be read.
class LogRedirect {
public:
    explicit LogRedirect(const std::wstring& folder) : folder_(folder) { SetLogDirectoryForTesting(folder); }
    ~LogRedirect() { SetLogDirectoryForTesting(L""); }
    std::string Contents() const { return ReadRawBytes(PathJoin(folder_, L"native.log")); }

private:
    std::wstring folder_;
};

// Runs a runner in a fresh folder; expects exit code 0, the report equal byte for byte to
// its golden file (tests/data/golden/<report_file>) and the closing log line.
inline void ExpectGoldenRun(const std::wstring& report_file, const std::function<int(const std::wstring&)>& run,
                            const std::wstring& log_line) {
    const std::wstring name = report_file.substr(0, report_file.rfind(L'.'));
    const std::wstring base = FreshBaseDir(name, report_file);
    LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(run(base), 0);
    const std::string golden = Golden(report_file);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadRawBytes(PathJoin(PathJoin(base, L"logs"), report_file)), golden);
    EXPECT_NE(log.Contents().find(WideToUtf8(log_line)), std::string::npos);
}

// Runs a runner whose check was made to fail; gives its exit code and report bytes.
inline std::string FailingRun(const std::wstring& report_file, const std::function<int(const std::wstring&)>& run,
                              int* exit_code) {
    const std::wstring base = FreshBaseDir(report_file + L"_fail", report_file);
    *exit_code = run(base);
    return ReadRawBytes(PathJoin(PathJoin(base, L"logs"), report_file));
}

}  // namespace testing_reports
}  // namespace lmj
