#include "selftest/reply_selftest.h"

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

struct ReplyCase {
    const wchar_t* question;
    const wchar_t* expectation;
};

const ReplyCase kCases[] = {
    {L"什么时候发货", L"应直接交给耀林云端知识库回答"},
    {L"你们这个款式的袖口是什么材质的", L"普通问题，同样走耀林云端"},
};

// A source that shows the chain really answered: the knowledge base, the cloud, or the
// cloud's word that a person has the session. A switched-off or unconfigured cloud ("none")
// and a failed call ("error") prove nothing.
bool IsRealAnswer(const std::wstring& source) { return source == L"kb" || source == L"yorin" || source == L"human"; }

}  // namespace

int RunReplySelfTest() { return RunReplySelfTest(GetExeDir(), EngineOptions()); }

int RunReplySelfTest(const std::wstring& base_dir, const EngineOptions& options) {
    int answered = 0;
    std::wstring report;
    {
        Engine engine(options);
        Config& config = engine.config();
        report += L"配置=" + config.PathW() + L"\n";
        report += std::wstring(L"llm_enabled=") + (config.GetBool("llm_enabled", true) ? L"开" : L"关") + L"\n";
        report += std::wstring(L"yorin=") + (config.GetBool("yorin.enabled", true) ? L"开" : L"关") + L" cid=" +
                  config.GetString("yorin.channel_id", L"") + L"\n";
        report += L"---- 用例 ----\n";
        for (const ReplyCase& c : kCases) {
            const ReplyResult result = engine.AskCloud(c.question);
            report += L"\n问：" + std::wstring(c.question) + L"\n";
            report += L"\u3000预期：" + std::wstring(c.expectation) + L"\n";
            report += L"\u3000来源：" + result.source + L"\n";
            report += L"\u3000回复：" + (result.text.empty() ? std::wstring(L"（空）") : result.text) + L"\n";
            if (IsRealAnswer(result.source)) ++answered;
        }
        report +=
            L"\n说明：来源 yorin=耀林云智能客服（唯一回复通道），human=人工已接管，none=通道未启用/未配置，error=调用失败。\n";
    }
    WriteSelfTestReport(base_dir, L"reply_test.txt", report);
    LogInfo(FormatW(L"回复链路自检结束，%d/%d 有结果", answered, 2));
    return answered > 0 ? 0 : 8;
}

}  // namespace lmj
