/*
 * Sends one real greeting through an Engine and judges by OCR whether it newly appeared in the
 * chat area. RunSendSelfTest passes a row of gates (elevation, workbench found, window usable),
 * each leaving with its own code, and ends other assistant windows' processes before the engine is
 * built. The same rectangle is read before and after the send, and the two greeting counts decide
 * the result. A report string grows along the way and is written to disk on each exit path.
 */
#include "selftest/send_selftest.h"

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "workbench/input_helpers.h"
#include "workbench/ocr_text.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// GreetingCount searches for two pieces of this text, so a change of wording here has to be made
// there as well.
const wchar_t kGreeting[] = L"亲，在的，请问有什么可以帮您？";

int CountOf(const std::wstring& text, const std::wstring& needle) {
    int n = 0;
    // The search resumes after the whole match, so matches never overlap. The needle must not be
    // empty: it would be found at the same position without end.
    for (size_t at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// How often the greeting shows in the recognised text: its distinctive half, else its start.
int GreetingCount(const std::wstring& text) {
    const int n = CountOf(text, L"请问有什么可以帮您");
    // The two pieces are alternatives and are never added up, so one fully read greeting counts as
    // 1, not 2.
    return n > 0 ? n : CountOf(text, L"亲，在的");
}

std::wstring ReadChat(OcrEngine& ocr, const ScreenRect& rect) {
    std::wstring joined;
    for (const OcrLine& line : ocr.Recognize(CaptureRegion(rect), 0)) joined += line.text + L" ";
    return NormalizeLine(joined);
}

}  // namespace

BOOL CALLBACK TerminateOtherInstancesProc(HWND hwnd, LPARAM param) {
    auto* record = reinterpret_cast<SendSelfTestInstances*>(param);
    wchar_t cls[256] = {};
    GetClassNameW(hwnd, cls, 256);
    // If the class name cannot be read, the zeroed buffer stays empty and the window is passed
    // over. Each path returns TRUE, so one skipped window does not stop the enumeration.
    if (_wcsicmp(cls, L"LmjCsAssistantWindow") != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Without the own_pid test the run would end itself on meeting its own window.
    if (pid == 0 || pid == record->own_pid) return TRUE;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return TRUE;
    if (TerminateProcess(process, 0)) ++record->ended;
    CloseHandle(process);
    return TRUE;
}

int RunSendSelfTest() { return RunSendSelfTest(GetExeDir(), EngineOptions()); }

int RunSendSelfTest(const std::wstring& base_dir, const EngineOptions& options) {
    const std::wstring logs = PathJoin(base_dir, L"logs");
    EnsureDirectory(logs);
    std::wstring report;
    // Writes the report as it stands at the moment of the call; a line added later would not reach
    // the file.
    auto finish = [&](int code) {
        WriteFileBytes(PathJoin(logs, L"send_test.txt"), WideToUtf8(report));
        return code;
    };
    const bool elevated = IsProcessElevated();
    report += std::wstring(L"本程序管理员=") + (elevated ? L"是" : L"否") + L"\n";
    // Checked before the enumeration, so a run without elevation leaves other instances alone.
    if (!elevated) {
        report += L"[FAIL] 没有管理员权限，无法向 HIGH 完整性的工作台注入键鼠。\n";
        return finish(2);
    }
    SendSelfTestInstances instances;
    instances.own_pid = GetCurrentProcessId();
    EnumWindows(TerminateOtherInstancesProc, reinterpret_cast<LPARAM>(&instances));
    report += FormatW(L"结束其它助手实例：%d 个\n", instances.ended);
    // TerminateProcess returns before the process is fully gone, so the ended instances get a
    // moment before the engine starts.
    SleepMs(800);

    Engine engine(options);
    const bool input_ok = engine.ProbeSyntheticInput();
    report += std::wstring(L"输入注入=") + (input_ok ? L"可用" : L"被拦截") + L"\n";
    report += L"权限=" + engine.DescribeWorkbench() + L"\n";
    const bool found = engine.FindWorkbench();
    report += std::wstring(L"工作台=") + (found ? L"已找到" : L"未找到") + L"\n";
    if (!found) return finish(3);
    RECT r;
    if (!GetUsableWindowRect(engine.WorkbenchWindow(), &r)) {
        report += L"[FAIL] 工作台窗口不可见（可能被最小化）\n";
        return finish(4);
    }
    const ScreenRect window = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    const Bitmap before = CaptureRegion(window);
    if (before.IsValid()) Bitmap::SaveBmp(before, PathJoin(logs, L"send_before.bmp"));
    report += FormatW(L"工作台矩形=(%d,%d) %dx%d\n", window.x, window.y, window.w, window.h);

    // The chat area before sending, so a greeting left there by an earlier run is not taken for
    // this one.
    Config& config = engine.config();
    // The defaults below always yield a rectangle, but it is read only if the configuration holds
    // a calibrated one.
    const bool calibrated = config.Has("chat_region.fx");
    ScreenRect chat;
    // Fractions are relative to the window: with x = 100, w = 1000 and fx = 0.25 the chat starts
    // at 350.
    chat.x = window.x + static_cast<int>(window.w * config.GetDouble("chat_region.fx", 0.29));
    chat.y = window.y + static_cast<int>(window.h * config.GetDouble("chat_region.fy", 0.24));
    chat.w = static_cast<int>(window.w * config.GetDouble("chat_region.fw", 0.42));
    chat.h = static_cast<int>(window.h * config.GetDouble("chat_region.fh", 0.45));
    std::wstring ocr_error;
    std::unique_ptr<OcrEngine> ocr;
    bool ocr_ok = false;
    int greetings_before = 0;
    if (calibrated) {
        ocr = options.ocr_factory ? std::make_unique<OcrEngine>(options.ocr_factory, options.ocr_limits)
                                  : std::make_unique<OcrEngine>();
        ocr->scale = 2.0;
        ocr_ok = ocr->Start(&ocr_error);
        if (ocr_ok) greetings_before = GreetingCount(ReadChat(*ocr, chat));
    }

    report += L"准备发送：" + std::wstring(kGreeting) + L"\n";
    const bool sent = engine.SendCustom(kGreeting);
    report += std::wstring(L"SendCustom=") + (sent ? L"true" : L"false") + L"\n";
    SleepMs(2000);
    const Bitmap after = CaptureRegion(window);
    if (after.IsValid()) Bitmap::SaveBmp(after, PathJoin(logs, L"send_after.bmp"));

    bool hit = false;
    std::wstring text;
    if (!calibrated) {
        report += L"[WARN] 聊天区未校准，跳过回读\n";
    } else if (!ocr_ok) {
        report += L"[WARN] OCR 不可用，跳过回读：" + ocr_error + L"\n";
    } else {
        text = ReadChat(*ocr, chat);
        // The count must rise: 1 before and 1 after is a miss, 1 then 2 a hit. A failed send never
        // counts as a hit.
        hit = sent && GreetingCount(text) > greetings_before;
    }
    if (ocr) ocr->Stop();
    report += std::wstring(L"回读命中=") + (hit ? L"是（消息确实出现在会话里）" : L"否") + L"\n";
    if (!text.empty()) {
        report += L"聊天区识别文本(末尾)：\n" + (text.size() <= 400 ? text : text.substr(text.size() - 400)) + L"\n";
    }
    report += hit ? L"[PASS] 真实发送成功\n" : L"[FAIL] 没看到发出去的内容\n";
    finish(0);
    LogInfo(std::wstring(L"发送实测：") + (hit ? L"成功" : L"失败") + L"，详见 logs\\send_test.txt");
    // A skipped read-back also ends in 5, since hit stays false.
    return hit ? 0 : 5;
}

}  // namespace lmj
