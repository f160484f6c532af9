/*
 * Runs the prompt recognisers and the button finder over fixed texts and one made-up OCR layout,
 * and records each comparison in a SelfTestReport. The functions come in through fns, so the same
 * checks can run against substitutes.
 */
#include "selftest/service_prompt_selftest.h"

#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

struct TextCase {
    const wchar_t* name;
    const wchar_t* input;
    bool expected;
};

// The rows demand risk wording and button wording together: either one alone is expected to be
// false, while spaces inserted by OCR must not matter.
const TextCase kPromptTextCases[] = {
    {L"现场真实浮层文案判定为提醒",
     L"服务态度提醒 您已向当前消费者发送过2次内容相同的消息，确认继续发送？ 继续发送 去修改", true},
    {L"OCR 插入空格仍判定", L"服务 态度提醒 内容 相同的消息 确认 继续发送 去 修改", true},
    {L"只有风险词没有按钮不判定", L"服务态度提醒", false},
    {L"只有按钮没有风险词不判定", L"去修改 继续发送", false},
    {L"买家说「去修改地址」不判定", L"买家申请修改为新地址，麻烦去修改一下", false},
    {L"空文本不判定", L"", false},
};

// A look-alike misreading passes as the button, but a longer sentence containing the same words
// does not.
const TextCase kButtonTextCases[] = {
    {L"「去修改」是按钮", L"去修改", true},
    {L"OCR 形近字「去惨改」是按钮", L"去惨改", true},
    {L"「继续发送」不是去修改按钮", L"继续发送", false},
    {L"长句不是按钮", L"请去修改一下收货地址谢谢", false},
    {L"空文本不是按钮", L"", false},
};

// The prompt as OCR reads it: title, sentence, and the two buttons on one row.
std::vector<OcrLine> PromptLayout() {
    // The edit button has to stay the last element, because the test removes it with pop_back.
    return {
        {L"服务态度提醒", 10, 10, 120, 20},
        {L"您已向当前消费者发送过2次内容相同的消息", 10, 40, 300, 20},
        {L"继续发送", 200, 90, 70, 22},
        {L"去修改", 290, 90, 50, 22},
    };
}

}  // namespace

int RunServicePromptSelfTest() { return RunServicePromptSelfTest(GetExeDir()); }

int RunServicePromptSelfTest(const std::wstring& base_dir, const ServicePromptFunctions& fns) {
    SelfTestReport report;
    report.text = L"==== 服务态度提醒浮层逻辑自检 ====\n";
    for (const TextCase& c : kPromptTextCases) report.Check(c.name, fns.is_service_prompt_text(c.input) == c.expected);
    for (const TextCase& c : kButtonTextCases) report.Check(c.name, fns.is_edit_button_text(c.input) == c.expected);

    std::vector<OcrLine> layout = PromptLayout();
    int x = 0, y = 0;
    std::wstring text;
    report.Check(L"定位到「去修改」按钮", fns.find_edit_button(layout, &x, &y, &text));
    // The finder returns the centre of the box: 290 + 50 / 2 = 315 across and 90 + 22 / 2 = 101
    // down.
    report.Check(L"按钮中心 x 正确", x == 315);
    report.Check(L"按钮中心 y 正确", y == 101);
    report.Check(L"按钮文字回传正确", text == L"去修改");

    // With the button gone, the remaining "继续发送" must not be taken for it.
    layout.pop_back();
    int other_x = 0, other_y = 0;
    std::wstring other_text;
    report.Check(L"没有按钮时返回 false", !fns.find_edit_button(layout, &other_x, &other_y, &other_text));

    report.AppendSummary(L"---- 合计 %d/%d ----\n");
    return FinishSelfTest(report, base_dir, L"service_prompt_test.txt",
                          L"服务态度提醒自检结束 %d/%d，详见 logs\\service_prompt_test.txt");
}

}  // namespace lmj
