#pragma once
// The engine's decisions, kept free of clocks, threads, windows and the engine itself so that
// each can be pinned down by a table of cases: the small timing rules of the loops, and the
// choices of the reply path (which chat text to answer, what ends as a draft and why, where an
// agent reply may go, which pending row to open, what the hint fallback sends). The engine's
// members do the steps (capture, OCR, memories, typing) and ask these for every choice.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/buyer_memory.h"
#include "workbench/chat_blocks.h"
#include "workbench/ocr_line.h"

namespace lmj {

// ---- what becomes of a buyer message ------------------------------------------------------------
//
// Every buyer message the workbench shows ends in exactly one of these, and says so in the log
// (after the read's label, such as "通知(remind)" or "待回复队列"). Nothing ends silently.
//
// | outcome                         | log line                                                         |
// |---------------------------------|------------------------------------------------------------------|
// | answered                        | "已自动发送：" + reply                                            |
// | answered with the holding reply | "兜底回复已发送：" + text (the answer repeated one already sent)  |
// | answered before, seen now       | "已自动发送（之前按发送键后未确认，聊天区已显示发出，未重复输入）："|
// |                                 | + reply (the same text was unconfirmed; the chat shows it sent)  |
// | sent, not seen: asked the user  | "按发送键后没看到回复发出去（…），不算已发送，请人工确认：" and |
// |                                 | the draft reason "按了发送键但没看到发出去（输入框被挡住、有别的 |
// |                                 | 文字或聊天区没有这条），请人工确认是否已发出"; an alert          |
// |   the prompt stayed             | "服务态度提醒处理后仍挡着发送区，本条不点输入框、不输入" and the |
// |                                 | draft reason "服务态度提醒一直挡着发送区，回复未输入"             |
// | asked again (a line more with   | a new message, whatever was handled before: answered, or within   |
// |   words already handled)        | reply.repeat_suppress_seconds the holding reply (as above)        |
// | kept as a draft                 | "已生成草稿待人工确认（" + DraftReason + "）：" + reply          |
// |   the click left the same       | draft reason "点击提醒后会话未切换，无法确认是哪位买家" (the     |
// |   conversation open             | chat as before the click, and the same buyer hashes if any)      |
// |   the conversation changed      | draft reason "发送前画面变化，防发错店" (the chat area or the    |
// |   during the send               | buyer region no longer as read, a look-alike buyer's included)   |
// |   the clipboard was held        | "发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台" and the   |
// |   (nothing pasted)              | draft reason "剪贴板被占用（…），回复未粘贴，可人工重试"         |
// | left: history at the start      | "通知模式基线：忽略当前屏 %d 条历史消息（未切店铺）"; a "待回复" |
// |                                 | row of such a message is still answered through the list         |
// | left: not a buyer message       | "内容不是买家消息，未发送到耀林云：", "OCR 乱码且无干净预览，未  |
// |                                 | 发送到耀林云：", "DeepSeek 判定不是买家消息，未发送到耀林云："   |
// | left: an old conversation (a    | "一次出现 %zu 条未见过消息，判定为切入老会话，只记不回复", then   |
// |   read no trigger announced)    | each line: "老会话里的这条只记不回复：" (a trigger's read answers |
// |                                 | its line: "切入老会话…只回复最后一条")                            |
// | left: read with another line of | "同一次读到多条新消息，这条并入选中的那条处理，不单独回复："      |
// |   the buyer that was chosen      | (each line of the read but the one handled); a block keyword in  |
// |                                 | one makes the round a draft: "同一次读到的「…」命中「…」"; a      |
// |                                 | round that ended without any outcome (its own line was no buyer  |
// |                                 | message): "同一次读到的这条所在的一轮没有处理，未回复，请人工查看："|
// | left: answered below already    | "这条下面已有卖家回复，按已回复处理，不再单独回复："              |
// |   (a seller line under it)      |                                                                  |
// | left: somebody else answered    | "等待期间其他客服/机器人已回复，本条不再重复回复"                |
// | left: handled before            | "该消息已处理过（已回复、已转草稿或人工接待），不再重复处理："     |
// |   (announced again, the chat    | (once per message and buyer); in the list: "待回复队列：这条已处 |
// |   shows no line more with its   | 理过（已回复/已转草稿/人工接待），列表里还在也不再点开："          |
// |   words than when it was)       |                                                                  |
// | left: delivered, cooling        | "该消息已送达过耀林云，冷却中跳过："                              |
// | waits: not delivered, retried   | "该消息刚才未送达耀林云，冷却后重试：", "本条未送达耀林云，短冷却 |
// |                                 | 后重试：", "待回复队列：本条未送达耀林云，30 秒后重试"             |
// | waits: another conversation     | "打开的会话里没有弹窗预览的那条消息（…），原消息留给待回复队列：",|
// |   was open, for the list        | "待回复队列：打开的会话里没有这一行的消息（…），稍后重试：",      |
// |                                 | "聊天区的买家消息都不是提醒里的这条，…，不用预览回复："            |
// |   ... and its row is opened     | "待回复队列：留下的消息 %.0f 秒后从列表打开：" (within            |
// |   within notify.pending_seconds | notify.pending_seconds, popups or not); else "…已经处理过，不再单 |
// |                                 | 独等它的行：", "…已不在列表里（已被打开或回复），不再等待：",     |
// |                                 | "…%.0f 秒内没能从列表打开，之后随常规扫描处理：" (a warning)       |
// | waits: listed at the start      | "通知模式基线：待回复队列里已有 %zu 条消息，稍后逐条从列表打开"    |
// |                                 | (each row as a message left to the list)                          |
// | waits: the click opened a chat  | "点击提醒后打开的会话里看不到买家消息，也没有买家身份区可核对，不 |
// |   without buyer lines and there | 用预览回复，原消息留给待回复队列：" (the list opens it later)     |
// |   are no identity regions       |                                                                  |
// | waits: the workbench kept       | "聊天区截图期间会话一直在切换（买家区前后不一致，已试 %d 次），这 |
// |   switching as its chat was     | 次不读取" (the trigger's list opens it later)                     |
// |   taken                         |                                                                  |
// | waits: the trigger changed      | "点击前弹窗已换成别的消息，本次不点，下一轮重新读取：",            |
// |                                 | "待回复队列：列表在点击前变了（有新消息），重新读取："             |
// | waits: the merchant is using    | "工作台前有人正在使用键盘或鼠标，等其停手后再点击"; when the       |
// |   the keyboard or mouse         | trigger changes or goes meanwhile, or the merchant never pauses:  |
// |                                 | "等商家停手期间提醒已变化或消失，本次不点，原消息留给待回复队列：", |
// |                                 | "商家一直在使用键盘或鼠标，本次不点，原消息留给待回复队列："       |
// | waits: the merchant's unsent    | "当前会话的输入框里有商家还没发出的文字，不切换会话，原消息留给待 |
// |   words in the open box         | 回复队列（商家发出或清空后再处理）：" (once per message; the list |
// |                                 | opens it once they are sent or cleared)                          |
// |   ... and at the input box      | draft reason "工作台前的人一直在使用键盘或鼠标，没等到停手，未自动  |
// |                                 | 发送"                                                            |
// | left: the workbench stayed away | "工作台一直没有恢复，本条消息没有读取，请人工查看" (minimised or  |
// |   after the click opened it     | hidden right after the click; it is waited for, then read)       |
// | left: the chat kept showing the | "聊天区一直显示登录失效弹窗的文字，本条消息不读取，请人工处理"   |
// |   logged-out dialog's words     | (its words are never read as the buyer's)                        |
// | left: the trigger's text unusable | "弹窗预览是噪声/过短，本条不走预览兜底：" (once per message),      |
// |                                 | "弹窗预览是 OCR 乱码，本条不发往耀林云：", "弹窗兜底内容是界面文字，|
// |                                 | 本条不发往耀林云："                                               |
//
// A read that finds nothing new and no trigger naming a message (the hybrid scan, a list whose
// rows all wait) says so at the first of such reads in a row and every so many after; a message
// that is skipped always says why itself, once, never by such a count.
//
// ---- what becomes of a human agent's message ----------------------------------------------------
//
// Every agent message of a followed cloud session ends in one of these, and says so. A session
// is followed while it is among the 12 most recently registered, and a session handed to a
// human (the cloud's empty reply) while the conversation with the human goes on: until
// yorin.agent_session_ttl_sec passed since its agent last wrote (or it was last registered).
//
// | outcome                         | log line                                                         |
// |---------------------------------|------------------------------------------------------------------|
// | typed to its buyer              | "坐席回复已转发给买家（" + name + "）：" + text                    |
// | kept as a draft (buyer not sure) | "已生成草稿待人工确认（" + the relay's reason + "）：" + text     |
// | an agent message without text:  | "收到耀林云坐席发送的图片/文件（…），助手无法代发，转为草稿：" and |
// |   a picture or a file           | the draft "坐席发送了图片/文件，助手无法代发，请人工在工作台发送" |
// |                                 | for that session's buyer (the caption as its text)               |
// | longer than max_reply_chars     | "收到耀林云坐席回复（…），共 %zu 字，超过 %d 字上限，不自动转发，转 |
// |                                 | 为草稿：" and the draft "坐席回复超过 %d 字被截断，请人工核对后发送" |
// | neither text nor media          | "耀林云会话 … ：坐席消息没有文字也没有图片/文件，没有可转发的内容" |
// | left: there before the session  | "耀林云会话 … ：坐席消息在买家最新消息之前，按会话历史处理，不转发：" |
// |   was ours to watch             | (or "…的时间无法与买家消息比较，按会话历史处理…")                  |
// | left: a repeated hand-over      | "坐席转人工通知重复，已抑制（…）："                                |
// |   notice                        |                                                                  |
// | not followed any more           | "转人工的耀林云会话 %.0f 秒内没有收到坐席回复，不再跟进（…）：", or |
// |                                 | "转人工等待坐席回复的会话超过 %zu 个，最早的一个不再单独跟进…"    |

// ---- loops and watches ----------------------------------------------------------------------

// The wait in milliseconds before a conversation is read: the larger of the configured delay
// (seconds, ignored when not positive) and the settle floor (ignored when not positive),
// truncated and kept within 0 ... 30000.
int ClampSettleMs(double seconds, int floor_ms);

// True when count reached the limit; a limit of 0 or less means 3.
bool ReachedMaxAttempts(int count, int limit);

// True when a periodic check is due: enabled, a positive interval, and either never run
// (last <= 0) or at least the interval since the last run. Whether the engine runs does not
// matter: the relogin watch keeps the workbench logged in while replies are stopped too.
bool IsCheckDue(bool enabled, bool engine_running, double now, double last, double interval);

// True when value is not negative and at least max(0, minimum).
bool IsNonNegativeAtLeast(double value, double minimum);

// ---- reading the open conversation ----------------------------------------------------------

// The scale of the retries of a garbled read: the configured OCR scale kept within 2 ... 4,
// plus one, at most 4.
double GarbleRetryScale(double ocr_scale);

// True when a retry's buyer blocks replace the current ones: no fewer blocks, less garble.
bool RetryReadsBetter(size_t retry_blocks, int retry_garble, size_t blocks, int garble);

// The buyer blocks a stretched picture gives back when the plain reads found none (already
// without interface text and garble): blocks of at least two units that are no chat noise, with
// a leading counter (digits and blanks) cut off; blocks left empty go.
std::vector<ChatBlock> RecoverBuyerBlocks(const std::vector<ChatBlock>& blocks);

// True when a read of the chat area shows the logged-out dialog's words (any block, either
// side): the workbench had not repainted under a dialog that just went away, so the picture is
// the dialog's and not the buyer's. dialog_seen_lately: the dialog was on screen a moment ago;
// without it a buyer who writes such words is a buyer.
bool ChatShowsReloginDialog(const std::vector<ChatBlock>& blocks, bool dialog_seen_lately);

// The buyer lines of one read that carry one text (NormalizeBlockText), as indexes into the
// read's buyer blocks (top to bottom), and how the read shows them: their number and the blocks
// of either side (all of the read's blocks) below the newest of them.
struct TextLines {
    std::wstring text;
    std::vector<size_t> lines;
    LineMark shown;
};
// Every text of the buyer blocks (empty ones left out), in the order each first appears.
std::vector<TextLines> LinesByText(const std::vector<ChatBlock>& buyer, const std::vector<ChatBlock>& all);

// How a read shows the lines of a message as the handled memories know it: the buyer blocks
// whose words have the canonical key of `words` (CanonicalHintKey), and the blocks below the
// newest of them. Nothing shown when the key is empty.
LineMark MarkOfWords(const std::vector<ChatBlock>& buyer, const std::vector<ChatBlock>& all, const std::wstring& words);

// Which unseen buyer block a read answers. The lines a seller line below already answers (the
// merchant, or the assistant before a restart) are answered; of the others, the one the
// trigger's preview names is chosen, else the newest, and the rest go with it in its round. A
// read that a trigger announced (a popup, a row, a badge, a notice: the workbench saying "a new
// message here") always answers one; only a read nobody announced (the scan of whatever is
// open) takes more than four unseen lines at once for an old conversation, noted only. When
// every unseen line has a seller line below it, the preview's line (else the newest) is chosen
// all the same, the others count as answered.
enum class UnseenPick { kAnswer, kOldConversationAnswer, kOldConversationSkip };
struct UnseenChoice {
    UnseenPick pick = UnseenPick::kAnswer;
    size_t index = 0;              // the unseen line answered
    std::vector<size_t> merged;    // unanswered unseen lines going with it, top first
    std::vector<size_t> answered;  // unseen lines already answered below, top first
};
// answered_below: per unseen line, whether a seller line stands below it (empty: none does).
UnseenChoice PickUnseenBlock(const std::vector<std::wstring>& unseen_texts, const std::vector<bool>& answered_below,
                             const std::wstring& preview, bool announced);

// True when a seller block stands below the line in the read (its middle lower than the line's).
bool SellerLineBelow(const ChatBlock& line, const std::vector<ChatBlock>& all);

// The text a read answers, from the chosen chat line (NormalizeLine form) and the trigger's
// preview: the cleaned preview when it is usable (at most 30 units, no interface text), not
// cut short, and either the line is a fragment of it (PreviewReplacesLine, and the line is no
// usable text of its own) or it is trusted (a pending row) and names the same message; else
// the line mended from the preview (kReconciled when that changed it). A line that is a
// message of its own is never replaced by a preview that names another.
enum class TextSource { kLine, kReconciled, kPreview };
struct ChosenText {
    std::wstring text;
    TextSource source = TextSource::kLine;
};
ChosenText ChooseMessageText(const std::wstring& line, const std::wstring& preview, bool trust_preview);

// True when the trigger's preview and the chat line are one message read twice, by the popup's
// recognition and the chat's: the same words but for one unit in six read otherwise (six units
// at least, and the digits as they stand: another number is another message), or the preview
// is the long line's beginning read so. Tells only whether a trigger's round answered the
// message it announced; it never chooses or replaces a line.
bool ReadsAsSameMessage(const std::wstring& line, const std::wstring& preview);

// The texts of the blocks, in order.
std::vector<std::wstring> BlockTexts(const std::vector<ChatBlock>& blocks);

// The key a message is guarded under: the conversation key with the first 48 units of the
// text's compact form (lower case, no blanks); the conversation key alone for an empty text.
std::wstring MessageKey(const std::wstring& conversation_key, const std::wstring& text);

// The context of a message: the up to three chat lines before the last one (NormalizeLine), and
// the lines that go with it in its round (merged, NormalizeLine forms), in chat order, each
// once, without those equal to the message itself.
std::vector<std::wstring> ContextLines(const std::vector<ChatBlock>& clean, const std::wstring& text,
                                       const std::vector<std::wstring>& merged = {});

// ---- one buyer message ------------------------------------------------------------------------

// The text the pipeline may send to the cloud. Interface text and (with the garble filter)
// garble are replaced by the trigger's cleaned preview when that is usable (at most 60 units,
// no interface text, no garble where garble is checked), else the message is rejected.
enum class TextScreen { kKeep, kPreview, kUiRejected, kGarbleRejected };
struct ScreenedText {
    TextScreen verdict = TextScreen::kKeep;
    std::wstring text;             // what goes on (the rejected text when rejected)
    bool ui_replaced = false;      // the preview took the place of interface text
    bool garble_replaced = false;  // the preview took the place of garble
};
ScreenedText ScreenBuyerText(const std::wstring& text, const std::wstring& preview, bool garble_filter);

// Why an answered buyer message (or an agent reply) ended as a draft.
enum class DraftCause {
    kHuman,          // the cloud says a human took the conversation over
    kCloudFailed,    // no knowledge hit and the AI channel failed
    kNoChannel,      // no knowledge hit and no AI channel enabled
    kKeyword,        // the buyer used a block keyword (detail: the keyword)
    kRepeat,         // the reply repeats one already sent and no holding reply went out (detail: why)
    kGuard,          // the guard refused (detail: its words)
    kCaptureFailed,  // the screen could not be captured right before typing (detail: the error)
    kScreenChanged,  // the screen changed right before typing
    kStopped,        // the engine was stopping
    kSendFailed,     // typing failed
    kInputBusy,      // the input box held text the assistant did not type (the merchant's)
    kNotSent,        // the send key left the text in the box: the workbench did not send it
    kUnconfirmed,    // the send key was pressed, but the send was not seen (the user looks)
    kPromptShown,    // the service prompt stayed over the send area after its handling
    kMerchantBusy,   // the person at the desktop kept using the keyboard or mouse: the box was not clicked
    kClipboardBusy,  // the clipboard could not be copied or set (another program held it): nothing was pasted
};
// The reason the draft shows.
std::wstring DraftReason(DraftCause cause, const std::wstring& detail);
// The cause when the reply sources gave no text, from where the answer came from.
DraftCause NoReplyCause(const std::wstring& source);

// True when the guard's refusal is a conversation cooldown that ends within a minute: the
// pipeline waits it out instead of drafting.
bool WaitsOutCooldown(const std::wstring& refusal, double remaining_seconds);

// How one sequence of typing into the workbench ended. kSent: typed, and after the send key
// the workbench was seen to send it. kSwitched: right before a step the workbench no longer
// showed the conversation the text was meant for (before the paste, or after it and before the
// send key: then the text stays unsent in the box). kInputBusy: the input box already held
// text the assistant did not type; it was left as it was. kNotSent: the send key was pressed
// but the text stayed in the box (the workbench's service-attitude prompt stops a repeated
// text): the buyer got nothing. kUnconfirmed: the send key was pressed, but the send was not
// seen (the box could not be captured, was covered or held other text, or emptied without the
// reply showing in the chat): the buyer may or may not have it. kSeenSent: the same text to the
// same conversation was unconfirmed before, and the chat shows it sent: nothing was typed.
// kPromptShown: the service prompt still covered the send area after its handling: nothing was
// typed. kMerchantBusy: the person at the desktop kept using the keyboard or mouse, so the
// input box was not clicked (their next keys would have gone into it). kClipboardBusy: the
// merchant's clipboard could not be copied (another program held it, or the program whose
// content it is did not answer) or the text could not be put on it: nothing was pasted, and
// what the clipboard holds was left as it was.
enum class SendOutcome {
    kSent,
    kSwitched,
    kInputBusy,
    kStopped,
    kFailed,
    kNotSent,
    kUnconfirmed,
    kSeenSent,
    kPromptShown,
    kMerchantBusy,
    kClipboardBusy,
};
// True when the buyer has the text: typed and seen sent now, or seen sent before.
bool Delivered(SendOutcome outcome);

// How a click on a trigger (popup, pending row, badge, notice) ended; nothing was clicked but
// for kClicked. kChanged: it no longer showed what was read from it. kMerchantBusy: the person
// at the desktop did not pause while the trigger lasted. kMerchantWords: the input box of the
// conversation open holds words the merchant has not sent, which the click would switch away
// from.
enum class TriggerClick { kClicked, kChanged, kFailed, kMerchantBusy, kMerchantWords };
// Why a reply that was not sent becomes a draft (kSendFailed for the delivered outcomes, which
// keep none).
DraftCause DraftCauseOf(SendOutcome outcome);

// How the input box looked after the send key, at the end of the look: empty, still showing
// the text as pasted, showing anything else (covered by the service prompt or another window,
// or other words in it), or not captured at all.
enum class BoxAfterSend { kEmpty, kStillPasted, kOther, kUnknown };
// What the chat area showed after the send key: not read (no recogniser, or nothing it could
// read in a chat that changed), or whether it changed and shows the reply as the conversation's
// newest seller line (NewestSellerLineIs); an unchanged chat shows no reply.
enum class ChatAfterSend { kNotRead, kShowsReply, kNoReply };
// Whether the send key sent: only an input box that looks empty, and, where the chat could be
// read, the reply in it. A box that is empty while the chat does not show the reply was emptied
// by somebody else (the merchant clearing it as the key arrived): nothing was sent. kSent,
// kNotSent (the text stayed in the box) or kUnconfirmed.
SendOutcome JudgeSendKey(BoxAfterSend box, ChatAfterSend chat);

// The text of the chat's newest seller block (the lowest); empty when there is none.
std::wstring NewestSellerText(const std::vector<ChatBlock>& blocks);
// True when the chat's newest seller block shows the text and nothing more (ReadsLikeText), and
// at least three quarters of its words: a bubble shows the whole of a reply.
bool NewestSellerLineIs(const std::vector<ChatBlock>& blocks, const std::wstring& text);

// True when the chat shows the text sent as the answer to the buyer's line `answers`: a seller
// bubble that reads as the whole text (as NewestSellerLineIs reads) below the newest buyer line
// naming those words. The same text above that line answered an earlier question, and is no
// send of this one. Without `answers` (or when no buyer line names it) the line is the newest
// buyer line, if any.
bool ChatShowsSentBelow(const std::vector<ChatBlock>& blocks, const std::wstring& text, const std::wstring& answers);

// True when a bubble's text, read, is the text: its words (letters, digits, Chinese characters;
// marks and blanks aside, lower case) no more than one unit plus one in ten longer, and within a
// quarter of their units (at least two) of a piece of the text's.
bool ReadsLikeText(const std::wstring& read, const std::wstring& text);

// True when the text read from the input box is one of the assistant's own recent texts (all of
// it, or a good part from its beginning or its end: the box may show a few lines only) and
// nothing else: only what the recogniser makes of the same words - a character read as another
// (one word unit in six at most), marks and blanks read otherwise, lost or added - and never a
// letter, digit or Chinese character added or removed, which is somebody's typing. One unit more
// at the very end is the caret.
bool IsOwnInputText(const std::wstring& read, const std::vector<std::wstring>& own_texts);

// True when the text read from the input box right after a paste shows the pasted text (or its
// end: a long text shows only its last lines) and nothing else, as IsOwnInputText reads: words
// typed before or after it, even two characters, are not the pasted text. False for an empty
// read.
bool ShowsOnlyPastedText(const std::wstring& read, const std::wstring& pasted);

// The last look before typing: the screen compared with the one read, then the stop.
enum class ScreenCheck { kSame, kCaptureFailed, kChanged };
// True (and the cause) when the reply must not be typed.
bool BlockedBeforeTyping(ScreenCheck check, bool stopping, DraftCause* cause);

// ---- the same conversation --------------------------------------------------------------------

// What two looks at the workbench say about the conversation each shows: the buyer region's
// hashes and the chat area's pictures. Look-alike buyers (the same masked nickname, the default
// avatar) show identical buyer regions, so the hashes alone never say "the same buyer"; their
// chats differ.
struct ConversationSigns {
    bool first_hash = false;   // the first look has a buyer hash
    bool second_hash = false;  // the second look has one
    bool same_hash = false;    // both have one and they match (SameVisualHash)
    bool chats_seen = false;   // both chat pictures were taken
    double chat_diff = 100;    // how much of the first chat the second no longer shows, in
                               // percent (ChatChangePercent: lines written since change nothing)
    bool first_text = true;    // the first chat picture shows any text (ChatHasText)
    bool second_text = true;   // ... the second
};

// True when the second look shows the conversation of the first: the chat as the first look
// showed it still there within max_diff percent (lines written since, the buyer's or the
// assistant's own, move it up and change nothing; another conversation shows other lines), and,
// when the first look had the buyer's hash, the same buyer hash. Without a chat picture nothing
// is confirmed. A first chat without any text shows nothing to compare (every chat "still shows"
// it): then the hashes decide, and only while the chat is still without text (look-alike buyers
// share the hashes); without hashes nothing can tell, and nothing is confirmed.
bool ShowsSameConversation(const ConversationSigns& signs, double max_diff);

// True when a click on a trigger opened another conversation than the one open before it: the
// buyer's hashes differ, or the chat area changed by more than max_diff percent. A sign that
// could not be read says nothing, so without hashes a click is a switch only when the chat
// changed. From a chat without text: text now is a switch, and a chat still without text is
// none only when the hashes say so (without them nothing tells, which counts as a switch: the
// conversation then opened shows no buyer line to answer).
bool ClickSwitchedConversation(const ConversationSigns& signs, double max_diff);

// How a trigger's click left the workbench: no click (a scan of what is open), the conversation
// that was open before the click, or another one.
enum class ClickLanding { kNoClick, kSameConversation, kSwitched };

// What the trigger's preview may do in the conversation open after its click. kUnswitched: the
// click left the conversation as it was and the chat does not show the preview's message, so
// the preview is not this conversation's (a draft, once, that names no buyer). kNoBuyerLine:
// without the buyer's hashes the chat changed but shows no buyer line: nothing tells whose
// conversation opened, so the preview is left to the pending list. kMayUse: the preview may
// stand in, as far as the chat's own lines allow (PreviewMayStandIn).
enum class PreviewAfterClick { kMayUse, kUnswitched, kNoBuyerLine };
PreviewAfterClick JudgePreviewAfterClick(ClickLanding landing, bool buyer_hash, bool chat_shows_preview,
                                         bool any_buyer_line);

// True when the identity regions taken right before and right after a chat picture show the
// same buyer: no hash on either side (the regions are unset), or both hashes matching. One side
// without a hash, or hashes that differ, mean the conversation switched while the picture was
// taken.
bool IdentityHeldDuringCapture(bool before_hash, bool after_hash, bool same_hash);

// ---- agent replies ----------------------------------------------------------------------------

// True when a session registered at session_time (0: unknown) is still active at now:
// within active_seconds (0 or less: never).
bool IsFreshSession(double session_time, double now, double active_seconds);

// What the relay knows when it decides where an agent reply may go.
struct RelayFacts {
    bool both_hashes = false;                               // the screen and the reply both have a buyer hash
    bool same_buyer = false;                                // ... and those hashes match
    std::vector<std::wstring> reply_lines;                  // the session's buyer lines (NormalizeName forms)
    std::vector<std::wstring> screen_keys;                  // the buyer lines on screen (NormalizeName, > 2 units)
    std::vector<std::wstring> seller_texts;                 // the seller blocks on screen
    std::vector<std::vector<std::wstring>> other_sessions;  // buyer lines of the other active sessions
    bool confirmed = false;                                 // a reply was relayed into this session before
    int64_t confirmed_epoch = 0;                            // the conversation epoch then
    double confirmed_age = -1;                              // seconds since then
    std::wstring last_relayed;                              // its text
    int64_t epoch_now = 0;                                  // the conversation epoch now
    int64_t reply_epoch = 0;                                // the epoch the session had when the reply came
    bool fresh = false;                                     // the session is still active
    double sticky_seconds = 600;
    bool sticky_enabled = true;
};
// kConfirmed: the screen shows the session's buyer (hashes and, when the session has buyer
// lines, one of them; without hashes one common line of 6 units or two common lines). kTrustedConfirmed /
// kTrustedFresh: sent on trust (a reply went to this session lately / a fresh session in the same epoch). kOtherBuyer:
// the hashes show another buyer. kUnsure: no match and no trust; it may wait for a rescan unless the buyer switched or
// another session's buyer is on screen.
enum class RelayTarget { kConfirmed, kTrustedConfirmed, kTrustedFresh, kOtherBuyer, kUnsure };
struct RelayVerdict {
    RelayTarget target = RelayTarget::kUnsure;
    bool retryable = false;
    bool switched = false;    // the buyer switched since the last relayed reply
    bool shared = false;      // another active session's buyer line is on screen
    bool lines_gone = false;  // the hashes match, but none of the session's buyer lines is on screen
};
RelayVerdict DecideRelayTarget(const RelayFacts& facts);

// ---- the pending list -------------------------------------------------------------------------

// The index of the pending list's header line (the first with "待回复" and "消息"), or -1 when
// there is none or its centre lies above the picture.
int FindPendingHeader(const std::vector<OcrLine>& lines);

// The row keys whose memories go after a read of the list: the rows that left it, or every row
// known before when the list had been lost meanwhile (a row seen again is a new message).
std::set<std::wstring> PendingRowsToForget(const std::set<std::wstring>& before, const std::set<std::wstring>& now,
                                           bool list_was_lost);

// Why a row of the list is not opened now. kHandled: that very row (its words, and its place
// among the rows with the same words) was opened and its message ended handled (typed,
// drafted, taken over, blocked) for the buyer found there, within the handled window: handled
// stays handled while the row stands. kRetrying: its words were tried within the retry window
// without reaching the cloud. kOpened: that row was opened within the dedupe window.
enum class RowWait { kNone, kHandled, kRetrying, kOpened };

// The memory key of one row: its words, and its place among the rows with the same words (two
// buyers whose rows show the same words are two rows).
std::wstring PendingRowSlot(const std::vector<std::wstring>& row_keys, size_t row);

// The first row that does not wait (rows below a waiting row get their turn), or -1; and why
// each row waits. handled and opened: per row slot, when; retried: per key, when. A row without
// a key never waits.
struct PendingChoice {
    int row = -1;
    std::vector<RowWait> waits;
};
struct PendingWindows {
    double handled = 1800;
    double dedupe = 90;
    double retry = 30;
};
PendingChoice ChoosePendingRow(const std::vector<std::wstring>& row_keys, const std::map<std::wstring, double>& handled,
                               const std::map<std::wstring, double>& opened,
                               const std::map<std::wstring, double>& retried, double now,
                               const PendingWindows& windows);

// The words whose rows no longer stand where they stood: their number changed between two reads
// of the list (a row with the same words came or went), so their places name other rows now.
std::set<std::wstring> PendingRowsShifted(const std::map<std::wstring, int>& before,
                                          const std::map<std::wstring, int>& now);

// Where a row is clicked: its left part (at most 140 px in), at half its height, on the screen.
void PendingRowClickPoint(const OcrLine& line, int region_x, int region_y, int* x, int* y);

// True when an opened row is done with for the dedupe window (else it is retried soon): its
// message reached the cloud, or it ended for good (typed, drafted, taken by a human).
bool PendingRowSettled(bool found, bool delivered, bool handled);

// ---- messages left to the pending list --------------------------------------------------------
//
// A message the assistant could not answer where its trigger led (the click opened another
// buyer's conversation, or the row was there when the engine started) is left to the list: it
// is opened from the list within notify.pending_seconds of being left, whatever the popups do.
// The list's quiet time after the last popup is for the periodic look only.

// One message left to the list: its words as its trigger showed them, the key its row is known
// by (DeferralKey), when it was left, and whether a row of it was in the list since.
struct PendingDeferral {
    std::wstring words;
    std::wstring key;
    double left_at = 0;
    bool listed = false;
};

// The key a deferred message and a row are matched by: the words' hint key (no digits, no
// separators, lower case) without a cut marker.
std::wstring DeferralKey(const std::wstring& words);

// True when a row (its DeferralKey) shows the deferred message: the same key, or the shorter
// one, of at least 6 units, the beginning of the other (a popup and a row cut at different
// lengths). Empty keys match nothing.
bool DeferralMatchesRow(const std::wstring& deferral_key, const std::wstring& row_key);

// The times the main loop decides by. interval: notify.pending_seconds (0 or less: the list is
// never read); idle: notify.pending_idle_seconds; last_periodic: the last periodic read;
// last_read: the end of the last read of the list for any reason; last_notification: the last
// handled popup (or the loop's last busy moment).
struct PendingClock {
    double now = 0;
    double interval = 90;
    double idle = 20;
    double last_periodic = 0;
    double last_read = 0;
    double last_notification = 0;
};
// deferred: a message left to the list has waited long enough for its row to show (2 s, at most
// a third of the interval), is still within the interval, and the last read of the list ended at
// least a short gap ago (3 s, at most a third of the interval) - popups or not. periodic: more
// than the interval since the last periodic read and more than the idle time since the last
// notification.
struct PendingScanDue {
    bool deferred = false;
    bool periodic = false;
};
PendingScanDue PendingScanDueAt(const PendingClock& clock, const std::vector<double>& left_at);

// The row a read of the list opens: the first row that does not wait and shows the oldest
// deferred message that has one, else - unless only deferred messages are looked for - the
// choice's row. row_keys: the DeferralKey of each row.
int ChooseRowToOpen(const PendingChoice& choice, const std::vector<std::wstring>& row_keys,
                    const std::vector<PendingDeferral>& deferrals, bool deferred_only);

// What one read of the list (or a pass without one) tells about a deferred message.
// kOpened: its row was opened and its message got its outcome there. kHandled: its row waits as
// handled or opened lately (another way reached it). kGone: its row was listed before and is
// not now (answered or opened by someone). kExpired: none of these within the interval.
enum class DeferralFate { kWaiting, kOpened, kHandled, kGone, kExpired };
struct PendingListRead {
    bool read = false;                   // the list was read (its header found)
    std::vector<std::wstring> row_keys;  // DeferralKey of each row, top first
    std::vector<RowWait> waits;          // why each row waits
    int opened = -1;                     // the row opened by this read
    bool opened_ended = false;           // ... and its own message ended there (not another's)
};
DeferralFate DeferralAfterRead(const PendingDeferral& deferral, const PendingListRead& list, double now,
                               double interval);

// ---- the hint fallback ------------------------------------------------------------------------

// What the trigger's preview gives when the chat shows nothing new to answer. kNoise: empty,
// longer than 30 units, interface noise or unusable. kGarbled: garble (with the filter).
// kEmpty: nothing left. kInterfaceText: interface text, so the conversation's last buyer line
// may stand in. kPreview: the text to answer, taken from the chat line the preview belongs to
// when the preview is a piece of that line (a nickname's remains cut off).
enum class HintPlan { kNoise, kGarbled, kEmpty, kInterfaceText, kPreview };
struct HintText {
    HintPlan plan = HintPlan::kNoise;
    std::wstring cleaned;       // CleanPreviewText of the preview
    std::wstring preview_line;  // its NormalizeLine form
    std::wstring text;          // the text to answer (the chat line or preview_line)
    std::wstring compact;       // text lower case without blanks
};
HintText PlanHintText(const std::wstring& preview, const std::vector<std::wstring>& clean_texts, bool garble_filter);

// True when one of the chat's buyer lines is the message the preview names (PreviewNamesLine).
bool ChatShowsPreview(const std::vector<std::wstring>& clean_texts, const std::wstring& preview);

// True when the trigger's preview may stand in for a message the chat does not show as new:
// the chat shows no buyer line at all (the recogniser missed it), or one of its buyer lines is
// the preview's message (already taken as seen) or a fragment the recogniser made of it. A chat
// whose buyer lines are all messages of their own, none of them the preview's, is another
// conversation than the one the preview belongs to.
bool PreviewMayStandIn(const std::vector<std::wstring>& clean_texts, const std::wstring& preview);

// True when the conversation's last buyer line may stand in for a hint that is interface text:
// not empty, not the hint itself, at most 60 units, usable, no interface text, no garble.
bool UsableRecentLine(const std::wstring& line, const std::wstring& hint_text, bool garble_filter);

// The handled-memory key of a click that left the same buyer open.
std::wstring UnswitchedKey(const std::wstring& hint_key);

}  // namespace lmj
