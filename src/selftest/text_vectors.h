#pragma once
// The text cases of the timing self-test (--timing-selftest): the popup, pending-list and chat
// text rules with the answers they must give. The self-test reports them row by row, and the
// unit tests of those rules run the same rows (plus edge cases of their own), so a case is
// written once. Data only: no function here runs a rule.

#include <cstddef>
#include <string>
#include <vector>

namespace lmj {

struct TextBoolCase {
    const wchar_t* name;
    const wchar_t* input;
    bool expected;
};

struct TextTextCase {
    const wchar_t* name;
    const wchar_t* input;
    const wchar_t* expected;
};

struct TextIntCase {
    const wchar_t* name;
    const wchar_t* input;
    int expected;
};

// Two texts and whether they give the same key.
struct TextPairCase {
    const wchar_t* name;
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
};

// A chat line, a popup preview (or a whole popup text) and the answer.
struct LinePreviewCase {
    const wchar_t* name;
    const wchar_t* line;
    const wchar_t* preview;
    bool expected;
};

// The chat lines, a preview and the index of the line it points to.
struct LinesIndexCase {
    const wchar_t* name;
    std::vector<std::wstring> lines;
    const wchar_t* preview;
    size_t expected;
};

// Pending-list rows and popups that dedupe as one, and those that do not (CanonicalHintKey).
inline const TextPairCase kHintKeyPairs[] = {
    {L"等待时长不同但去重键相同", L"这个是什么花形已等待9分钟", L"这个是什么花形已等待10分钟", true},
    {L"账号数/条数/倒计时变化不影响去重键", L"1个账号 ． 2条待回复消息烤盘内部多大尺寸178秒后超时",
     L"1个账号 ． 2条待回复消息烤盘内部多大尺寸165秒后超时", true},
    {L"不同问题去重键不同", L"这个是什么花形", L"烤盘内部多大尺寸", false},
};

// The buyer text out of a pending-list line (CleanPreviewText).
inline const TextTextCase kPendingLineTexts[] = {
    {L"剥出纯英文短消息 OK", L"1个账号 ． 1条待回复消息OK180秒后超时", L"OK"},
    {L"剥出 OK（已等待尾巴）", L"1个账号 ． 1条待回复消息OK已等待4分钟", L"OK"},
    {L"剥出 OK（无尾巴）", L"1个账号 ． 1条待回复消息OK", L"OK"},
    {L"剥出中文短句", L"1个账号 ． 2条待回复消息这个是什么花形已等待9分钟", L"这个是什么花形"},
    {L"剥出配方并去掉倒计时", L"1个账号 ． 1条待回复消息配方167秒后超时", L"配方"},
    {L"已是纯预览时原样返回", L"有赠品吗", L"有赠品吗"},
};

// The workbench's noise words (IsWorkbenchUiNoise).
inline const TextBoolCase kNoiseWords[] = {
    {L"平台售后提示不是买家消息", L"消费者申请售后，建议先与消", true},
    {L"物流入口不是买家消息", L"查看物流详情", true},
    {L"正常买家问句不是噪声", L"这个商品能放电陶炉上用吗", false},
    {L"库存问句不是噪声", L"还有库存吗", false},
    {L"OK 不是噪声", L"OK", false},
};

// Preview cleaning at its edges (CleanPreviewText); the link is the start of one to the
// marketplace's mobile pages, as popups show it.
inline const TextTextCase kPreviewEdges[] = {
    {L"倒计时在最前面时不能把整条削成空后再发出去", L"1个账号．1条待回复消息179秒后超时能放电陶炉上用吗",
     L"能放电陶炉上用吗"},
    {L"倒计时后面只有链接时整条丢弃", L"1个账号．1条待回复消息179秒后超时https://mobile.", L""},
    {L"剥掉昵称掩码与昵称残字", L"晴**娃ok", L"ok"},
    {L"窗口类名整段剥成空", L"MsgStrengthenRemindDlg", L""},
};

// Buyer questions that name shop words are usable previews (IsUsablePreviewText).
inline const TextBoolCase kShopWordQuestions[] = {
    {L"买家问「商品」不能被判噪声", L"这个商品有货吗", true},
    {L"买家问「订单」不能被判噪声", L"订单怎么还没发", true},
};

// A trusted preview out of a whole popup text (PreviewFromText, trusted).
inline const TextTextCase kTrustedPreviews[] = {
    {L"界面文字标题行不是可信买家原话", L"1个账号 ． 1条待回复消息", L""},
    {L"全文剥出买家原话孔多深", L"1个账号 ． 1条待回复消息孔多深179秒后超时", L"孔多深"},
    {L"全文剥出买家原话适合多少规格的面包片", L"1个账号 ． 1条待回复消息适合多少规格的面包片179秒后超时",
     L"适合多少规格的面包片"},
};

// Seller phrases kept away from the cloud (IsWorkbenchUiLine).
inline const TextBoolCase kSellerPhrases[] = {
    {L"商品卖家话术不进云端", L"购买哒，到货有问题可联系我 ]理奥！囗", true},
    {L"买家正常问句不被商品话术词表误杀", L"这个锅有涂层吗", false},
};

// What counts as a usable preview (IsUsablePreviewText).
inline const TextBoolCase kUsablePreviews[] = {
    {L"OK 是有效消息预览", L"OK", true},          {L"ok 是有效消息预览", L"ok", true},
    {L"thanks 是有效消息预览", L"thanks", true},  {L"32cm 是有效消息预览", L"32cm", true},
    {L"中文短句仍是有效预览", L"在吗", true},     {L"单个字母不是有效预览", L"O", false},
    {L"纯数字倒计时不是有效预览", L"180", false}, {L"空串不是有效预览", L"", false},
};

// When the popup preview takes the place of the OCR line (PreviewReplacesLine).
inline const LinePreviewCase kPreviewReplacements[] = {
    {L"碎片 00 应被预览「转人工」取代", L"00", L"转人工", true},
    {L"整段弹窗 hint 也能取代碎片", L"00", L"1个账号 ． 1条待回复消息转人工已等待24分钟", true},
    {L"OK 被读成 0 时应被预览取代", L"0", L"1个账号．1条待回复消息OK179秒后超时", true},
    {L"少读后缀时交给 Reconcile 补齐，不整句替换", L"配方", L"配方可以吗", false},
    {L"文本一致时不用预览", L"转人工", L"转人工", false},
    {L"子串关系时不用预览", L"好的", L"好的呀", false},
    {L"剥完只剩倒计时不应取代", L"00", L"1个账号．1条待回复消息179秒后超时", false},
    {L"预览是 UI 噪声时不应取代", L"00", L"1条待回复消息", false},
    {L"空 hint 不应取代", L"转人工", L"", false},
};

// The countdown of a pending-list line (ParseTimeoutCountdown).
inline const TextIntCase kCountdowns[] = {
    {L"读出 180 秒倒计时", L"1个账号．1条待回复消息转人工180秒后超时", 180},
    {L"读出 5 秒倒计时", L"1个账号．1条待回复消息转人工5秒后超时", 5},
    {L"分钟倒计时换算成秒", L"1条待回复消息3分钟后超时", 180},
    {L"已等待状态没有倒计时", L"1条待回复消息转人工已等待11分钟", -1},
    {L"无尾巴的纯预览没有倒计时", L"1条待回复消息转人工", -1},
};

// The chat line the preview points to (FindLineIndex).
inline const LinesIndexCase kPreviewLineIndexes[] = {
    {L"预览命中第一条时选第一条", {L"转人工", L"00"}, L"转人工", 0},
    {L"预览命中最后一条时仍选最后一条", {L"好的", L"在吗"}, L"在吗", 1},
    {L"整段弹窗 hint 也能挑中", {L"配方", L"00"}, L"1个账号．1条待回复消息配方167秒后超时", 0},
    {L"没有匹配时保持取最后一条", {L"耒履行义务", L"00"}, L"转人工", 1},
    {L"单条消息返回 0", {L"OK"}, L"OK", 0},
    {L"空列表返回 0", {}, L"转人工", 0},
};

// Shop-panel text (IsShopUiText).
inline const TextBoolCase kShopPanelTexts[] = {
    {L"小额收款 是面板文字", L"小额收款", true},
    {L"发送商品 是面板文字", L"发送商品", true},
    {L"邀请下单 是面板文字", L"邀请下单", true},
    {L"库存+销量+条数据 是面板文字", L"库存：384757发送商品库存：996410条数据销量：306待成团：0小额收款", true},
    {L"收款金额 是面板文字", L"收款金额1元以上整数", true},
    {L"查看商品规格 是面板文字", L"查看商品规格", true},
    {L"重要！您有… 是面板文字", L"重要！您有41个商品不符合资源位要求", true},
    {L"一站式店铺管理工作台 是面板文字", L"一站式店铺管理工作台", true},
    {L"真实买家问题不算面板文字", L"电磁炉可以用吗", false},
    {L"真实买家问题（粘锅吗）不算面板文字", L"粘锅吗？", false},
    {L"空串不算面板文字", L"", false},
};

// Hand-over notices (IsHandoverNotice).
inline const TextBoolCase kHandoverNotices[] = {
    {L"固定转人工文案识别为转人工通知", L"已为您转接人工客服，请稍候。", true},
    {L"转人工变体也能识别", L"正在为您转接人工，请稍等", true},
    {L"普通客服答复不误判成转人工", L"亲请稍候我帮您查一下库存", false},
    {L"空文本不判转人工", L"", false},
};

// Interface lines kept away from the cloud (IsWorkbenchUiLine).
inline const TextBoolCase kInterfaceLines[] = {
    {L"拦住待回复弹窗标题", L"1个账号 ． 1条待回复消息", true},
    {L"拦住商品面板按钮", L"查看商品规格", true},
    {L"拦住商品卡片价格/拼团", L"一丶 \u00a5 34 \u00b7 8 / 2人团", true},
    {L"拦住购买力/商品面板文字", L"50商品旧：101877匚。- 厂购买力", true},
    {L"拦住窗口类名", L"MsgStrengthenRemindDlg", true},
    {L"拦住头像角标碎片", L"00", true},
    {L"拦住倒计时行", L"179秒后超时", true},
    {L"正常问句「不粘锅吗」放行", L"不粘锅吗", false},
    {L"买家问「这个商品有货吗」不误杀", L"这个商品有货吗", false},
    {L"买家问「订单怎么还没发」不误杀", L"订单怎么还没发", false},
    {L"买家问「还有库存吗」不误杀", L"还有库存吗", false},
    {L"买家问「我的账号登不上」不误杀", L"我的账号登不上", false},
    {L"纯英文短回复 OK 放行", L"OK", false},
    {L"正常中文问句放行", L"一般压多久？", false},
    {L"买家问「券后多少钱」不误杀", L"券后多少钱", false},
    {L"买家问「2人团怎么拍」不误杀", L"2人团怎么拍", false},
    {L"买家问「商品规格发我一下」不误杀", L"商品规格发我一下", false},
    {L"买家说「购物车里加了」不误杀", L"购物车里加了", false},
};

// Masked nicknames in popup lines (CleanPreviewText).
inline const TextTextCase kMaskedNicknames[] = {
    {L"掩码碎片 ET 被剥掉", L"贝才 * * * * ET不粘锅吗", L"不粘锅吗"},
    {L"掩码后昵称残字 + 英文短回复", L"晴**娃ok", L"ok"},
    {L"掩码后直接是消息时不削首字", L"晴**不粘锅吗", L"不粘锅吗"},
    {L"弹窗标题+倒计时+消息仍剥出原话", L"1个账号 ． 1条待回复消息179秒后超时不粘锅吗", L"不粘锅吗"},
};

}  // namespace lmj
