// The send sequence: every reply that leaves the assistant is typed into the workbench here,
// and the small workbench operations it rests on (finding and validating the window, turning
// configured fractions into screen coordinates, the readiness line).
#include <algorithm>
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

int TruncMul(int size, double fraction) {
    const double v = std::trunc(size * fraction);
    if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;  // NaN or out of range
    return static_cast<int>(v);
}

}  // namespace

bool Engine::SendReply(const std::wstring& text, bool re_edit) {
    if (TrimWhitespace(text).empty()) return false;
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) {
        Log(L"warn", L"发送取消：引擎正在停止，本条未发出");
        return false;
    }
    DropAssistantTopmost();
    const int limit = std::max(1, config_.GetInt("max_reply_chars", 300));
    const std::wstring t = text.substr(0, static_cast<size_t>(limit));

    auto refuse = [this](const std::wstring& log_text, const std::wstring& alert) {
        Log(L"error", log_text);
        RaiseUserAlert(alert);
        ReleaseAllInputs();
        return false;
    };
    auto stopped = [this, &t]() {
        Log(L"warn", L"引擎正在停止，本条回复未输入：" + t.substr(0, 30));
        ReleaseAllInputs();
        return false;
    };
    if (CurrentThreadStopRequested()) return stopped();
    if (IsInputDesktopLocked()) {
        return refuse(L"发送失败：屏幕已锁定/切到安全桌面，鼠标键盘发不到工作台",
                      L"发送失败：电脑已锁屏或切到了安全桌面，回复发不出去。解锁后会自动继续。");
    }
    if (!NudgeCursor()) {
        return refuse(L"发送失败：当前会话无法模拟鼠标/键盘（输入注入被拦截）",
                      L"发送失败：系统不接受模拟鼠标键盘。若有安全软件拦截，请把本程序加入白名单。");
    }
    if (!EnsureWorkbench()) {
        return refuse(L"发送失败：找不到工作台窗口", L"发送失败：找不到鹿鸣集工作台窗口，请确认工作台已打开。");
    }
    HWND workbench = workbench_.load();
    std::wstring detail;
    if (!CheckInputPrivilege(workbench, &detail)) {
        return refuse(L"发送失败：" + detail + L"；请以管理员身份运行客服助手",
                      L"发送失败：权限不足（" + detail + L"）。请关掉本程序，右键「以管理员身份运行」再试。");
    }
    const bool prompt_handled = HandleServicePrompt();
    if (prompt_handled) SleepMs(250);
    if (!ForceForeground(workbench)) {
        SleepMs(300);
        if (!ForceForeground(workbench)) {
            return refuse(L"发送失败：无法把工作台带到前台",
                          L"发送失败：无法把鹿鸣集工作台切到前台，可能被其他窗口挡住。");
        }
    }
    SleepMs(300);
    const bool edit = re_edit || prompt_handled;
    if (prompt_handled) Log(L"info", L"服务态度提醒已处理，本轮重新编辑文字后再发送");
    int x = 0, y = 0;
    if (!ResolveInputPoint("input_point", &x, &y)) {
        return refuse(L"发送失败：未校准输入框位置", L"发送失败：还没校准输入框位置，请在设置里重新校准。");
    }
    // A stop asked for during the waits above ends the send before anything reaches the box.
    if (CurrentThreadStopRequested()) return stopped();
    if (!LeftClickAt(x, y)) {
        return refuse(L"发送失败：鼠标移不到工作台输入框",
                      L"发送失败：鼠标无法移到鹿鸣集工作台的输入框，回复没有发出去。");
    }
    SleepMs(250);
    if (edit) {
        PressKeyChord({VK_CONTROL, 'A'});
        SleepMs(90);
        Log(L"info", L"已点击输入框并全选，准备把文字修改为：" + t.substr(0, 50));
    }
    if (CurrentThreadStopRequested()) return stopped();
    // Without the text on the clipboard nothing was pasted: the buyer got nothing, so this is
    // no send, whatever the keys did.
    if (!PasteAndSend(t, config_.GetString("send_key", L"enter"), 250)) {
        return refuse(L"发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台",
                      L"发送失败：剪贴板被其他程序占用，回复没能粘贴到鹿鸣集工作台。请关掉占用剪贴板的程序。");
    }
    const double delay = config_.GetDouble("send_delay_min", 1.2);
    // The pause after a send may be long: a stop ends it (the reply is out either way).
    if (delay > 0) SleepUnlessStopped(static_cast<int>(std::min(delay * 1000, 600000.0)));
    Log(L"info", (edit ? std::wstring(L"已修改并发送：") : std::wstring(L"已发送：")) + t.substr(0, 50) +
                     (t.size() > 50 ? L"…" : L""));
    ReleaseAllInputs();
    return true;
}

HWND Engine::LocateWorkbench() {
    const std::wstring title = config_.GetString("window_title", L"鹿鸣集工作台");
    HWND kept = workbench_.load();
    if (kept != nullptr && desktop_.window_has_title(kept, title)) return kept;
    // Gone (or retitled): the one lookup, which reads every window's title.
    kept = desktop_.find_window_by_title(title);
    workbench_ = kept;
    return kept;
}

bool Engine::EnsureWorkbench() {
    HWND kept = LocateWorkbench();
    if (kept == nullptr) {
        SetStatus(L"未找到窗口「" + config_.GetString("window_title", L"鹿鸣集工作台") + L"」");
        return false;
    }
    // A minimised or hidden-away workbench is still the workbench: it is kept, so that it is
    // not looked up again on every pass until it is usable.
    RECT r;
    if (!GetUsableWindowRect(kept, &r)) {
        SetStatus(L"工作台窗口不可见或被最小化");
        return false;
    }
    return true;
}

bool Engine::FindWorkbench() {
    HWND kept = LocateWorkbench();
    RECT r;
    return kept != nullptr && GetUsableWindowRect(kept, &r);
}

HWND Engine::WorkbenchWindow() {
    FindWorkbench();
    return workbench_.load();
}

ScreenRect Engine::RegionFromConfig(const std::string& key, bool* ok) {
    if (ok != nullptr) *ok = false;
    RECT r;
    if (!EnsureWorkbench() || !GetUsableWindowRect(workbench_.load(), &r)) return ScreenRect();
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    if (W <= 0 || H <= 0) return ScreenRect();
    if (!config_.Has(key + ".fx")) return ScreenRect();
    const double fx = config_.GetDouble(key + ".fx", 0);
    const double fy = config_.GetDouble(key + ".fy", 0);
    const double fw = config_.GetDouble(key + ".fw", 0);
    const double fh = config_.GetDouble(key + ".fh", 0);
    if (!(fw > 0) || !(fh > 0)) return ScreenRect();
    ScreenRect rect;
    rect.x = r.left + TruncMul(W, fx);
    rect.y = r.top + TruncMul(H, fy);
    rect.w = std::max(60, TruncMul(W, fw));
    rect.h = std::max(40, TruncMul(H, fh));
    if (ok != nullptr) *ok = true;
    return rect;
}

bool Engine::ResolveInputPoint(const std::string& key, int* x, int* y) {
    RECT r;
    if (!EnsureWorkbench() || !GetUsableWindowRect(workbench_.load(), &r)) return false;
    if (!config_.Has(key + ".fx")) return false;
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    if (x != nullptr) *x = r.left + TruncMul(W, config_.GetDouble(key + ".fx", 0));
    if (y != nullptr) *y = r.top + TruncMul(H, config_.GetDouble(key + ".fy", 0));
    return true;
}

std::wstring Engine::DescribeWorkbench() {
    FindWorkbench();
    // The probe moves the pointer, so it is made only while no other sequence of input runs;
    // the caller may be the user interface, which must not wait for one (a draft being sent).
    std::unique_lock<std::recursive_mutex> input(SyntheticInputMutex(), std::try_to_lock);
    return ReadinessText(workbench_.load(), input.owns_lock());
}

std::wstring Engine::ReadinessText(HWND workbench, bool probe_input) {
    if (workbench == nullptr) return L"未找到工作台窗口，请先打开鹿鸣集商家工作台";
    const bool elevated = IsProcessElevated();
    std::wstring detail;
    const bool ok = probe_input ? CheckInputPrivilege(workbench, &detail) : DescribeInputPrivilege(workbench, &detail);
    return (ok ? std::wstring(L"✓ ") : std::wstring(L"✗ ")) + detail + (elevated ? L"" : L"（当前非管理员）");
}

std::wstring Engine::CachedReadinessText(HWND workbench) {
    std::lock_guard<std::mutex> lock(readiness_.mutex);
    const int probe = LastInputProbe();
    if (readiness_.window != workbench || readiness_.probe != probe || readiness_.text.empty()) {
        readiness_.text = ReadinessText(workbench, false);
        readiness_.window = workbench;
        readiness_.probe = probe;
    }
    return readiness_.text;
}

}  // namespace lmj
