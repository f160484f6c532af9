// The two offline cloud self-tests: report text against golden files, exit codes, the
// closing log line, and what a broken signing function does to the report.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "selftest/openapi_selftest.h"
#include "selftest/report_files.h"
#include "selftest/yorin_reconnect_selftest.h"

namespace lmj {
namespace {

using testing_reports::ExpectGoldenRun;
using testing_reports::FailingRun;

TEST(OpenApiSelfTest, ReportMatchesGolden) {
    ExpectGoldenRun(
        L"openapi_test.txt", [](const std::wstring& base) { return RunOpenApiSelfTest(base); },
        L"开放接口对齐自检：27/27 通过");
}

std::string CanonicalWithFinalLf(const std::string& ts, const std::string& nonce, const std::string& method,
                                 const std::string& path, const std::string& body) {
    return BuildCanonicalRequest(ts, nonce, method, path, body) + "\n";
}

// A client whose signing carries the same final-LF fault as its string to sign.
SignedAuth SignWithFinalLf(const std::wstring& app_id, const std::wstring& secret, const std::wstring& method,
                           const std::wstring& path, const std::string& body, const std::string& ts,
                           const std::string& nonce) {
    SignedAuth auth;
    auth.ok = true;
    auth.app_id = app_id;
    auth.timestamp = Utf8ToWide(ts);
    auth.nonce = Utf8ToWide(nonce);
    auth.signature = Utf8ToWide(
        HmacSha256Hex(WideToUtf8(secret), CanonicalWithFinalLf(ts, nonce, WideToUtf8(method), WideToUtf8(path), body)));
    return auth;
}

std::string CanonicalKeepingCase(const std::string& ts, const std::string& nonce, const std::string& method,
                                 const std::string& path, const std::string& body) {
    return ts + "\n" + nonce + "\n" + method + "\n" + path + "\n" + body;
}

AuthMode CaseSensitiveMode(const std::wstring& text) {
    if (text == L"v2") return AuthMode::V2;
    if (text == L"v3") return AuthMode::V3;
    return AuthMode::Auto;
}

// Numbers (1-based) of the case lines marked "[!!]".
std::string FailingCases(const std::string& report) {
    std::string failing;
    int line_no = 0;
    size_t start = report.find('\n') + 1;  // after the title
    for (size_t end; (end = report.find('\n', start)) != std::string::npos && line_no < 27; start = end + 1) {
        ++line_no;
        if (report.compare(start, 4, "[!!]") == 0) {
            failing += (failing.empty() ? "" : ",") + std::to_string(line_no);
        }
    }
    return failing;
}

TEST(OpenApiSelfTest, BrokenSigningFailsTheRightCases) {
    static const struct {
        const char* name;
        OpenApiSigningFunctions fns;
        const char* failing;
        const char* summary;
    } cases[] = {
        // Case 5 compares with the digest of case 2 and still passes.
        {"final LF", {CanonicalWithFinalLf, SignWithFinalLf, ParseAuthMode}, "1,2,3,4", "\n合计：23/27 通过\n"},
        {"method case kept", {CanonicalKeepingCase, SignV3Request, ParseAuthMode}, "4", "\n合计：26/27 通过\n"},
        {"case-sensitive mode", {BuildCanonicalRequest, SignV3Request, CaseSensitiveMode}, "8", "\n合计：26/27 通过\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int exit_code = -1;
        std::string report = FailingRun(
            L"openapi_test.txt", [&c](const std::wstring& base) { return RunOpenApiSelfTest(base, c.fns); },
            &exit_code);
        EXPECT_EQ(exit_code, 8);
        EXPECT_EQ(FailingCases(report), c.failing);
        EXPECT_EQ(report.substr(report.size() - std::string(c.summary).size()), c.summary);
    }
}

TEST(YorinReconnectSelfTest, ReportMatchesGolden) {
    const std::wstring file = L"yorin_reconnect_test.txt";
    const std::wstring base = testing_reports::FreshBaseDir(L"yorin_reconnect_test", file);
    EnsureDirectory(PathJoin(base, L"logs"));  // as the program entry does at start-up
    testing_reports::LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunYorinReconnectSelfTest(base), 0);
    std::string report = testing_reports::ReadRawBytes(PathJoin(PathJoin(base, L"logs"), file));
    // The elapsed times vary from run to run; everything else is fixed.
    std::string masked = std::regex_replace(report, std::regex("耗时 [0-9]+\\.[0-9]{2}s"), "耗时 #.##s");
    std::string golden = testing_reports::Golden(file);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(masked, golden);
    EXPECT_NE(log.Contents().find("[yorin-reconnect-selftest] 19/19 通过"), std::string::npos);
    // One authentication-mode line per configuration of the runner's client.
    std::string contents = log.Contents();
    size_t mode_lines = 0;
    for (size_t at = 0; (at = contents.find("耀林云开放接口鉴权模式：auto 自动", at)) != std::string::npos; ++at) {
        ++mode_lines;
    }
    EXPECT_EQ(mode_lines, 4u);
}

}  // namespace
}  // namespace lmj
