/*
 * Looks for the logged-out dialog through the desktop seam and clicks its reconnect button, either
 * on a tick (Check) or on request (ManualReconnect). Both paths find the dialog by window class,
 * test the input privilege, locate the button, click, and look again after a wait. Whether a tick
 * may click is decided by the rule functions, which work on the counters kept here. The recursive
 * mutex guards settings and counters but is released around the click and the wait, so what those
 * steps need is copied to locals first.
 */
#include "workbench/relogin_guard.h"

#include <algorithm>

#include "core/config.h"
#include "core/text_util.h"

namespace lmj {
namespace {

const wchar_t kMethodBlue[] = L"蓝色按钮扫描";
const wchar_t kMethodRatio[] = L"比例兜底";

// A refused privilege is the same on every tick while the dialog stays; say so once a minute.
constexpr double kPrivilegeWarningSeconds = 60;

const wchar_t* HiddenText(bool hidden) { return hidden ? L"弹窗已隐藏" : L"弹窗仍在"; }

}  // namespace

ReloginGuard::ReloginGuard(DesktopSeam seam) : seam_(CompleteDesktopSeam(std::move(seam))) {}

// Missing keys fall back to the struct's own defaults. The numeric floors live here and not in
// SetSettings, so settings passed there directly are taken as they are.
void ReloginGuard::Configure(const Config& config) {
    const ReloginSettings def;
    ReloginSettings s;
    s.enabled = config.GetBool("relogin.enabled", def.enabled);
    s.window_class = config.GetString("relogin.window_class", def.window_class);
    // The floors stop a small value from causing a click on every tick or a pause of no length: an
    // interval of 0 becomes 1 second, a pause of 5 becomes 30, and a verify_ms of 50 becomes 200.
    s.min_interval_sec = std::max(1.0, config.GetDouble("relogin.min_interval_sec", def.min_interval_sec));
    s.max_attempts = std::max(1, config.GetInt("relogin.max_attempts", def.max_attempts));
    s.pause_sec = std::max(30.0, config.GetDouble("relogin.pause_sec", def.pause_sec));
    s.verify_ms = std::max(200, config.GetInt("relogin.verify_ms", def.verify_ms));
    s.button_fx = config.GetDouble("relogin.button_fx", def.button_fx);
    s.button_fy = config.GetDouble("relogin.button_fy", def.button_fy);
    // The struct is filled before the lock is taken and then swapped in whole, so a tick sees
    // either the old settings or the new ones, not a mix.
    SetSettings(s);
}

void ReloginGuard::SetSettings(const ReloginSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    settings_ = settings;
}

ReloginSettings ReloginGuard::Settings() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return settings_;
}

ReloginCounters ReloginGuard::Counters() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return counters_;
}

void ReloginGuard::SetLogSink(LogSink sink) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sink_ = std::move(sink);
}

// A bound sink gets the level unchanged, while the program log gets anything other than warn or
// error as info. Check and ManualReconnect call this with the mutex held, so a sink must not wait
// for another thread that needs the guard.
void ReloginGuard::Log(const std::wstring& level, const std::wstring& text) {
    if (sink_) {
        sink_(level, text);
        return;
    }
    seam_.log(level == L"warn" || level == L"error" ? level : std::wstring(L"info"), text);
}

// The class is a parameter so that the look after a click can use a copy taken under the lock. A
// window of the right class whose rectangle fails the rule, such as a minimised one, counts as not
// found and leaves last_dialog_seen_ alone.
ReloginDialog ReloginGuard::FindDialogOfClass(const std::wstring& window_class) {
    ReloginDialog dialog;
    RECT r = {0, 0, 0, 0};
    HWND hwnd = seam_.find_window_by_class(window_class, &r);
    if (!hwnd || !IsReloginDialogRect(r.left, r.top, r.right, r.bottom)) return dialog;
    dialog.found = true;
    dialog.hwnd = hwnd;
    dialog.rect = r;
    last_dialog_seen_ = seam_.now();
    return dialog;
}

ReloginDialog ReloginGuard::FindDialog() { return FindDialogOfClass(settings_.window_class); }

bool ReloginGuard::IsDialogVisible() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return FindDialog().found;
}

// A successful look also renews last_dialog_seen_. Before the first sighting that field is -1e18,
// which makes the elapsed time huge and the answer false for ordinary spans.
bool ReloginGuard::DialogSeenWithin(double seconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return FindDialog().found || seam_.now() - last_dialog_seen_ < seconds;
}

// The block is found in picture coordinates, so the area's origin is added to get a screen point:
// with an area starting at (300, 352), a centre of (60, 20) becomes (360, 372). x and y are
// written only on success, detail in each case.
bool ReloginGuard::ScanBlueButton(const RECT& dialog, int* x, int* y, std::wstring* detail) {
    const ScreenRect area = ReloginScanArea(dialog.left, dialog.top, dialog.right, dialog.bottom);
    std::wstring error;
    const Bitmap picture = seam_.capture(area, &error);
    if (!picture.IsValid()) {
        *detail = L"蓝色按钮扫描截图失败：" + error;
        return false;
    }
    int cx = 0, cy = 0, cells = 0, w = 0, h = 0;
    const bool found = FindBlueButton(picture, &cx, &cy, &cells, &w, &h);
    *detail = FormatW(L"蓝色块 cells=%d 尺寸=%dx%d 位图内中心=(%d,%d)", cells, w, h, cx, cy);
    if (!found) return false;
    *x = area.x + cx;
    *y = area.y + cy;
    return true;
}

bool ReloginGuard::LocateButton(const RECT& dialog, int* x, int* y, std::wstring* method, std::wstring* detail) {
    int px = 0, py = 0;
    std::wstring scan_detail;
    std::wstring how = kMethodBlue;
    // A failed scan is not an error: the configured ratio supplies the point instead, and the
    // scan's reason stays in the detail ahead of the note about the fallback.
    if (!ScanBlueButton(dialog, &px, &py, &scan_detail)) {
        ReloginRatioPoint(dialog.left, dialog.top, dialog.right, dialog.bottom, settings_.button_fx,
                          settings_.button_fy, &px, &py);
        how = kMethodRatio;
        scan_detail += L"；未找到合格蓝色块，改用配置比例";
    }
    if (x) *x = px;
    if (y) *y = py;
    if (method) *method = how;
    if (detail) *detail = scan_detail;
    return true;
}

bool ReloginGuard::BringForwardAndClick(HWND dialog, int x, int y) {
    bool clicked = false;
    // Raising the window and clicking share one input section, so that other input made under the
    // same lock cannot come between them. The callback captures locals by reference and must have
    // run by the time with_input returns.
    seam_.with_input([&] {
        seam_.bring_to_front(dialog);
        clicked = seam_.click_at(x, y);
    });
    return clicked;
}

// Gone means that the class lookup no longer yields an acceptable window, so a dialog that was
// minimised counts too. The seam is told only in that case.
bool ReloginGuard::DialogGoneAfter(int verify_ms, const std::wstring& window_class) {
    seam_.sleep(verify_ms);
    const bool gone = !FindDialogOfClass(window_class).found;
    if (gone) seam_.clicked_window_gone();
    return gone;
}

// Steps run from cheap to intrusive: find the dialog, decide, test the privilege, locate, click.
// An early return leaves clicked false and explains itself in message, except when there is no
// dialog, where message stays empty.
ReloginResult ReloginGuard::Check(bool allow_click) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    ReloginResult result;
    const ReloginDialog dialog = FindDialog();
    if (!dialog.found) {
        // Ticks without a dialog matter too, since they are what lets an old round of clicks
        // expire.
        NoteNoReloginDialog(&counters_, seam_.now());
        return result;
    }
    result.dialog_found = true;
    const double now = seam_.now();
    // This may change the counters even when allow_click is false: a read-only tick can end a
    // pause or trip the breaker.
    const ReloginDecision decision = DecideReloginClick(settings_, &counters_, now);
    if (decision.pause_ended) Log(L"info", L"自动重连熔断结束，恢复检测");
    // tripped is set only on the tick that starts the pause; later ticks get kPaused alone, so the
    // warning appears once per pause.
    if (decision.tripped) {
        Log(L"warn", FormatW(L"登录失效弹窗已连续出现 %d 次，自动重连暂停 %.0f 秒；请检查是否在其他 "
                             L"Windows/Mac 客户端或网页版登录了客服账号",
                             counters_.round_clicks, settings_.pause_sec));
    }
    switch (decision.verdict) {
        case ReloginVerdict::kThrottled:
            result.message = L"检测到登录失效弹窗，节流等待中（距上次点击 " +
                             FormatFixed(now - counters_.last_click_time, 1) + L" 秒）";
            return result;
        case ReloginVerdict::kPaused:
            result.paused = true;
            result.message = FormatW(L"登录失效弹窗仍在，自动重连暂停中（%.0f 秒后恢复）",
                                     std::max(0.0, counters_.paused_until - now));
            return result;
        case ReloginVerdict::kDisabled:
            result.disabled = true;
            result.message = L"检测到登录失效弹窗，但自动重连已在配置中关闭（relogin.enabled=false）";
            return result;
        case ReloginVerdict::kClick:
            break;
    }
    // Tested after the verdict, so a read-only check still reports throttling, a pause or the
    // disabled switch in preference to this text.
    if (!allow_click) {
        result.message = L"检测到登录失效弹窗（只读检查，未点击）";
        return result;
    }
    std::wstring privilege;
    // A refusal returns before the click is counted, so missing privilege uses up no attempts and
    // cannot trip the breaker.
    if (!seam_.check_input_privilege(dialog.hwnd, &privilege)) {
        result.message = L"检测到登录失效弹窗，但权限不足未点击：" + privilege;
        // Zero or less means that no warning was logged yet. The result carries the message on
        // each tick; only the log entry is limited.
        if (last_privilege_warning_ <= 0 || now - last_privilege_warning_ >= kPrivilegeWarningSeconds) {
            last_privilege_warning_ = now;
            Log(L"warn", result.message);
        }
        return result;
    }
    int x = 0, y = 0;
    std::wstring method;
    LocateButton(dialog.rect, &x, &y, &method, nullptr);
    // Counted before the lock is released, so a Check on another thread during the click and wait
    // already sees the new click time and is throttled. A click that then fails still uses up an
    // attempt.
    CountReloginClick(&counters_, now);
    result.attempt = counters_.round_clicks;
    const std::wstring window_class = settings_.window_class;
    const int verify_ms = settings_.verify_ms;

    // unlock gives up one level of the recursive mutex. A caller that holds Mutex() around Check
    // would keep it locked through the click and the whole wait.
    lock.unlock();
    const bool clicked = BringForwardAndClick(dialog.hwnd, x, y);
    // The && skips the wait when nothing was clicked.
    const bool hidden = clicked && DialogGoneAfter(verify_ms, window_class);
    lock.lock();

    if (!clicked) {
        result.message = L"登录失效弹窗点击失败（光标无法定位或被占用），未执行重连";
        Log(L"warn", result.message);
        return result;
    }
    result.clicked = true;
    result.click_x = x;
    result.click_y = y;
    result.method = method;
    result.hidden_after = hidden;
    result.message = FormatW(L"检测到「客服账号登录状态失效提醒」→ 自动点击「立即重连」@(%d,%d)（%s，第 %d/%d 次）→ %s",
                             x, y, method.c_str(), counters_.round_clicks, settings_.max_attempts, HiddenText(hidden));
    Log(L"warn", L"账号掉线：" + result.message);
    if (hidden) Log(L"info", L"重连点击后弹窗已隐藏，等待工作台账号恢复");
    return result;
}

// DecideReloginClick is not consulted here, which is how the switch, pause and throttle are
// bypassed; the privilege test still applies.
ReloginResult ReloginGuard::ManualReconnect() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    ReloginResult result;
    const ReloginDialog dialog = FindDialog();
    if (!dialog.found) {
        result.message = L"当前没有登录失效弹窗，无需重连";
        return result;
    }
    result.dialog_found = true;
    std::wstring privilege;
    if (!seam_.check_input_privilege(dialog.hwnd, &privilege)) {
        result.message = L"权限不足，无法点击：" + privilege;
        return result;
    }
    int x = 0, y = 0;
    std::wstring method;
    LocateButton(dialog.rect, &x, &y, &method, nullptr);
    const std::wstring window_class = settings_.window_class;
    const int verify_ms = settings_.verify_ms;

    lock.unlock();
    // A failed click returns with the lock released and is not counted, unlike in Check.
    if (!BringForwardAndClick(dialog.hwnd, x, y)) {
        result.message = L"点击失败（光标无法定位或被占用）";
        return result;
    }
    // The lock is retaken briefly so that the click is counted before the wait starts. The new
    // click time throttles the automatic ticks, and the raised round count can bring the breaker
    // closer.
    lock.lock();
    CountReloginClick(&counters_, seam_.now());
    result.attempt = counters_.round_clicks;
    lock.unlock();

    const bool hidden = DialogGoneAfter(verify_ms, window_class);
    lock.lock();
    result.clicked = true;
    result.click_x = x;
    result.click_y = y;
    result.method = method;
    result.hidden_after = hidden;
    result.message = FormatW(L"已手动点击「立即重连」@(%d,%d)（%s）→ %s", x, y, method.c_str(), HiddenText(hidden));
    Log(L"info", result.message);
    return result;
}

// The switch is tested first, so a disabled guard reads as off even during a pause. A pause that
// has run out no longer shows, although paused_until is cleared only by the next decision.
std::wstring ReloginGuard::StatusText() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const double now = seam_.now();
    if (!settings_.enabled) return L"掉线自动重连：已关闭";
    if (now < counters_.paused_until)
        return FormatW(L"掉线自动重连：暂停中（%.0f 秒后恢复）", counters_.paused_until - now);
    if (counters_.total_clicks > 0)
        return FormatW(L"掉线自动重连：已点 %d 次 / 本轮 %d 次", counters_.total_clicks, counters_.round_clicks);
    return L"掉线自动重连：待机（已开启）";
}

}  // namespace lmj
