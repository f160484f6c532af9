#pragma once
#include <string>

namespace lmj {

// The tally of one self-test run: counts and the report text built so far. Every line ends
// in a single LF; detail lines under a case are indented by five blanks.
struct SelfTestReport {
    int total = 0;
    int passed = 0;
    std::wstring text;

    // "[OK] name" or "[!!] name".
    bool Check(const std::wstring& name, bool ok);
    // As Check, with "  detail" on the same line when the detail is not empty.
    bool CheckDetail(const std::wstring& name, bool ok, const std::wstring& detail);
    // Passes on equal texts; always adds the "得到=" and "期望=" lines.
    bool CheckEqual(const std::wstring& name, const std::wstring& got, const std::wstring& expected);
    // Passes on equal values; always adds one "得到=…  期望=…" line.
    bool CheckBool(const std::wstring& name, bool got, bool expected);
    // "  [OK]   name" or "  [FAIL] name".
    bool CheckIndented(const std::wstring& name, bool ok);

    // The same case line for reports that keep their text and counters apart.
    static bool Check(const std::wstring& name, bool ok, std::wstring& text, int& total, int& passed);

    // Appends FormatW(format, passed, total), e.g. "---- 合计 %d/%d ----\n".
    void AppendSummary(const wchar_t* format);
    bool AllPassed() const { return passed == total; }
    // 0 when every case passed, else the runner's failure code.
    int ExitCode(int failure_code) const { return AllPassed() ? 0 : failure_code; }
};

// The exit code most runners give when a case failed.
constexpr int kSelfTestFailed = 9;

// Writes a report whole as UTF-8 without byte-order mark to base_dir\logs\<file_name>,
// creating the logs folder when it is missing. The runners pass GetExeDir() as base_dir.
bool WriteSelfTestReport(const std::wstring& base_dir, const std::wstring& file_name, const std::wstring& text);

// The end of a runner with a tally: writes the report to base_dir\logs\<file_name>, logs
// FormatW(log_format, passed, total) and returns 0 or the failure code. A report that cannot
// be written is lost silently; the log line and the exit code follow the counts.
int FinishSelfTest(const SelfTestReport& report, const std::wstring& base_dir, const std::wstring& file_name,
                   const wchar_t* log_format, int failure_code = kSelfTestFailed);

// The same for runners whose closing line names the verdict: writes the report, logs
// FormatW(log_format, "通过" or "未通过") and returns 0 or the failure code.
int FinishVerdictSelfTest(bool passed, const std::wstring& report, const std::wstring& base_dir,
                          const std::wstring& file_name, const wchar_t* log_format, int failure_code = kSelfTestFailed);

}  // namespace lmj
