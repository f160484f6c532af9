/*
 * Tests the rules that decide whether an agent's reply from the cloud service may go to the
 * conversation on screen, and then makes one real exchange with that service. The fixed groups run
 * tables of inputs through the engine's decision functions and need neither configuration nor
 * network. The exchange comes last and depends on the given config file; it stops at the first
 * missing precondition, so the total number of cases varies from run to run. All groups add to one
 * SelfTestReport, whose counts feed the closing summary.
 */
#include "selftest/yorin_agent_selftest.h"

#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "engine/agent_records.h"
#include "engine/identity.h"
#include "selftest/selftest_report.h"
#include "services/yorin_client.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

using Lines = std::vector<std::wstring>;

// Keeps order and count, so each line can be compared in the form the fingerprints use. Spaces
// that OCR puts between characters vanish in that form, as the last fingerprint case shows.
Lines Names(const Lines& lines) {
    Lines out;
    for (const std::wstring& l : lines) out.push_back(NormalizeName(l));
    return out;
}

// One shared line is enough for the same conversation, provided it is long enough: 有运费险吗 in both
// lists gives true, while the two-character 在吗 in both gives false.
struct FingerprintCase {
    const wchar_t* name;
    Lines earlier;
    Lines now;
    bool same;
};

// expected is 0 to send at once on strong confirmation, 1 to send on weak confirmation and 2 to
// turn the reply into a draft. age and sticky are in seconds, and the rows use -1 for age where no
// earlier send is on record.
struct DecisionCase {
    const wchar_t* name;
    bool match, echo, switched, confirmed;
    double age, sticky;
    bool sticky_on, fresh, other_buyer;
    int expected;
};

// others holds the lines of the other conversations, one list for each. True means the screen
// shows a line that belongs to one of them, which is evidence of a different buyer.
struct SharedCase {
    const wchar_t* name;
    std::vector<Lines> others;
    Lines screen;
    bool expected;
};

// made counts the rescans already done against max, and elapsed is measured against window. True
// means scanning the screen again before giving up and making a draft.
struct RetryCase {
    const wchar_t* name;
    bool switched, shared, active;
    int made, max;
    double elapsed, window;
    bool expected;
};

struct EchoCase {
    const wchar_t* name;
    Lines seller;
    const wchar_t* previous;
    bool expected;
};

void FingerprintCases(SelfTestReport& r) {
    const FingerprintCase cases[] = {
        {L"同一买家连发（历史仍在）判为同一会话",
         {L"有运费险吗", L"什么时候发货"},
         {L"这个是什么花形", L"有运费险吗"},
         true},
        {L"切到别的买家判为新会话", {L"这个是什么花形", L"有运费险吗"}, {L"什么时候发货"}, false},
        {L"空指纹不合并", {L"这个是什么花形"}, {}, false},
        {L"两字短句不足以判同一会话", {L"在吗"}, {L"在吗"}, false},
    };
    // Both sides must be normalized the same way, or a stray space would hide a common line.
    for (const FingerprintCase& c : cases) r.Check(c.name, AnyCommonLine(Names(c.earlier), Names(c.now)) == c.same);
    r.Check(L"OCR 错字不改变指纹", NormalizeName(L"电磁炉") == NormalizeName(L"电 磁 炉"));
}

void VisitorCases(SelfTestReport& r) {
    const std::wstring a = NormalizeName(L"这个是什么花形");
    const std::wstring b = NormalizeName(L"什么时候发货");
    const std::wstring id = MakeVisitorId(L"lmj", a);
    // The id must depend on its inputs alone. A random or time-based part would give the same
    // buyer a new id on each call.
    r.CheckDetail(L"同内容生成同一个 visitor_id", id == MakeVisitorId(L"lmj", a), id);
    const std::wstring other = MakeVisitorId(L"lmj", b);
    r.CheckDetail(L"不同内容生成不同 visitor_id", other != id, other);
    bool url_safe = !id.empty();
    // Allows only a to z, 0 to 9 and the underscore, so an uppercase letter fails the case as
    // surely as a space or a colon. An empty id fails too, through the starting value.
    for (wchar_t c : id) url_safe &= (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_';
    r.CheckDetail(L"visitor_id 不含空格/冒号，可直接拼 URL", url_safe, id);
    const std::wstring name = VisitorDisplayName(id, L"这个是什么花形");
    // The short code is the last six characters of the id, or the whole id when it is shorter. For
    // an id of 20 characters the substring starts at 14.
    r.CheckDetail(L"坐席显示名含稳定短码", ContainsText(name, id.substr(id.size() >= 6 ? id.size() - 6 : 0)), name);
    r.Check(L"坐席显示名含消息摘要", ContainsText(name, L"这个是什么花形"));
}

void DecisionCases(SelfTestReport& r) {
    // The rows fix the precedence. A fingerprint match wins even over switched. Without one,
    // switched or other_buyer forces a draft however recent the last send was. Otherwise a fresh
    // session, or a confirmed send within the window, gives 1 while sticky_on holds: age 40 of 600
    // passes and 601 does not. An echo alone is never enough.
    const DecisionCase cases[] = {
        {L"买家原话指纹重合 → 强确认直接发", true, false, false, false, -1, 600, true, false, false, 0},
        {L"只有卖家回显（几个字相同）不算确认 → 转草稿", false, true, false, false, -1, 600, true, false, false, 2},
        {L"无指纹无回显但会话未变且刚发过 → 粘性放行", false, false, false, true, 40, 600, true, false, false, 1},
        {L"确认换过买家 → 即使刚发过也必须转草稿", false, false, true, true, 5, 600, true, false, false, 2},
        {L"从没成功发过 → 不靠猜，转草稿", false, false, false, false, 0, 600, true, false, false, 2},
        {L"超出粘性窗口 → 转草稿重新核对", false, false, false, true, 601, 600, true, false, false, 2},
        {L"关掉粘性开关 → 退回旧版必须强确认", false, false, false, true, 5, 600, false, false, false, 2},
        {L"粘性秒数设为 0 → 关闭弱确认", false, false, false, true, 5, 0, true, false, false, 2},
        {L"强确认优先于「换过买家」等其它判据", true, false, true, false, -1, 0, false, false, false, 0},
        {L"刚登记的活跃会话 → 首条坐席回复也弱确认放行", false, false, false, false, -1, 600, true, true, false, 1},
        {L"活跃会话但已确认换买家 → 仍转草稿", false, false, true, false, -1, 600, true, true, false, 2},
        {L"活跃会话但当前画面明显是别的买家 → 仍转草稿", false, false, false, false, -1, 600, true, true, true, 2},
        {L"活跃会话但关掉弱确认开关 → 回到必须强确认", false, false, false, false, -1, 600, false, true, false, 2},
        {L"卖家回显挡不住「别的买家」判据", false, true, false, true, 40, 600, true, false, true, 2},
        {L"粘性弱确认不受 other_buyer_match 之外的额外限制", false, false, false, true, 40, 600, true, false, false, 1},
    };
    for (const DecisionCase& c : cases) {
        // The arguments are positional and several neighbours are bools, so a swapped pair would
        // still compile. Keep this order in step with the struct and the rows.
        r.Check(c.name, DecideAgentReplyTarget(c.match, c.echo, c.switched, c.confirmed, c.age, c.sticky, c.sticky_on,
                                               c.fresh, c.other_buyer) == c.expected);
    }
}

void SharedCases(SelfTestReport& r) {
    const SharedCase cases[] = {
        {L"别的会话出现长特征句 → 判定当前是另一个买家",
         {{L"这个鸡蛋仔粉可以用吗", L"好的"}},
         {L"这个鸡蛋仔粉可以用吗"},
         true},
        {L"通用短句不被当成别的买家证据", {{L"好的"}}, {L"好的", L"在的"}, false},
        {L"没有其它会话 → 不误判", {}, {L"这个鸡蛋仔粉可以用吗"}, false},
    };
    // The 6 is the minimum length for a line to count as evidence. The ten-character question
    // qualifies, while 好的, with two characters, is too common to tell buyers apart.
    for (const SharedCase& c : cases) r.Check(c.name, AnyLongLineShared(c.others, c.screen, 6) == c.expected);
}

void RetryCases(SelfTestReport& r) {
    // Each refusing row breaks one condition: four rescans made out of four, or 91 seconds against
    // a window of 90. A max of 0 switches rescanning off, since 0 made already reaches it.
    const RetryCase cases[] = {
        {L"没换买家且会话刚登记 → 先重扫画面而不是转草稿", false, false, true, 0, 4, 3, 90, true},
        {L"确认换过买家 → 立即转草稿", true, false, true, 0, 4, 3, 90, false},
        {L"画面明显是别的买家 → 立即转草稿", false, true, true, 0, 4, 3, 90, false},
        {L"会话已过期 → 立即转草稿", false, false, false, 0, 4, 3, 90, false},
        {L"重扫次数用尽 → 转草稿", false, false, true, 4, 4, 20, 90, false},
        {L"超出重扫时间窗 → 转草稿", false, false, true, 1, 4, 91, 90, false},
        {L"重扫次数设为 0 → 关闭重试", false, false, true, 0, 0, 3, 90, false},
    };
    for (const RetryCase& c : cases) {
        r.Check(c.name,
                CanRetryAgentReply(c.switched, c.shared, c.active, c.made, c.max, c.elapsed, c.window) == c.expected);
    }
}

void EchoCases(SelfTestReport& r) {
    const EchoCase cases[] = {
        {L"卖家侧能看到上一条坐席回复（OCR 截断后半句也算）", {L"都可以的呢"}, L"都可以的呢 亲", true},
        {L"卖家侧完全无关 → 无回显", {L"您好欢迎光临", L"已发货"}, L"都可以的呢 亲", false},
        {L"上一条为空时不误判回显", {L"都可以的呢"}, L"", false},
        {L"两字短句不足以构成回显证据", {L"好的"}, L"好的 亲", false},
    };
    // At least three leading characters must agree. 都可以的呢 matches the earlier reply although OCR
    // lost its ending, while 好的 agrees in only two characters and proves nothing.
    for (const EchoCase& c : cases) r.Check(c.name, AnyLineSharesPrefix(c.seller, c.previous, 3) == c.expected);
}

void LiveExchange(SelfTestReport& r, const std::wstring& config_path) {
    Config config(config_path);
    config.Load();
    YorinClient client;
    client.ConfigureFrom(config);
    const bool ready = client.IsConfigured();
    r.text += std::wstring(L"就绪=") + (ready ? L"是" : L"否") + L"  缺项=" + client.MissingFieldText() + L"\n";
    // Missing credentials count as a failed case, not a skipped one, so a run without them cannot
    // pass as a whole.
    if (!ready) {
        r.CheckDetail(L"耀林云凭证/渠道已配置", false, client.MissingFieldText());
        return;
    }
    // The timestamp goes into the id so that runs at different times use different visitors, and
    // messages from an earlier run do not satisfy the checks below.
    const std::wstring visitor = MakeVisitorId(L"lmj", L"agent_selftest_" + NowTimestamp());
    const std::wstring message = L"坐席回复回传自检，请忽略";
    const ChannelReply posted = client.SendChannelMessage(visitor, message, VisitorDisplayName(visitor, message));
    // posted.ok only chooses the wording here. The case is judged by session_id, because a
    // conversation taken over by a person may bring no AI reply and still have a session.
    r.text += std::wstring(L"推送结果=") + (posted.ok ? L"AI已回复" : L"人工接管/失败") + L"  session_id=" +
              posted.session_id + L"\n";
    r.CheckDetail(L"推送返回 session_id", !posted.session_id.empty(), posted.session_id);
    // Without an id there is nothing to fetch, so the exchange ends with one case recorded instead
    // of four.
    if (posted.session_id.empty()) return;
    const SessionMessageList list = client.FetchSessionMessages(posted.session_id);
    r.text += FormatW(L"拉取结果=%s (HTTP %d) 条数=%zu\n", list.ok ? L"成功" : L"失败", list.http_status,
                      list.messages.size());
    r.CheckDetail(L"会话消息拉取 HTTP 200 且解析成功", list.ok, list.error);
    bool customer = false, content = false;
    // The two flags are gathered over the whole list, so the buyer's message may stand anywhere
    // among the replies. Only its first eight characters, 坐席回复回传自检, are looked for, so a change
    // after them does not matter.
    for (const SessionMessage& m : list.messages) {
        customer |= m.sender == L"customer";
        content |= ContainsText(m.content, message.substr(0, 8));
    }
    r.Check(L"能读到买家原话（sender=customer）", customer);
    r.Check(L"拉回的消息内容正确", content);
    r.text += L"原始响应=" + list.raw + L"\n";
}

}  // namespace

int RunYorinAgentSelfTest() { return RunYorinAgentSelfTest(GetExeDir(), PathJoin(GetExeDir(), L"config.json")); }

int RunYorinAgentSelfTest(const std::wstring& base_dir, const std::wstring& config_path) {
    SelfTestReport r;
    r.text = L"耀林云坐席回复 / 稳定访客标识 自检\n";
    FingerprintCases(r);
    VisitorCases(r);
    DecisionCases(r);
    SharedCases(r);
    RetryCases(r);
    EchoCases(r);
    r.text += L"\n---- 接口往返（自建自检会话，不涉及真实买家）----\n";
    LiveExchange(r, config_path);
    r.text += L"\n说明：坐席回复 sender=agent；AI 回复 sender=ai，已在入站响应同步返回，不重复下发。\n";
    // Has to follow the live exchange, since the counts are final only then.
    r.text += FormatW(L"\n==== 合计 %d/%d ====\n", r.passed, r.total);
    return FinishSelfTest(r, base_dir, L"yorin_agent_test.txt",
                          L"耀林云坐席回传自检结束 %d/%d，详见 logs\\yorin_agent_test.txt", 7);
}

}  // namespace lmj
