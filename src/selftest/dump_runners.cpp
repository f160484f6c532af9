// The five dump runners: one engine of their own (no thread of it started), one dump, one report.
#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "selftest/workbench_dumps.h"

namespace lmj {
namespace {

using DumpFn = std::wstring (*)(Engine& engine, const std::wstring& logs_dir);

// Shared path of the five runners. The logs folder is created first because some dumps save
// pictures into it. The result is 0 even when the dump stopped early, so a failure shows only in
// the report text.
int RunDump(const std::wstring& base_dir, const EngineOptions& options, DumpFn dump, const wchar_t* report_file,
            const wchar_t* log_line) {
    const std::wstring logs = PathJoin(base_dir, L"logs");
    EnsureDirectory(logs);
    std::wstring report;
    {
        // The inner scope destroys the engine before the report is written; the report string is
        // declared outside so that it survives.
        Engine engine(options);
        report = dump(engine, logs);
    }
    WriteSelfTestReport(base_dir, report_file, report);
    LogInfo(log_line);
    return 0;
}

// Drops the folder argument, since this dump saves no pictures, and so gives DumpServicePrompt the
// signature DumpFn needs.
std::wstring ServicePromptOnly(Engine& engine, const std::wstring&) { return DumpServicePrompt(engine); }

}  // namespace

int RunChatDump() { return RunChatDump(GetExeDir(), EngineOptions()); }
// The report name and the path in the log line are separate literals here and in the runners
// below, so renaming a report means changing both.
int RunChatDump(const std::wstring& base_dir, const EngineOptions& options) {
    return RunDump(base_dir, options, DumpChat, L"chat_dump.txt", L"聊天区诊断完成，详见 logs\\chat_dump.txt");
}

int RunPendingDump() { return RunPendingDump(GetExeDir(), EngineOptions()); }
int RunPendingDump(const std::wstring& base_dir, const EngineOptions& options) {
    return RunDump(base_dir, options, DumpPending, L"pending_dump.txt",
                   L"待回复队列诊断完成，详见 logs\\pending_dump.txt");
}

int RunIdentityDump() { return RunIdentityDump(GetExeDir(), EngineOptions()); }
int RunIdentityDump(const std::wstring& base_dir, const EngineOptions& options) {
    return RunDump(base_dir, options, DumpIdentity, L"identity_dump.txt",
                   L"身份锚点诊断完成，详见 logs\\identity_dump.txt");
}

// Without arguments the config and the report belong to the program's own folder and default
// engine options apply; the other overload lets a caller choose both.
int RunReloginDump() { return RunReloginDump(GetExeDir(), EngineOptions()); }
int RunReloginDump(const std::wstring& base_dir, const EngineOptions& options) {
    return RunDump(base_dir, options, DumpRelogin, L"relogin_dump.txt",
                   L"掉线弹窗诊断完成，详见 logs\\relogin_dump.txt");
}

int RunServicePromptDump() { return RunServicePromptDump(GetExeDir(), EngineOptions()); }
int RunServicePromptDump(const std::wstring& base_dir, const EngineOptions& options) {
    return RunDump(base_dir, options, ServicePromptOnly, L"service_prompt_dump.txt",
                   L"服务态度提醒诊断完成，详见 logs\\service_prompt_dump.txt");
}

}  // namespace lmj
