/*
 * Builds the text and counts of a self-test and finishes a run by writing the file, logging a line
 * and choosing the exit code. The case methods all end in one helper, so a line and its count
 * cannot drift apart. Text gathers in memory and reaches the disk only at the end.
 */
#include "selftest/selftest_report.h"

#include "core/log.h"
#include "core/text_util.h"

namespace lmj {
namespace {

// Five blanks, the width of the [OK] prefix with its space, so details line up under the case
// name.
const wchar_t kDetailIndent[] = L"     ";

const wchar_t* BoolText(bool v) { return v ? L"true" : L"false"; }

// Returns ok unchanged, which lets a caller count and branch in one call. Both prefixes of a pair
// have the same width, so names align.
bool AppendCase(const wchar_t* ok_prefix, const wchar_t* fail_prefix, const std::wstring& name, bool ok,
                std::wstring& text, int& total, int& passed) {
    ++total;
    if (ok) ++passed;
    text += ok ? ok_prefix : fail_prefix;
    text += name;
    text += L'\n';
    return ok;
}

}  // namespace

bool SelfTestReport::Check(const std::wstring& name, bool ok, std::wstring& text, int& total, int& passed) {
    return AppendCase(L"[OK] ", L"[!!] ", name, ok, text, total, passed);
}

bool SelfTestReport::Check(const std::wstring& name, bool ok) { return Check(name, ok, text, total, passed); }

// The detail becomes part of the name, so it also appears on passing lines.
bool SelfTestReport::CheckDetail(const std::wstring& name, bool ok, const std::wstring& detail) {
    if (detail.empty()) return Check(name, ok);
    return Check(name + L"  " + detail, ok);
}

bool SelfTestReport::CheckEqual(const std::wstring& name, const std::wstring& got, const std::wstring& expected) {
    const bool ok = Check(name, got == expected);
    text += kDetailIndent;
    text += L"得到=" + got + L'\n';
    text += kDetailIndent;
    text += L"期望=" + expected + L'\n';
    return ok;
}

bool SelfTestReport::CheckBool(const std::wstring& name, bool got, bool expected) {
    const bool ok = Check(name, got == expected);
    text += kDetailIndent;
    text += std::wstring(L"得到=") + BoolText(got) + L"  期望=" + BoolText(expected) + L'\n';
    return ok;
}

// The failure mark here is [FAIL]; a search of the text for [!!] does not find these failures.
bool SelfTestReport::CheckIndented(const std::wstring& name, bool ok) {
    return AppendCase(L"  [OK]   ", L"  [FAIL] ", name, ok, text, total, passed);
}

// The format needs two integer conversions, passed before total.
void SelfTestReport::AppendSummary(const wchar_t* format) { text += FormatW(format, passed, total); }

bool WriteSelfTestReport(const std::wstring& base_dir, const std::wstring& file_name, const std::wstring& text) {
    const std::wstring dir = PathJoin(base_dir, L"logs");
    EnsureDirectory(dir);
    // The result reflects only the file write; a folder that could not be created shows up here as
    // a failed write.
    return WriteFileBytes(PathJoin(dir, file_name), WideToUtf8(text));
}

int FinishSelfTest(const SelfTestReport& report, const std::wstring& base_dir, const std::wstring& file_name,
                   const wchar_t* log_format, int failure_code) {
    WriteSelfTestReport(base_dir, file_name, report.text);
    LogInfo(FormatW(log_format, report.passed, report.total));
    return report.ExitCode(failure_code);
}

int FinishVerdictSelfTest(bool passed, const std::wstring& report, const std::wstring& base_dir,
                          const std::wstring& file_name, const wchar_t* log_format, int failure_code) {
    WriteSelfTestReport(base_dir, file_name, report);
    // Here the format takes one wide string, not the two counts FinishSelfTest passes.
    LogInfo(FormatW(log_format, passed ? L"通过" : L"未通过"));
    return passed ? 0 : failure_code;
}

}  // namespace lmj
