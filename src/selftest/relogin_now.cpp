/*
 * Performs one manual reconnect through an engine and records what was found, where it clicked and
 * what followed. Elevation is tested first, so an ordinary process leaves only an explanation in
 * the report file and starts no engine.
 */
#include "selftest/relogin_now.h"

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

std::wstring YesNo(bool v) { return v ? L"是" : L"否"; }

}  // namespace

int RunReloginNow() { return RunReloginNow(GetExeDir(), EngineOptions()); }

int RunReloginNow(const std::wstring& base_dir, const EngineOptions& options) {
    if (!IsProcessElevated()) {
        WriteSelfTestReport(base_dir, L"relogin_now.txt",
                            L"失败：当前不是管理员，工作台是 HIGH 完整性，普通进程点击会被 UIPI 拦截。\n"
                            L"请以管理员身份运行本程序（程序会自动请求提权）。\n");
        return kSelfTestFailed;
    }
    // Declared outside the block because the exit code is taken from it after the engine is gone.
    ReloginResult r;
    std::wstring report;
    {
        Engine engine(options);
        r = engine.ReconnectNow();
        report += L"管理员=" + YesNo(IsProcessElevated()) + L"\n";
        report += L"检测到弹窗=" + YesNo(r.dialog_found) + L"\n";
        report += L"已点击=" + YesNo(r.clicked) + L"\n";
        report += FormatW(L"点击坐标=(%d,%d)\n", r.click_x, r.click_y);
        report += L"定位方式=" + r.method + L"\n";
        report += L"点击后弹窗隐藏=" + YesNo(r.hidden_after) + L"\n";
        report += L"说明=" + r.message + L"\n";
        WriteSelfTestReport(base_dir, L"relogin_now.txt", report);
        LogInfo(L"手动重连结束，详见 logs\\relogin_now.txt");
    }
    // Only the click decides: a dialog still visible afterwards is reported but returns 0 all the
    // same.
    return r.clicked ? 0 : 3;
}

}  // namespace lmj
