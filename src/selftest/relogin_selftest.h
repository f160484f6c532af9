#pragma once
#include <string>

#include "workbench/bitmap.h"
#include "workbench/relogin_rules.h"

namespace lmj {

// The relogin guard's rules the self-test exercises; the real ones unless a caller swaps one.
struct ReloginRuleFunctions {
    bool (*is_blue_pixel)(uint8_t r, uint8_t g, uint8_t b) = IsBlueButtonPixel;
    bool (*looks_like_relogin_text)(const std::wstring&) = LooksLikeReloginText;
    bool (*is_dialog_rect)(int left, int top, int right, int bottom) = IsReloginDialogRect;
    void (*ratio_point)(int, int, int, int, double, double, int*, int*) = ReloginRatioPoint;
    bool (*find_blue_button)(const Bitmap&, int*, int*, int*, int*, int*) = FindBlueButton;
    ReloginDecision (*decide)(const ReloginSettings&, ReloginCounters*, double) = DecideReloginClick;
};

// The 1012 x 383 white picture of the self-test: the dialog's 129 x 45 button (#3D63E9) at
// (501,165) and a 10 x 10 dot (#466EF0) at (20,20); without them when `with_button` is false.
Bitmap ReloginSelfTestPicture(bool with_button);

// The relogin logic self-test's report: 24 cases on pixels, texts, rectangles, the ratio point,
// the blue-button finder and the click decision on a simulated clock.
std::wstring BuildReloginSelfTestReport(const ReloginRuleFunctions& fns = {});

// --relogin-selftest: writes logs\relogin_test.txt under base_dir; 0, or 9 when the report
// holds a failed case.
int RunReloginSelfTest();
int RunReloginSelfTest(const std::wstring& base_dir, const ReloginRuleFunctions& fns = {});

}  // namespace lmj
