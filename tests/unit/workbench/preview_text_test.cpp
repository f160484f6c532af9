#include "workbench/preview_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The start of a link to the marketplace's mobile pages, as popups show it.
const std::wstring kLinkPrefix = L"https://mobile.";

struct TextRow {
    const wchar_t* name;
    std::wstring input;
    std::wstring expected;
};

TEST(CleanPreviewText, StripsInterfaceTextAndNicknames) {
    const TextRow rows[] = {
        {L"剥出纯英文短消息 OK", L"1个账号 ． 1条待回复消息OK180秒后超时", L"OK"},
        {L"剥出 OK（已等待尾巴）", L"1个账号 ． 1条待回复消息OK已等待4分钟", L"OK"},
        {L"剥出 OK（无尾巴）", L"1个账号 ． 1条待回复消息OK", L"OK"},
        {L"剥出中文短句", L"1个账号 ． 2条待回复消息这个是什么花形已等待9分钟", L"这个是什么花形"},
        {L"剥出配方并去掉倒计时", L"1个账号 ． 1条待回复消息配方167秒后超时", L"配方"},
        {L"已是纯预览时原样返回", L"有赠品吗", L"有赠品吗"},
        {L"倒计时在最前面时不能把整条削成空后再发出去",
         L"1个账号．1条待回复消息179秒后超时能放电陶炉上用吗", L"能放电陶炉上用吗"},
        {L"倒计时后面只有链接时整条丢弃", L"1个账号．1条待回复消息179秒后超时" + kLinkPrefix, L""},
        {L"剥掉昵称掩码与昵称残字", L"晴**娃ok", L"ok"},
        {L"窗口类名整段剥成空", L"MsgStrengthenRemindDlg", L""},
        {L"掩码碎片 ET 被剥掉", L"贝才 * * * * ET不粘锅吗", L"不粘锅吗"},
        {L"掩码后昵称残字 + 英文短回复", L"晴**娃ok", L"ok"},
        {L"掩码后直接是消息时不削首字", L"晴**不粘锅吗", L"不粘锅吗"},
        {L"弹窗标题+倒计时+消息仍剥出原话", L"1个账号 ． 1条待回复消息179秒后超时不粘锅吗", L"不粘锅吗"},
        {L"转人工已等待", L"1个账号 ． 1条待回复消息转人工已等待24分钟", L"转人工"},
        {L"只有计数和倒计时", L"1个账号．1条待回复消息179秒后超时", L""},
        {L"空文本", L"", L""},
        {L"全空白", L" \u3000 ", L""},
        // A countdown at the very start stays; its leftover word goes.
        {L"开头的倒计时", L"秒后超时你好", L"秒你好"},
        // An occurrence without digits in front stops that suffix, later ones included.
        {L"没有数字的倒计时", L"好秒后超时在吗5秒后超时", L"好秒在吗5秒"},
        {L"分钟前", L"你好12分钟前", L"你好"},
        {L"以星号结尾", L"你好*", L""},
        {L"无星号时不削字母", L"ok好的", L"ok好的"},
        {L"四个字母不算昵称残字", L"晴*ABCD好的", L"ABCD好的"},
        {L"开头的符号去掉", L"：，在吗", L"在吗"},
        {L"消息末尾的数字留在原话里", L"1个账号．1条待回复消息订单尾号1806 179秒后超时", L"订单尾号1806"},
    };
    for (const auto& r : rows) EXPECT_EQ(CleanPreviewText(r.input), r.expected) << WideToUtf8(r.name);
}

TEST(StripWaitedFragments, RemovesEveryWaitingTime) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } rows[] = {
        {L"已等待3小时你好", L"你好"},
        {L"已等待5秒钟", L""},
        {L"已等待5秒", L""},
        {L"已等待天", L""},
        {L"已等待abc", L"abc"},
        {L"a已等待1分钟b已等待12秒c", L"abc"},
        {L"你好", L"你好"},
    };
    for (const auto& r : rows) {
        std::wstring t = r.input;
        StripWaitedFragments(t);
        EXPECT_EQ(t, r.expected) << WideToUtf8(r.input);
    }
}

TEST(ParseTimeoutCountdown, ReadsSecondsAndMinutes) {
    static const struct {
        const wchar_t* input;
        int expected;
    } rows[] = {
        {L"1个账号．1条待回复消息转人工180秒后超时", 180},
        {L"1个账号．1条待回复消息转人工5秒后超时", 5},
        {L"1条待回复消息3分钟后超时", 180},
        {L"1条待回复消息转人工已等待11分钟", -1},
        {L"1条待回复消息转人工", -1},
        {L"1个账号．1条待回复消息179秒后超时", 179},
        // The message's own trailing digits are not part of the countdown.
        {L"1个账号．1条待回复消息订单尾号1806 179秒后超时", 179},
        {L"秒后超时", -1},
        {L"还有秒后超时", -1},
        {L"100001秒后超时", -1},
        {L"100000秒后超时", 100000},
        {L"还有2小时后超时", -1},
        {L"1 7 9 秒后超时", 179},  // the cleaner joins the split digits first
    };
    for (const auto& r : rows) EXPECT_EQ(ParseTimeoutCountdown(r.input), r.expected) << WideToUtf8(r.input);
}

TEST(PreviewFromText, GivesOnlyTrustedPreviews) {
    const TextRow rows[] = {
        {L"界面文字标题行不是可信买家原话", L"1个账号 ． 1条待回复消息", L""},
        {L"全文剥出买家原话孔多深", L"1个账号 ． 1条待回复消息孔多深179秒后超时", L"孔多深"},
        {L"全文剥出买家原话适合多少规格的面包片", L"1个账号 ． 1条待回复消息适合多少规格的面包片179秒后超时",
         L"适合多少规格的面包片"},
        {L"只有倒计时", L"179秒后超时", L""},
        {L"纯数字", L"180", L""},
        {L"超过 30 字", std::wstring(31, L'好'), L""},
        {L"正好 30 字", std::wstring(30, L'好'), std::wstring(30, L'好')},
        {L"价格行", L"券后¥29", L""},
        {L"乱码", L"请问是亻子涂层", L""},
    };
    for (const auto& r : rows) EXPECT_EQ(PreviewFromText(r.input, true), r.expected) << WideToUtf8(r.name);
    EXPECT_EQ(PreviewFromText(L"请问是亻子涂层", false), L"请问是亻子涂层");
}

TEST(FirstUsablePreview, TakesTheFirstUsableLine) {
    EXPECT_EQ(FirstUsablePreview({L"1个账号 ． 1条待回复消息", L"晴 * * 娃", L"ok", L"179秒后超时"}), L"ok");
    EXPECT_EQ(FirstUsablePreview({L"1条待回复消息", L"MsgStrengthenRemindDlg", L"179秒后超时" + kLinkPrefix}),
              L"");
    EXPECT_EQ(FirstUsablePreview({}), L"");
    EXPECT_EQ(FirstUsablePreview({std::wstring(41, L'好'), L"在吗"}), L"在吗");
    EXPECT_EQ(FirstUsablePreview({std::wstring(40, L'好'), L"在吗"}), std::wstring(40, L'好'));
}

TEST(FindLineIndex, PicksTheLastMatchingLine) {
    static const struct {
        const wchar_t* name;
        std::vector<std::wstring> lines;
        const wchar_t* preview;
        size_t expected;
    } rows[] = {
        {L"预览命中第一条时选第一条", {L"转人工", L"00"}, L"转人工", 0},
        {L"预览命中最后一条时仍选最后一条", {L"好的", L"在吗"}, L"在吗", 1},
        {L"整段弹窗 hint 也能挑中", {L"配方", L"00"}, L"1个账号．1条待回复消息配方167秒后超时", 0},
        {L"没有匹配时保持取最后一条", {L"耒履行义务", L"00"}, L"转人工", 1},
        {L"单条消息返回 0", {L"OK"}, L"OK", 0},
        {L"空列表返回 0", {}, L"转人工", 0},
        {L"两条都命中时取最后一条", {L"在吗", L"在吗在吗", L"好"}, L"在吗", 1},
        {L"预览只剩一个字", {L"好", L"在吗"}, L"好", 1},
        {L"预览剥成空", {L"在吗", L"好的"}, L"179秒后超时", 1},
        {L"行被空白拆开", {L"在 吗", L"好的"}, L"在吗", 0},
        {L"截断的预览按开头挑中长消息", {L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"好的"}, L"这款收纳盒的尺寸是多大的可…", 0},
        {L"OCR 把省略号读成点也一样", {L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"好的"}, L"这款收纳盒的尺寸是多大的可...", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(FindLineIndex(r.lines, r.preview), r.expected) << WideToUtf8(r.name);
}

// A chat line, a preview, and whether the operation under test holds for them.
struct LinePreviewRow {
    const wchar_t* name;
    const wchar_t* line;
    const wchar_t* preview;
    bool expected;
};

TEST(PreviewReplacesLine, ReplacesOnlyDifferentMisreadLines) {
    static const LinePreviewRow rows[] = {
        {L"碎片 00 应被预览「转人工」取代", L"00", L"转人工", true},
        {L"整段弹窗 hint 也能取代碎片", L"00", L"1个账号 ． 1条待回复消息转人工已等待24分钟", true},
        {L"OK 被读成 0 时应被预览取代", L"0", L"1个账号．1条待回复消息OK179秒后超时", true},
        {L"少读后缀时交给 Reconcile 补齐，不整句替换", L"配方", L"配方可以吗", false},
        {L"文本一致时不用预览", L"转人工", L"转人工", false},
        {L"子串关系时不用预览", L"好的", L"好的呀", false},
        {L"剥完只剩倒计时不应取代", L"00", L"1个账号．1条待回复消息179秒后超时", false},
        {L"预览是 UI 噪声时不应取代", L"00", L"1条待回复消息", false},
        {L"空 hint 不应取代", L"转人工", L"", false},
        {L"大小写不同算一致", L"ok", L"OK", false},
        {L"空行", L"", L"转人工", false},
        {L"预览含工作台词", L"00", L"机器人在吗", false},
        // A long message shows in the popup only as its beginning: the whole line stays.
        {L"截断的预览不取代整行", L"这款收纳盒的尺寸是多大的可以放进衣柜吗我家衣柜比较窄", L"这款收纳盒的尺寸是多大的可…", false},
        {L"整行有错字时截断的预览也不取代", L"这款收纳盒的尺吋是多大的可以放进衣柜吗", L"这款收纳盒的尺寸是多大的可…", false},
        {L"OCR 读成三个点的截断", L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"这款收纳盒的尺寸是多大的可...", false},
        {L"弹窗整段里的截断预览", L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"1个账号 · 1条待回复消息这款收纳盒的尺寸是多大的可…", false},
        {L"句末一个句号不是截断", L"00", L"好的。", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(PreviewReplacesLine(r.line, r.preview), r.expected) << WideToUtf8(r.name);
}

TEST(IsCutShortPreview, AnEllipsisOrTheBeginningOfTheLine) {
    static const LinePreviewRow rows[] = {
        {L"省略号结尾", L"", L"这款收纳盒的尺寸…", true},
        {L"竖排省略号", L"", L"这款收纳盒的尺寸⋯", true},
        {L"三个点", L"", L"这款收纳盒的尺寸...", true},
        {L"两个句号", L"", L"这款收纳盒的尺寸。。", true},
        {L"去掉标记后是整行的开头", L"这款收纳盒的尺寸是多大的", L"这款收纳盒的尺寸", true},
        {L"与整行相同不是截断", L"这款收纳盒的尺寸", L"这款收纳盒的尺寸", false},
        {L"一个句号结尾的整句", L"", L"好的。", false},
        {L"不是整行开头的预览", L"00", L"转人工", false},
        {L"空预览", L"这款收纳盒", L"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsCutShortPreview(r.line, r.preview), r.expected) << WideToUtf8(r.name);
}

}  // namespace
}  // namespace lmj
