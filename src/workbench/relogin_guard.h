#pragma once
// ReloginGuard: when the workbench shows its logged-out dialog ("客服账号登录状态失效提醒"),
// finds its "立即重连" button and clicks it, at most once per min_interval_sec, and pauses for
// pause_sec after max_attempts clicks in one round, telling the user to look for a second login.

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "workbench/desktop_seam.h"
#include "workbench/relogin_rules.h"

namespace lmj {

class Config;

// The outcome of one Check or ManualReconnect.
struct ReloginResult {
    bool dialog_found = false;
    bool clicked = false;
    bool hidden_after = false;  // the dialog was gone after the click
    bool paused = false;
    bool disabled = false;
    int attempt = 0;  // the round's click count after this click
    int click_x = 0;
    int click_y = 0;
    std::wstring method;   // "蓝色按钮扫描" or "比例兜底"
    std::wstring message;  // for the caller to show; empty when there is no dialog
};

struct ReloginDialog {
    bool found = false;
    HWND hwnd = nullptr;
    RECT rect = {0, 0, 0, 0};
};

class ReloginGuard {
public:
    using LogSink = std::function<void(const std::wstring& level, const std::wstring& text)>;

    explicit ReloginGuard(DesktopSeam seam = DesktopSeam());

    // Reads the relogin.* settings; counters and pause stay as they are.
    void Configure(const Config& config);
    void SetSettings(const ReloginSettings& settings);
    ReloginSettings Settings() const;
    ReloginCounters Counters() const;

    // One tick of the automatic guard; allow_click false only reports.
    ReloginResult Check(bool allow_click);
    // One immediate click, regardless of the enable switch, pause and throttle. The click
    // counts in the round. The guard's lock is not held while it clicks and waits, so the
    // status line stays readable meanwhile.
    ReloginResult ManualReconnect();
    bool IsDialogVisible();
    // The dialog is up, or was seen less than `seconds` ago: the workbench under it may still
    // show the dialog's pixels until it has repainted.
    bool DialogSeenWithin(double seconds);
    std::wstring StatusText();

    // Callers outside the guard hold Mutex() around these two.
    ReloginDialog FindDialog();
    // The button point: the blue block in the dialog's scan area, else the configured ratio.
    // Always true.
    bool LocateButton(const RECT& dialog, int* x, int* y, std::wstring* method, std::wstring* detail);
    std::recursive_mutex& Mutex() { return mutex_; }

    // To the sink when one is bound, else to the program log.
    void Log(const std::wstring& level, const std::wstring& text);
    void SetLogSink(LogSink sink);

private:
    // The blue block's screen point; false (with the reason in detail) when there is none.
    bool ScanBlueButton(const RECT& dialog, int* x, int* y, std::wstring* detail);
    ReloginDialog FindDialogOfClass(const std::wstring& window_class);
    // Brings the dialog forward and clicks, under the seam's input lock.
    bool BringForwardAndClick(HWND dialog, int x, int y);
    bool DialogGoneAfter(int verify_ms, const std::wstring& window_class);

    DesktopSeam seam_;
    mutable std::recursive_mutex mutex_;
    ReloginSettings settings_;
    ReloginCounters counters_;
    LogSink sink_;
    double last_privilege_warning_ = 0;
    // seam time of the last look that found the dialog
    double last_dialog_seen_ = -1e18;
};

}  // namespace lmj
