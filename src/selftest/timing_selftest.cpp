/*
 * Calls the timing, text, identity, repeat, knowledge and verification rules with fixed inputs and
 * compares their answers with the expected ones. RunTimingSelfTest hands one SelfTestReport to the
 * groups in turn; the groups share constants but build their own stateful objects, so none relies
 * on what another left behind. Clock values are passed in as plain numbers, so nothing waits.
 * Uniform groups run tables through CheckBools or CheckTexts, the others loop over their own rows
 * or spell out a sequence.
 */
#include "selftest/timing_selftest.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/text_util.h"
#include "engine/guard.h"
#include "engine/identity.h"
#include "engine/repeat_suppressor.h"
#include "selftest/selftest_report.h"
#include "selftest/text_vectors.h"
#include "services/knowledge_base.h"
#include "services/llm_verify_gate.h"
#include "workbench/notify_text.h"
#include "workbench/preview_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

const wchar_t kTitle[] = L"==== 回复延迟 / 掉线监护 时序自检 ====\n";
const wchar_t kSummary[] = L"---- 合计 %d/%d ----\n";
const wchar_t kReportFile[] = L"timing_test.txt";
const wchar_t kLogLine[] = L"时序自检结束 %d/%d，详见 logs\\timing_test.txt";

// Links to the marketplace's mobile web site, as the workbench shows them.
std::wstring LinkPrefix() { return L"https://mobile."; }
std::wstring SiteAddress() { return LinkPrefix() + kMobileSiteWord + L".com"; }

// Every RepeatSuppressor check of the run uses these windows (one case turns both off).
constexpr double kRepeatWindow = 1800;
// Twice the general window, so a moment between the two tells them apart: 1801 seconds after a
// send an ordinary reply is free again, a hand-over notice is not.
constexpr double kHandoverWindow = 3600;

const wchar_t kBuyer[] = L"lmj_e582b270e58a";
const wchar_t kHandover[] = L"已为您转接人工客服，请稍候。";

// ---- tables of the uniform groups ----------------------------------------------------------

void CheckBools(SelfTestReport& report, const TextBoolCase* cases, size_t count, bool (*fn)(const std::wstring&)) {
    for (size_t i = 0; i < count; ++i) report.Check(cases[i].name, fn(cases[i].input) == cases[i].expected);
}

void CheckTexts(SelfTestReport& report, const TextTextCase* cases, size_t count,
                std::wstring (*fn)(const std::wstring&)) {
    // fn returns a std::wstring, so this compares characters and not the pointers held in the
    // table.
    for (size_t i = 0; i < count; ++i) report.Check(cases[i].name, fn(cases[i].input) == cases[i].expected);
}

// Takes the table by reference, so its length comes from the type and follows when rows are added
// or removed.
template <size_t N>
void CheckBools(SelfTestReport& report, const TextBoolCase (&cases)[N], bool (*fn)(const std::wstring&)) {
    CheckBools(report, cases, N, fn);
}

template <size_t N>
void CheckTexts(SelfTestReport& report, const TextTextCase (&cases)[N], std::wstring (*fn)(const std::wstring&)) {
    CheckTexts(report, cases, N, fn);
}

// Group 1: the wait before a conversation is read.
void ReplyDelay(SelfTestReport& report, const TimingSelfTestFunctions& fns) {
    struct Case {
        const wchar_t* name;
        double seconds;
        int min_ms;
        int expected;
    };
    // The answer is the larger of the configured delay and min_ms, with the delay held between 0
    // and 30 seconds. So 3.0 s beats 1200 ms and gives 3000, 1.5 s loses to 5000 ms, and 999 s
    // gives 30000.
    static const Case kCases[] = {
        {L"默认 3 秒 + settle 1.2 秒 => 3000ms", 3.0, 1200, 3000},
        {L"关闭延迟时回落到 settle 1200ms", 0.0, 1200, 1200},
        {L"负数配置不会变成负等待", -5.0, 1200, 1200},
        {L"settle 更大时取较大者", 1.5, 5000, 5000},
        {L"配置写错 999 秒被夹到 30 秒上限", 999.0, 0, 30000},
    };
    for (const Case& c : kCases) report.Check(c.name, fns.clamp_settle_ms(c.seconds, c.min_ms) == c.expected);
}

// Group 2: the relogin watch's schedule, whether or not the engine runs.
void ReloginSchedule(SelfTestReport& report) {
    struct Case {
        const wchar_t* name;
        bool enabled;
        bool engine_running;
        double now, last, interval;
        bool expected;
    };
    // A check is due once now - last reaches the interval: 110 - 100 = 10 is enough for 3.0, 101 -
    // 100 = 1 is not. The second and third rows differ in engine_running alone and expect the same
    // answer. An interval of 0 means not due, rather than due at each call.
    static const Case kCases[] = {
        {L"首次监护立即执行", true, false, 100, 0, 3.0, true},
        {L"引擎停止时监护照样执行", true, false, 110, 100, 3.0, true},
        {L"引擎运行时监护照样执行", true, true, 110, 100, 3.0, true},
        {L"间隔未到不重复执行", true, false, 101, 100, 3.0, false},
        {L"开关关闭时不执行", false, false, 110, 100, 3.0, false},
        {L"间隔配置非法时不执行", true, false, 110, 100, 0.0, false},
    };
    for (const Case& c : kCases)
        report.Check(c.name, IsCheckDue(c.enabled, c.engine_running, c.now, c.last, c.interval) == c.expected);
}

// Group 3: only a manual pause is lifted by a start.
void ManualPause(SelfTestReport& report) {
    struct Case {
        const wchar_t* name;
        bool paused;
        const wchar_t* reason;
        bool expected;
    };
    // A note after the manual wording must not change the answer, while pauses set by a keyword or
    // by the sending rate have to survive a start.
    static const Case kCases[] = {
        {L"未暂停时不需要解除", false, L"", false},
        {L"手动暂停 → 启动时自动解除", true, L"手动暂停", true},
        {L"手动暂停（带说明）也解除", true, L"手动暂停：临时有事", true},
        {L"关键词熔断不由启动解除", true, L"命中「退款」", false},
        {L"频率熔断不由启动解除", true, L"每分钟超过上限", false},
    };
    for (const Case& c : kCases) report.Check(c.name, IsManualPause(c.paused, c.reason) == c.expected);
}

// Group 4: the dedupe key of a pending-list line.
void HintKeys(SelfTestReport& report) {
    // Comparing the equality itself with c.equal lets one table hold pairs that must merge and
    // pairs that must stay apart. A wait of 9 minutes and one of 10 merge; two different questions
    // do not.
    for (const TextPairCase& c : kHintKeyPairs)
        report.Check(c.name, (CanonicalHintKey(c.a) == CanonicalHintKey(c.b)) == c.equal);
    report.Check(L"空预览返回空键", CanonicalHintKey(L"").empty());
}

// Group 5: the buyer text out of a pending-list line.
void PendingLineText(SelfTestReport& report) { CheckTexts(report, kPendingLineTexts, CleanPreviewText); }

// Group 6: the workbench's noise words.
void NoiseWords(SelfTestReport& report) {
    report.Check(L"窗口类名不是买家消息", IsWorkbenchUiNoise(L"MsgStrengthenRemindDlg"));
    report.Check(L"链接不是买家消息", IsWorkbenchUiNoise(LinkPrefix()));
    CheckBools(report, kNoiseWords, IsWorkbenchUiNoise);
}

// Group 7: preview cleaning at its edges.
void PreviewEdges(SelfTestReport& report) { CheckTexts(report, kPreviewEdges, CleanPreviewText); }

// Group 8: buyer questions that name shop words.
void ShopWordQuestions(SelfTestReport& report) { CheckBools(report, kShopWordQuestions, IsUsablePreviewText); }

// Group 9: the first usable line of a popup.
void FirstPopupLine(SelfTestReport& report) {
    // The title and the masked nickname come before the buyer's text and the countdown after it,
    // so the scan has to pass over the first two and stop at "ok".
    report.Check(L"逐行预览跳过标题/昵称/倒计时拿到原话",
                 FirstUsablePreview({L"1个账号 ． 1条待回复消息", L"晴 * * 娃", L"ok", L"179秒后超时"}) == L"ok");
    // The last line joins a countdown and a link, so removing just one of them would still leave a
    // false preview.
    report.Check(
        L"逐行预览全是噪声时返回空",
        FirstUsablePreview({L"1条待回复消息", L"MsgStrengthenRemindDlg", L"179秒后超时" + LinkPrefix()}).empty());
}

// PreviewFromText takes a second argument, which CheckTexts cannot pass; this wrapper fixes it to
// true, the trusted mode.
std::wstring TrustedPreview(const std::wstring& text) { return PreviewFromText(text, true); }

// Group 10: a trusted preview out of a whole popup text.
void TrustedPreviews(SelfTestReport& report) { CheckTexts(report, kTrustedPreviews, TrustedPreview); }

// Group 11: seller phrases kept away from the cloud.
void SellerPhrases(SelfTestReport& report) { CheckBools(report, kSellerPhrases, IsWorkbenchUiLine); }

// Group 12: what counts as a usable preview.
void UsablePreviews(SelfTestReport& report) { CheckBools(report, kUsablePreviews, IsUsablePreviewText); }

// Group 13: when the popup preview takes the place of the OCR line.
void PreviewReplacement(SelfTestReport& report) {
    // The preview wins over a fragment such as "00" that has nothing in common with it. If the
    // line is part of the preview, as "配方" is of "配方可以吗", the line stays.
    for (const LinePreviewCase& c : kPreviewReplacements)
        report.Check(c.name, PreviewReplacesLine(c.line, c.preview) == c.expected);
}

// Group 14: the countdown of a pending-list line.
void Countdowns(SelfTestReport& report) {
    // Results are in seconds, so 3 minutes gives 180. No countdown is -1, which keeps it apart
    // from one that has run down to 0.
    for (const TextIntCase& c : kCountdowns) report.Check(c.name, ParseTimeoutCountdown(c.input) == c.expected);
}

// Group 15: the chat line the preview points to.
void PreviewLineIndex(SelfTestReport& report) {
    // Without a match the answer is the last index, 1 for two lines. An empty list gives 0 too, so
    // a caller must rule that out before using the index.
    for (const LinesIndexCase& c : kPreviewLineIndexes)
        report.Check(c.name, FindLineIndex(c.lines, c.preview) == c.expected);
}

// Group 16: the distance of two visual hashes.
void HashDistance(SelfTestReport& report) {
    report.Check(L"相同 hash 距离为 0", VisualHashDistance(L"0000000000000000", L"0000000000000000") == 0);
    // Each hex digit holds four bits, so 0 against f in one place is a distance of 4.
    report.Check(L"4 bit 差异距离正确", VisualHashDistance(L"0000000000000000", L"000000000000000f") == 4);
    // A malformed hash gives a negative number. Code that looks for small distances has to exclude
    // it, or it would pass as a close match.
    report.Check(L"非法 hash 返回 -1", VisualHashDistance(L"xyz", L"0000000000000000") < 0);
}

// Group 17: the buyer's identity and display label.
void BuyerIdentity(SelfTestReport& report) {
    const std::wstring shop = L"棠溪家居生活专营店";
    const std::wstring shop_hash = L"1111111111111111";
    const std::wstring buyer_hash = L"0000000000000000";
    // The base snapshot. Against it, b changes only the recognised texts, c moves the buyer hash
    // by 4 bits, d by all 64, and e keeps the buyer hash but changes the shop hash.
    const IdentitySnapshot a{shop, L"", shop_hash, buyer_hash};
    const IdentitySnapshot b{L"棠溪家居生氵舌专营店", L"胡***", shop_hash, buyer_hash};
    const IdentitySnapshot c{shop, L"", shop_hash, L"000000000000000f"};
    const IdentitySnapshot d{shop, L"", shop_hash, L"ffffffffffffffff"};
    const IdentitySnapshot e{shop, L"", L"ffffffffffffffff", buyer_hash};

    // Shop name and nickname differ here while both hashes agree, so the key must not depend on
    // recognised text.
    report.Check(L"OCR 错字/昵称变化不影响身份键", MakeSessionKey(b) == MakeSessionKey(a));
    report.Check(L"同一身份键生成同一 visitor_id",
                 MakeVisitorId(L"lmj", MakeSessionKey(b)) == MakeVisitorId(L"lmj", MakeSessionKey(a)));
    // The limit is 8 bits: c is 4 away and still the same buyer, d is 64 away and is not.
    report.Check(L"轻微画面变化仍是同一买家", SameVisualHash(a, c, 8));
    report.Check(L"不同买家不合并会话", !SameVisualHash(a, d, 8));
    report.Check(L"不同买家 visitor_id 不同",
                 MakeVisitorId(L"lmj", MakeSessionKey(d)) != MakeVisitorId(L"lmj", MakeSessionKey(a)));
    // The buyer hashes are equal, but 1 against f differs in 3 bits per digit, 48 over the whole
    // shop hash. Both hashes have to be close for a match.
    report.Check(L"不同店铺不合并且不串会话", !SameVisualHash(a, e, 8));
    const std::wstring label = SessionDisplayLabel(a, L"lmj_1d217d007bd5", L"有赠品吗");
    report.Check(L"显示名带店铺名", ContainsText(label, L"棠溪家居"));
    // The short code is the last six characters of the visitor id passed in above.
    report.Check(L"显示名带稳定短码", ContainsText(label, L"007bd5"));
    report.Check(L"显示名不超过服务端 32 字上限", label.size() <= 32);
}

// Group 18: empty popup clicks before the pending list takes over.
void EmptyClicks(SelfTestReport& report) {
    struct Case {
        const wchar_t* name;
        int count, limit;
        bool expected;
    };
    // A limit of 0 is read as 3, so with it a count of 3 switches and a count of 2 does not.
    static const Case kCases[] = {
        {L"空点 1 次不换策略", 1, 3, false},       {L"空点 2 次不换策略", 2, 3, false},
        {L"空点 3 次换策略", 3, 3, true},          {L"空点更多仍换策略", 9, 3, true},
        {L"阈值为 0 时按默认 3 次算", 3, 0, true}, {L"阈值为 0 时 2 次不换", 2, 0, false},
    };
    for (const Case& c : kCases) report.Check(c.name, ReachedMaxAttempts(c.count, c.limit) == c.expected);
}

// Group 19: shop-panel text.
void ShopPanelText(SelfTestReport& report) { CheckBools(report, kShopPanelTexts, IsShopUiText); }

// Group 20: the grace before the workbench counts as gone.
void WorkbenchGrace(SelfTestReport& report) {
    struct Case {
        const wchar_t* name;
        double gone, grace;
        bool expected;
    };
    // The limit is inclusive: 8 seconds gone with a grace of 8 counts as gone. A negative elapsed
    // time never does, and a negative grace acts as 0, so 1 against -5 is true.
    static const Case kCases[] = {
        {L"宽限期内不算退出", 5, 8, false},      {L"刚消失 0 秒不算退出", 0, 8, false},
        {L"超过宽限期算退出", 9, 8, true},       {L"恰好等于宽限期算退出", 8, 8, true},
        {L"负数时间不算退出", -1, 8, false},     {L"宽限期为 0 时立刻算退出", 0, 0, true},
        {L"宽限期为负时按 0 处理", 1, -5, true},
    };
    for (const Case& c : kCases) report.Check(c.name, IsNonNegativeAtLeast(c.gone, c.grace) == c.expected);
}

// Group 21: someone already answered the buyer.
void AlreadyAnswered(SelfTestReport& report) {
    // In these rows side 0 is the buyer, 1 the seller and 2 a system line.
    const std::vector<ChatBlock> answered = {MakeChatBubble(0, L"在吗"), MakeChatBubble(1, L"亲，在的哦")};
    const std::vector<ChatBlock> alone = {MakeChatBubble(0, L"在吗")};
    const std::vector<ChatBlock> asked_again = {MakeChatBubble(0, L"在吗"), MakeChatBubble(1, L"亲，在的哦"),
                                                MakeChatBubble(0, L"这个怎么用")};
    const std::vector<ChatBlock> system_only = {MakeChatBubble(2, L"系统提示")};
    report.Check(L"他人已回复 → 判定为已回复", HasSellerReplyAfter(answered, L"在吗"));
    report.Check(L"无人回复 → 判定为未回复", !HasSellerReplyAfter(alone, L"在吗"));
    // The answer belongs to the message named, not to the chat as a whole: in the same three
    // bubbles nothing follows "这个怎么用", while the seller's line follows "在吗".
    report.Check(L"最后一条买家消息之后无回复 → 未回复", !HasSellerReplyAfter(asked_again, L"这个怎么用"));
    report.Check(L"最后一条买家消息之后有回复 → 已回复", HasSellerReplyAfter(asked_again, L"在吗"));
    report.Check(L"空买家消息不判定", !HasSellerReplyAfter(alone, L""));
    // A message that cannot be found counts as unanswered.
    report.Check(L"找不到对应买家消息 → 未回复", !HasSellerReplyAfter(system_only, L"在吗"));
}

// Group 22: the reply key and hand-over notices.
void ReplyKeysAndHandovers(SelfTestReport& report) {
    // The two sides differ in a leading space, in a space against a comma and in the closing mark;
    // the keys must still be equal.
    report.Check(L"回复归一化：标点/空格/大小写不影响",
                 ReplyKey(L" 已为您转接人工客服 请稍候! ") == ReplyKey(L"已为您转接人工客服，请稍候。"));
    report.Check(L"回复归一化：纯标点串归一为空", ReplyKey(L"，。！ 、").empty());
    CheckBools(report, kHandoverNotices, IsHandoverNotice);
}

// Fixes both windows, so the cases below vary just the buyer, the reply and the clock.
bool Suppressed(RepeatSuppressor& s, const std::wstring& buyer, const std::wstring& reply, double now) {
    return s.Check(buyer, reply, now, kRepeatWindow, kHandoverWindow);
}

// Group 23: repeat suppression.
void RepeatSuppression(SelfTestReport& report) {
    const std::wstring h = kHandover;
    const std::wstring stock = L"亲，这款有货的";

    RepeatSuppressor s1;
    report.Check(L"首次发送不抑制", !Suppressed(s1, kBuyer, h, 1000));
    // Check records nothing by itself; from here on suppression rests on this entry, made at 1000.
    s1.Remember(kBuyer, h, 1000);
    report.Check(L"同一买家同一句第二次被抑制", Suppressed(s1, kBuyer, h, 1001));
    report.Check(L"标点变体也算同一句", Suppressed(s1, kBuyer, L"已为您转接人工客服 请稍候!", 1002));
    report.Check(L"不同买家同句不抑制", !Suppressed(s1, L"lmj_other", h, 1003));
    report.Check(L"同一买家不同答复不抑制", !Suppressed(s1, kBuyer, stock, 1004));
    s1.Remember(kBuyer, stock, 1000);
    // 2801 - 1000 = 1801, one second past the 1800 window.
    report.Check(L"超出抑制窗口可再发", !Suppressed(s1, kBuyer, stock, 2801));
    // The same 1801 seconds are still inside the 3600 hand-over window; at 4601 the age is 3601
    // and the notice may go out again.
    report.Check(L"转人工通知在 handover 窗口内仍只发一次", Suppressed(s1, kBuyer, h, 2801));
    report.Check(L"超出 handover 窗口后转人工通知可再发", !Suppressed(s1, kBuyer, h, 4601));

    RepeatSuppressor s2;
    s2.Remember(kBuyer, h, 2000);
    // The wording differs from the remembered one, so matching the reply text alone would let it
    // through. Hand-over notices are held back per buyer as a kind.
    report.Check(L"转人工文案换措辞仍被拦", Suppressed(s2, kBuyer, L"正在为您转接人工客服", 2001));
    report.Check(L"非转人工答复不受 handover 通道影响", !Suppressed(s2, kBuyer, stock, 2002));
    // Zero for both windows switches suppression off, even three seconds after the same text was
    // remembered.
    report.Check(L"关闭抑制窗口后不再拦", !s2.Check(kBuyer, h, 2003, 0, 0));

    RepeatSuppressor s3;
    // Nothing was remembered, so nothing is blocked. Code that sends should call Remember after a
    // successful send, or a failed one would block its own retry.
    report.Check(L"上次发送失败未登记时不占坑", !Suppressed(s3, kBuyer, h, 3000));
    s3.Remember(kBuyer, h, 3000);
    s3.Clear();
    report.Check(L"清空后去重表为空", s3.Size() == 0);
    report.Check(L"无访客标识时不拦（避免误合并不同买家）", !Suppressed(s3, L"", h, 3001));
}

// Group 24: interface lines kept away from the cloud.
void InterfaceLines(SelfTestReport& report) { CheckBools(report, kInterfaceLines, IsWorkbenchUiLine); }

// Group 25: masked nicknames in popup lines.
void MaskedNicknames(SelfTestReport& report) { CheckTexts(report, kMaskedNicknames, CleanPreviewText); }

// The knowledge entries of groups 26 and 27 (id, phrasings a line, answer, no category).
const KnowledgeEntry kK1{1, L"如何办理退款\n退款流程\n怎么退款", L"在订单详情页点「申请退款」即可。", L""};
const KnowledgeEntry kK2{2, L"这个不粘锅吗", L"是不粘锅材质，可以放心用。", L""};
// A one-character phrasing that also occurs in "货到付款吗"; it is here to prove that such a phrasing
// does not match as a substring.
const KnowledgeEntry kK3{3, L"货", L"有货", L""};
const KnowledgeEntry kK4{4, L"有涂层吗？\n涂层\n不粘锅", L"本产品有不沾涂层。", L""};
const KnowledgeEntry kK5{5, L"什么材质\n材质", L"材质见商品详情页。", L""};

bool Hits(const std::wstring& query, const std::vector<KnowledgeEntry>& entries) {
    return MatchKnowledge(query, entries).hit;
}

// Tells the entry by its answer, so the entries in one list need different answers for this to
// prove anything.
bool HitsWith(const std::wstring& query, const std::vector<KnowledgeEntry>& entries, const KnowledgeEntry& with) {
    const KbMatch m = MatchKnowledge(query, entries);
    return m.hit && m.answer == with.answer;
}

// Group 26: the local knowledge match.
void LocalKnowledge(SelfTestReport& report) {
    const std::vector<KnowledgeEntry> l = {kK1, kK2};
    const std::vector<KnowledgeEntry> l3 = {kK3};
    const std::vector<KnowledgeEntry> l45 = {kK4, kK5};

    report.Check(L"v1.2.31 归一化去空白标点并小写", NormalizeForMatch(L" 在 吗？OK ") == L"在吗ok");
    report.Check(L"知识库：多问法完全一致命中", Hits(L"退款流程", l));
    // Here the query lies inside a phrasing, "退款" in "退款流程"; the next check goes the other way,
    // with the phrasing inside a longer query.
    report.Check(L"知识库：买家短问是问法子串命中", Hits(L"退款", l));
    report.Check(L"知识库：长问法是买家问题子串命中", Hits(L"请问这个不粘锅吗", l));
    report.Check(L"知识库：命中返回对应答案", HitsWith(L"怎么退款", l, kK1));
    report.Check(L"知识库：第二条问法命中取第二条答案", HitsWith(L"这个不粘锅吗", l, kK2));
    report.Check(L"知识库：带问号/大小写容错", !Hits(L"OK？", l) && NormalizeForMatch(L"OK？") == L"ok");
    report.Check(L"知识库：语义相近但词面不精准不命中", !Hits(L"这个花形好看吗", l));
    // "退" occurs in kK1's phrasings, yet a single character is too little to match on.
    report.Check(L"知识库：空/单字问题不命中", !Hits(L"", l) && !Hits(L"退", l));
    report.Check(L"知识库：空条目集不命中", !Hits(L"退款", {}));
    report.Check(L"知识库：单字问法不做子串命中（防误答）", !Hits(L"货到付款吗", l3));
    report.Check(L"v1.2.38 短核心词命中「有没有X」句式", Hits(L"有没有涂层", l45) && Hits(L"有没有材质介绍", l45));
    report.Check(L"v1.2.38 命中返回对应标准答案",
                 HitsWith(L"有没有涂层", l45, kK4) && HitsWith(L"有没有材质介绍", l45, kK5));
    // OCR has split 什 into 亻 and 十; the match has to join them again before "什么材质" can be found.
    report.Check(L"v1.2.38 OCR 拆字还原后命中", Hits(L"是亻十么材质？", l45));
    report.Check(L"v1.2.38 长句/单字护栏不回归",
                 !Hits(L"请处理消费者服务工单并核对订单信息", l45) && !Hits(L"货到付款吗", l3));
}

// Group 27: the cloud knowledge parsers and the in-memory store.
void CloudKnowledge(SelfTestReport& report) {
    const KnowledgePage page = ParseKnowledgeListResponse(
        "{\"ok\":true,\"total\":2,\"items\":[{\"id\":1,\"question\":\"如何退款\",\"answer\":\"点申请退款\","
        "\"category\":\"售后\"},{\"id\":2,\"question\":\"在吗\",\"answer\":\"\",\"category\":\"\"}]}");
    // The second item has an empty answer and is dropped, while total keeps the server's figure of
    // 2. The two numbers may differ in a good response.
    report.Check(L"知识库：列表解析成功并取到 total", page.ok && page.total == 2 && page.entries.size() == 1);
    // The emptiness test comes first, so a failed parse is reported as a failed check instead of
    // indexing an empty vector.
    report.Check(L"知识库：列表跳过空答案条目",
                 !page.entries.empty() && page.entries[0].answer == L"点申请退款" && page.entries[0].id == 1);
    // A refusal, broken JSON and missing items all clear ok, which lets a caller tell a failed
    // fetch from an empty list and keep what it has.
    report.Check(L"知识库：ok=false 整轮放弃", !ParseKnowledgeListResponse("{\"ok\":false,\"items\":[]}").ok);
    report.Check(L"知识库：坏 JSON 整轮放弃", !ParseKnowledgeListResponse("{oops").ok);
    report.Check(L"知识库：缺 items 整轮放弃", !ParseKnowledgeListResponse("{\"ok\":true}").ok);

    const KbMatch hit =
        ParseKnowledgeSearchResponse("{\"ok\":true,\"hit\":true,\"id\":9,\"answer\":\"标准答案\",\"score\":1.0}");
    report.Check(L"知识库：直连检索命中", hit.hit && hit.answer == L"标准答案" && hit.id == 9);
    report.Check(L"知识库：直连未命中返回空答案", !ParseKnowledgeSearchResponse("{\"ok\":true,\"hit\":false}").hit);
    std::string error;
    const KbMatch failed = ParseKnowledgeSearchResponse("{\"ok\":false}", &error);
    // An ordinary miss and a server failure both have hit false; the error text is what separates
    // them.
    report.Check(L"知识库：服务端异常响应不误命中", !failed.hit && !error.empty());

    const std::vector<KnowledgeEntry> l = {kK1, kK2};
    std::vector<KnowledgeEntry> parsed;
    double synced_at = 0;
    const bool round_trip = ParseKnowledgeCache(SerializeKnowledgeCache(l, 12345), &parsed, &synced_at);
    // The size is tested before parsed[1] is read, so a short result fails the check without
    // reading past the end.
    report.Check(L"知识库：缓存序列化往返一致",
                 round_trip && parsed.size() == 2 && synced_at == 12345 && parsed[1].answer == kK2.answer);
    std::vector<KnowledgeEntry> bad;
    // The JSON is well formed, but entries is a number, not a list, so the shape has to be checked
    // as well as the syntax.
    report.Check(L"知识库：坏缓存解析失败", !ParseKnowledgeCache("{\"entries\":1}", &bad));

    KnowledgeBase kb;
    const bool replaced = kb.ReplaceEntries(l, 100, false);
    report.Check(L"知识库：整份替换后内存可命中",
                 replaced && kb.Count() == 2 && kb.Match(L"怎么退款").hit && kb.SyncedAt() == 100);
    // The new list holds kK2 alone. "怎么退款" belonged to kK1 and must stop matching, which shows
    // that the store replaces and does not merge.
    const bool replaced_again = kb.ReplaceEntries({kK2}, 200, false);
    report.Check(L"知识库：整份替换让云端删掉的条目消失",
                 replaced_again && kb.Count() == 1 && !kb.Match(L"怎么退款").hit);
}

// Group 28: the LLM check of OCR text.
void LlmCheck(SelfTestReport& report) {
    // Text that reads cleanly must give false, because a true answer is what permits a paid model
    // call; the checks from the replacement character on each show a sign that must give true.
    report.Check(L"省钱：正常中文问句不调 DeepSeek", !LooksUncertainOcrText(L"这个不粘锅吗"));
    report.Check(L"省钱：纯英文短回复不调 DeepSeek", !LooksUncertainOcrText(L"OK"));
    report.Check(L"省钱：正常带问号与数字不调", !LooksUncertainOcrText(L"一般压多久？大概3天吗"));
    report.Check(L"校验：替换符乱码要调", LooksUncertainOcrText(L"丬匕找不到\ufffd"));
    report.Check(L"校验：昵称掩码星号要调", LooksUncertainOcrText(L"晴**娃ok"));
    report.Check(L"校验：链接残留要调", LooksUncertainOcrText(SiteAddress()));
    report.Check(L"校验：纯数字要调", LooksUncertainOcrText(L"179"));
    report.Check(L"校验：倒计时碎片要调", LooksUncertainOcrText(L"179秒后超时"));
    report.Check(L"校验：超长文本要调", LooksUncertainOcrText(std::wstring(80, L'好')));
    report.Check(L"校验：商品卡片价格行要调", LooksUncertainOcrText(L"一丶 \uffe5 34 \u00b7 8 / 2人团"));

    const LlmVerifyReply plain = ParseLlmVerifyReply(L"{\"is_buyer\":true,\"corrected\":\"这个不粘锅吗\"}");
    report.Check(L"校验：解析正常结论", plain.parsed && plain.is_buyer && plain.corrected == L"这个不粘锅吗");
    const LlmVerifyReply fenced = ParseLlmVerifyReply(L"```json\n{\"is_buyer\":false,\"corrected\":\"\"}\n```\n已判断");
    report.Check(L"校验：容忍代码块与解释文字", fenced.parsed && !fenced.is_buyer);
    const LlmVerifyReply unparsed = ParseLlmVerifyReply(L"模型没按格式返回");
    // When the model's answer cannot be parsed, is_buyer is true, so a formatting slip does not
    // drop a real message.
    report.Check(L"校验：解析失败默认不误杀消息", !unparsed.parsed && unparsed.is_buyer);
    const LlmVerifyReply masked = ParseLlmVerifyReply(L"{\"is_buyer\":true,\"corrected\":\"晴**娃\"}");
    // The verdict is kept but the correction is discarded, since it still carries the nickname
    // mask.
    report.Check(L"校验：模型回带掩码时不采纳修正", masked.parsed && masked.corrected.empty());
    report.Check(L"校验：prompt 明确只做判断不生成回复",
                 ContainsText(BuildLlmVerifyPrompt(L"在吗"), L"是不是一条真实的买家消息"));

    // Has to look uncertain, or the gate would answer kVerifyTextLooksCertain and the spacing and
    // cache checks below would prove nothing.
    const std::wstring doubtful = L"丬匕找不到 *";
    LlmVerifyGate g1;
    g1.Configure(true, true, 60, 20, 86400);
    report.Check(L"门控：高置信文本直接跳过（0 token）", g1.Check(L"这个不粘锅吗", 1000) == kVerifyTextLooksCertain);
    report.Check(L"门控：疑似乱码才允许调用", g1.Check(doubtful, 1000) == kVerifyAsk);
    g1.NoteCall(1000);
    // One second has passed since the call noted at 1000, and g1 asks for 60.
    report.Check(L"门控：最小间隔内被节流", g1.Check(doubtful, 1001) == kVerifyTooSoon);
    g1.Remember(doubtful, 1002, false, L"");
    // Starts as true, so the false expected below can only have come from the cache.
    bool is_buyer = true;
    std::wstring corrected;
    // Two seconds after the call this would be too soon, but the remembered verdict is looked up
    // first and costs no call.
    const int cached = g1.Check(doubtful, 1002, &is_buyer, &corrected);
    report.Check(L"门控：缓存命中优先于节流且沿用结论", cached == kVerifyCached && !is_buyer);
    report.Check(L"门控：调用次数已计入配额", g1.CallsInLastHour(1002) == 1);

    LlmVerifyGate g2;
    // The false lets any text past the certainty test and the 0 removes the spacing, so the quota
    // of 2, used up by the two calls below, is what stops the third.
    g2.Configure(true, false, 0, 2, 86400);
    g2.NoteCall(2000);
    g2.NoteCall(2001);
    report.Check(L"门控：每小时配额用尽后不再烧 token", g2.Check(L"随便什么", 2002) == kVerifyQuotaUsedUp);

    LlmVerifyGate g3;
    g3.Configure(false, true, 0, 20, 86400);
    report.Check(L"门控：关闭开关后完全不调用", g3.Check(L"随便什么", 3000) == kVerifyDisabled);
}

// Group 29: the fallback reply text.
void FallbackText(SelfTestReport& report) {
    // A line break between Chinese characters vanishes, while one between English words becomes a
    // space. Text with nothing but punctuation is treated like an empty setting and gives
    // kBuiltInHoldingReply.
    static const TextTextCase kCases[] = {
        {L"兜底文案原样保留", L"好的，亲。", L"好的，亲。"},
        {L"兜底文案去首尾空白", L"  好的，亲。 \r\n", L"好的，亲。"},
        {L"兜底中文换行直接拼接，不提前发送", L"好的，\r\n亲。", L"好的，亲。"},
        {L"兜底英文换行留空格", L"OK\r\nthanks", L"OK thanks"},
        {L"兜底压缩连续空格", L"好的   亲。", L"好的 亲。"},
        {L"兜底配置空串退回默认", L"", kBuiltInHoldingReply},
        {L"兜底配置纯标点退回默认", L"。。。 ", kBuiltInHoldingReply},
    };
    for (const TextTextCase& c : kCases) report.Check(c.name, SanitizeReply(c.input, 60) == c.expected);
    report.Check(L"兜底文案限长", SanitizeReply(L"一二三四五六七八", 4).size() == 4);

    const std::wstring buyer = L"lmj_abc123";
    const std::wstring fallback = SanitizeReply(L"好的，亲。", 60);
    RepeatSuppressor s4;
    s4.Remember(buyer, kHandover, 100);
    // The hand-over entry made at 100 blocks further notices to this buyer, but the fallback is an
    // ordinary reply with a key of its own.
    report.Check(L"转人工被抑制时兜底文案仍可发", !Suppressed(s4, buyer, fallback, 101));
    s4.Remember(buyer, fallback, 102);
    report.Check(L"兜底发出后同一买家同句不再发", Suppressed(s4, buyer, fallback, 103));
    report.Check(L"兜底不受别的买家影响", !Suppressed(s4, L"lmj_other", fallback, 104));
    report.Check(L"兜底不受转人工 quiet 通道影响", !Suppressed(s4, buyer, fallback, 4602));
    // The fallback was remembered at 102, so its age is 2000 - 102 = 1898, past the 1800 window.
    report.Check(L"兜底超出抑制窗口可再发", !Suppressed(s4, buyer, fallback, 2000));
}

}  // namespace

// Stands outside the unnamed namespace, so it has external linkage and other sources can build the
// same bubbles.
ChatBlock MakeChatBubble(int side, const std::wstring& text) {
    ChatBlock block;
    block.text = text;
    block.side = side;
    return block;
}

int RunTimingSelfTest() { return RunTimingSelfTest(GetExeDir()); }

int RunTimingSelfTest(const std::wstring& base_dir, const TimingSelfTestFunctions& fns) {
    // The calls below set the order of the report and nothing more; a new group has to be added
    // here to run, and before the summary to be counted.
    SelfTestReport report;
    report.text = kTitle;
    ReplyDelay(report, fns);
    ReloginSchedule(report);
    ManualPause(report);
    HintKeys(report);
    PendingLineText(report);
    NoiseWords(report);
    PreviewEdges(report);
    ShopWordQuestions(report);
    FirstPopupLine(report);
    TrustedPreviews(report);
    SellerPhrases(report);
    UsablePreviews(report);
    PreviewReplacement(report);
    Countdowns(report);
    PreviewLineIndex(report);
    HashDistance(report);
    BuyerIdentity(report);
    EmptyClicks(report);
    ShopPanelText(report);
    WorkbenchGrace(report);
    AlreadyAnswered(report);
    ReplyKeysAndHandovers(report);
    RepeatSuppression(report);
    InterfaceLines(report);
    MaskedNicknames(report);
    LocalKnowledge(report);
    CloudKnowledge(report);
    LlmCheck(report);
    FallbackText(report);
    report.AppendSummary(kSummary);
    return FinishSelfTest(report, base_dir, kReportFile, kLogLine);
}

}  // namespace lmj
