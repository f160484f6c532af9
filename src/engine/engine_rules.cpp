#include "engine/engine_rules.h"

#include <algorithm>
#include <cmath>

#include "core/simplified.h"
#include "core/text_util.h"
#include "engine/agent_records.h"
#include "engine/pending_rows.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/relogin_rules.h"
#include "workbench/text_classify.h"

namespace lmj {

namespace {
constexpr double kMaxSettleMs = 30000.0;
constexpr int kDefaultMaxAttempts = 3;
// More unseen buyer blocks than this at once: an old conversation was opened.
constexpr size_t kMaxNewBlocks = 4;
constexpr size_t kMessageKeyUnits = 48;
constexpr size_t kContextLines = 3;
constexpr size_t kChatPreviewUnits = 30;
constexpr size_t kPipelinePreviewUnits = 60;
constexpr double kCooldownWaitSeconds = 60;
constexpr int kRowClickInset = 140;
// A popup's words and a row's, cut at different lengths, name one message when the shorter has
// this many units and begins the longer.
constexpr size_t kDeferralPrefixUnits = 6;
// The workbench lists a message's row with its popup or right after it; a deferred message is
// looked for in the list this long after it was left, and again this long after the last read.
constexpr double kDeferralSettleSeconds = 2;
constexpr double kDeferredReadGapSeconds = 3;

std::wstring Compact(const std::wstring& text) { return RemoveWhitespace(AsciiLower(text)); }

// How many of the session's buyer lines (longer than 2 units) are on screen, and the longest.
int CommonLines(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b, size_t* longest) {
    int n = 0;
    *longest = 0;
    for (const std::wstring& x : a) {
        if (x.size() <= 2) continue;
        if (std::find(b.begin(), b.end(), x) == b.end()) continue;
        ++n;
        *longest = std::max(*longest, x.size());
    }
    return n;
}

bool IsCounterUnit(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L' ' || c == 0x3000; }

}  // namespace

int ClampSettleMs(double seconds, int floor_ms) {
    const double ms = seconds > 0 ? seconds * 1000.0 : 0.0;
    const double floor = floor_ms > 0 ? static_cast<double>(floor_ms) : 0.0;
    // Clamp in double before converting, so a huge or NaN delay never reaches the int cast.
    const double wait = std::max(ms, floor);
    if (!(wait > 0)) return 0;
    if (wait >= kMaxSettleMs) return static_cast<int>(kMaxSettleMs);
    return static_cast<int>(wait);
}

bool ReachedMaxAttempts(int count, int limit) { return count >= (limit > 0 ? limit : kDefaultMaxAttempts); }

bool IsCheckDue(bool enabled, bool /*engine_running*/, double now, double last, double interval) {
    if (!enabled || !(interval > 0)) return false;
    return last <= 0 || now - last >= interval;
}

bool IsNonNegativeAtLeast(double value, double minimum) { return value >= 0 && value >= std::max(0.0, minimum); }

// ---- reading the open conversation ----------------------------------------------------------

double GarbleRetryScale(double ocr_scale) {
    double s = ocr_scale;
    if (!(s > 2.0)) s = 2.0;
    s = std::min(s, 4.0);
    return std::min(s + 1.0, 4.0);
}

bool RetryReadsBetter(size_t retry_blocks, int retry_garble, size_t blocks, int garble) {
    return retry_blocks >= blocks && retry_garble < garble;
}

std::vector<ChatBlock> RecoverBuyerBlocks(const std::vector<ChatBlock>& blocks) {
    std::vector<ChatBlock> kept;
    for (const ChatBlock& block : blocks) {
        if (NormalizeBlockText(block).size() < 2 || IsChatNoiseLine(block.text)) continue;
        const std::wstring text = TrimWhitespace(block.text);
        size_t cut = 0;
        while (cut < text.size() && IsCounterUnit(text[cut])) ++cut;
        if (cut == text.size()) continue;
        ChatBlock copy = block;
        copy.text = text.substr(cut);
        kept.push_back(copy);
    }
    return kept;
}

bool ChatShowsReloginDialog(const std::vector<ChatBlock>& blocks, bool dialog_seen_lately) {
    if (!dialog_seen_lately) return false;
    return std::any_of(blocks.begin(), blocks.end(), [](const ChatBlock& b) { return LooksLikeReloginText(b.text); });
}

namespace {

// The blocks of the read whose middle lies below the middle of that line.
int BlocksBelow(const ChatBlock& line, const std::vector<ChatBlock>& all) {
    const int middle = 2 * line.y + line.h;
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [middle](const ChatBlock& b) { return 2 * b.y + b.h > middle; }));
}

// The mark of these lines (indexes into buyer, top to bottom).
LineMark MarkOf(const std::vector<size_t>& lines, const std::vector<ChatBlock>& buyer,
                const std::vector<ChatBlock>& all) {
    LineMark mark;
    mark.count = static_cast<int>(lines.size());
    if (!lines.empty()) mark.below = BlocksBelow(buyer[lines.back()], all);
    return mark;
}

}  // namespace

std::vector<TextLines> LinesByText(const std::vector<ChatBlock>& buyer, const std::vector<ChatBlock>& all) {
    std::vector<TextLines> groups;
    for (size_t i = 0; i < buyer.size(); ++i) {
        const std::wstring text = NormalizeBlockText(buyer[i]);
        if (text.empty()) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&text](const TextLines& g) { return g.text == text; });
        if (it == groups.end()) it = groups.insert(groups.end(), TextLines{text, {}, {}});
        it->lines.push_back(i);
    }
    for (TextLines& g : groups) g.shown = MarkOf(g.lines, buyer, all);
    return groups;
}

LineMark MarkOfWords(const std::vector<ChatBlock>& buyer, const std::vector<ChatBlock>& all,
                     const std::wstring& words) {
    const std::wstring key = CanonicalHintKey(words);
    if (key.empty()) return LineMark();
    std::vector<size_t> lines;
    for (size_t i = 0; i < buyer.size(); ++i) {
        if (CanonicalHintKey(buyer[i].text) == key) lines.push_back(i);
    }
    return MarkOf(lines, buyer, all);
}

UnseenChoice PickUnseenBlock(const std::vector<std::wstring>& unseen_texts, const std::vector<bool>& answered_below,
                             const std::wstring& preview, bool announced) {
    UnseenChoice choice;
    if (unseen_texts.empty()) return choice;
    auto answered = [&answered_below](size_t i) { return i < answered_below.size() && answered_below[i]; };
    std::vector<size_t> open;
    for (size_t i = 0; i < unseen_texts.size(); ++i) {
        if (!answered(i)) open.push_back(i);
    }
    // Every unseen line has an answer below it: the choice is made among them all.
    if (open.empty()) {
        for (size_t i = 0; i < unseen_texts.size(); ++i) open.push_back(i);
    }
    std::vector<std::wstring> open_texts;
    for (size_t i : open) open_texts.push_back(unseen_texts[i]);
    choice.index = open[FindLineIndex(open_texts, preview)];
    for (size_t i = 0; i < unseen_texts.size(); ++i) {
        if (i == choice.index) continue;
        (answered(i) ? choice.answered : choice.merged).push_back(i);
    }
    if (unseen_texts.size() > kMaxNewBlocks) {
        choice.pick = announced ? UnseenPick::kOldConversationAnswer : UnseenPick::kOldConversationSkip;
    }
    return choice;
}

bool SellerLineBelow(const ChatBlock& line, const std::vector<ChatBlock>& all) {
    const int middle = 2 * line.y + line.h;
    return std::any_of(all.begin(), all.end(),
                       [middle](const ChatBlock& b) { return b.side == kSideSeller && 2 * b.y + b.h > middle; });
}

ChosenText ChooseMessageText(const std::wstring& line, const std::wstring& preview, bool trust_preview) {
    const std::wstring p = CleanPreviewText(preview);
    const bool usable = !p.empty() && p.size() <= kChatPreviewUnits && IsUsablePreviewText(p) && !IsChatUiNoise(p) &&
                        !IsWorkbenchUiLine(p);
    // A preview cut short (a long message in a small popup or row) never stands in for the
    // line: the line stays whole and only Reconcile may mend single units of it.
    if (usable && !IsCutShortPreview(line, preview)) {
        // A line that is no message of its own (a fragment the recogniser made of the one the
        // preview shows) gives way to the preview. A line that is a message of its own is the
        // open conversation's: the preview may be another buyer's (popups replace each other,
        // the merchant opens conversations), so it never takes that line's place.
        const bool misread = PreviewReplacesLine(line, preview) && !IsUsablePreviewText(line);
        // A trusted preview (a pending row) gives its clean text to the same message.
        const bool same_message = trust_preview && PreviewNamesLine(line, preview);
        if (misread || same_message) return {NormalizeLine(p), TextSource::kPreview};
    }
    ChosenText chosen{Reconcile(line, preview), TextSource::kLine};
    if (chosen.text != line) chosen.source = TextSource::kReconciled;
    return chosen;
}

std::vector<std::wstring> BlockTexts(const std::vector<ChatBlock>& blocks) {
    std::vector<std::wstring> texts;
    texts.reserve(blocks.size());
    for (const ChatBlock& b : blocks) texts.push_back(b.text);
    return texts;
}

std::wstring MessageKey(const std::wstring& conversation_key, const std::wstring& text) {
    const std::wstring short_key = Compact(text).substr(0, kMessageKeyUnits);
    return short_key.empty() ? conversation_key : conversation_key + L"|msg:" + short_key;
}

std::vector<std::wstring> ContextLines(const std::vector<ChatBlock>& clean, const std::wstring& text,
                                       const std::vector<std::wstring>& merged) {
    std::vector<std::wstring> context;
    const size_t n = clean.size();
    const size_t from = n > kContextLines ? n - kContextLines - 1 : 0;
    for (size_t i = 0; i < n; ++i) {
        const std::wstring c = NormalizeLine(clean[i].text);
        const bool near_last = i >= from && i + 1 < n;
        const bool goes_with = std::find(merged.begin(), merged.end(), c) != merged.end();
        if (c == text || !(near_last || goes_with)) continue;
        if (std::find(context.begin(), context.end(), c) == context.end()) context.push_back(c);
    }
    return context;
}

// ---- one buyer message ------------------------------------------------------------------------

ScreenedText ScreenBuyerText(const std::wstring& text, const std::wstring& preview, bool garble_filter) {
    const std::wstring p = NormalizeLine(CleanPreviewText(preview));
    const bool preview_ok =
        !p.empty() && p.size() <= kPipelinePreviewUnits && IsUsablePreviewText(p) && !IsWorkbenchUiLine(p);
    ScreenedText out;
    out.text = text;
    if (IsWorkbenchUiLine(out.text)) {
        if (!preview_ok) {
            out.verdict = TextScreen::kUiRejected;
            return out;
        }
        out.text = p;
        out.ui_replaced = true;
        out.verdict = TextScreen::kPreview;
    }
    if (garble_filter && IsGarbled(out.text)) {
        if (!preview_ok || IsGarbled(p)) {
            out.verdict = TextScreen::kGarbleRejected;
            return out;
        }
        out.text = p;
        out.garble_replaced = true;
        out.verdict = TextScreen::kPreview;
    }
    return out;
}

std::wstring DraftReason(DraftCause cause, const std::wstring& detail) {
    switch (cause) {
        case DraftCause::kHuman:
            return L"耀林云提示该会话已转人工接待";
        case DraftCause::kCloudFailed:
            return L"知识库未命中且AI通道调用失败，转人工";
        case DraftCause::kNoChannel:
            return L"知识库未命中，且未启用可用的AI通道，转人工";
        case DraftCause::kKeyword:
            return L"买家提到「" + detail + L"」，需人工确认";
        case DraftCause::kRepeat:
            return L"原回复重复被抑制，兜底回复也未发出（" + detail + L"）";
        case DraftCause::kGuard:
            return L"护栏：" + detail;
        case DraftCause::kCaptureFailed:
            return L"发送前截不到画面：" + detail;
        case DraftCause::kScreenChanged:
            return L"发送前画面变化，防发错店";
        case DraftCause::kStopped:
            return L"引擎已停止，未发送";
        case DraftCause::kSendFailed:
            return L"自动发送失败（权限/窗口），可人工重试";
        case DraftCause::kInputBusy:
            return L"输入框里已有未发送的文字（可能是人工正在输入），未自动发送";
        case DraftCause::kNotSent:
            return L"按发送键后回复仍在输入框里，工作台没有发出";
        case DraftCause::kUnconfirmed:
            return L"按了发送键但没看到发出去（输入框被挡住、有别的文字或聊天区没有这条），请人工确认是否已发出";
        case DraftCause::kPromptShown:
            return L"服务态度提醒一直挡着发送区，回复未输入";
        case DraftCause::kMerchantBusy:
            return L"工作台前的人一直在使用键盘或鼠标，没等到停手，未自动发送";
        case DraftCause::kClipboardBusy:
            return L"剪贴板被占用（其他程序一直打开着它或没有响应），回复未粘贴，可人工重试";
    }
    return L"";
}

namespace {

// A unit of somebody's words in text read from the input box or a bubble: letters, digits and
// Chinese characters, also full-width letters and digits, kana, compatibility ideographs and
// emoji (surrogate pairs). Brackets, quotes, colons and blanks are what the recogniser misreads
// most in small text, and nobody's words are told by them.
bool IsBoxWordUnit(wchar_t c) {
    const bool wide = (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
    const bool more = (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4DC0 && c <= 0x4DFF) || (c >= 0xF900 && c <= 0xFAFF);
    return IsWordUnit(c) || wide || more || (c >= 0xD800 && c <= 0xDFFF);
}

// The text as the box's words are compared: simplified, lower case, without blanks.
std::wstring BoxText(const std::wstring& text) { return RemoveWhitespace(AsciiLower(ToSimplified(text))); }

// The word units of a text read from the input box, lower case.
std::wstring InputBoxWords(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : BoxText(text)) {
        if (IsBoxWordUnit(c)) out += c;
    }
    return out;
}

size_t WordCount(const std::wstring& box_text) {
    return static_cast<size_t>(std::count_if(box_text.begin(), box_text.end(), IsBoxWordUnit));
}

// Which part of a text a read of the box may show: all of it, or its end (the box scrolled to
// the caret after a paste), or its beginning or end (a box opened again, drawn from its top).
enum class Shown { kWhole, kEnd, kBeginningOrEnd };

// True when the read is what the recogniser makes of the text (or of the part of it the box
// shows): a character read as another (one word unit in six at most, none in a text of three
// or fewer), marks read otherwise, lost or added - but no word unit lost, and no word unit more
// than the text has but for one: a mark read as a character ("「" as "上"), or the caret at the
// very end, which the recogniser reads as a stroke or a character. Two more are somebody's
// typing.
bool ReadsAsText(const std::wstring& read_in, const std::wstring& text_in, Shown shown) {
    const std::wstring t = BoxText(text_in);
    const std::wstring r = BoxText(read_in);
    const size_t read_words = WordCount(r);
    const size_t text_words = WordCount(t);
    if (read_words == 0 || text_words == 0) return false;
    constexpr int kNever = 1 << 20;
    const size_t m = t.size(), n = r.size();
    // cost[k][i][j]: the fewest misread word units aligning the text's first i units with the
    // read's first j, with k word units read where the text has none (0 or 1). The part of the
    // text the box does not show costs nothing.
    using Table = std::vector<std::vector<int>>;
    Table cost[2] = {Table(m + 1, std::vector<int>(n + 1, kNever)), Table(m + 1, std::vector<int>(n + 1, kNever))};
    for (size_t i = 0; i <= m; ++i) {
        const bool hidden_beginning = shown != Shown::kWhole;
        if (i == 0 || hidden_beginning || (cost[0][i - 1][0] == 0 && !IsBoxWordUnit(t[i - 1]))) cost[0][i][0] = 0;
    }
    for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i <= m; ++i) {
            for (size_t j = 1; j <= n; ++j) {
                int best = cost[k][i][j];
                const bool read_word = IsBoxWordUnit(r[j - 1]);
                // A mark added by the recogniser.
                if (!read_word) best = std::min(best, cost[k][i][j - 1]);
                if (i > 0) {
                    const bool word = IsBoxWordUnit(t[i - 1]);
                    if (t[i - 1] == r[j - 1] || !read_word) {
                        // Read as itself, or as a mark (a word unit read as a mark counts).
                        best = std::min(best, cost[k][i - 1][j - 1] + (t[i - 1] != r[j - 1] && word ? 1 : 0));
                    } else if (word) {
                        best = std::min(best, cost[k][i - 1][j - 1] + 1);  // a character read as another
                    } else if (k == 1) {
                        best = std::min(best, cost[0][i - 1][j - 1]);  // a mark read as a character
                    }
                    if (!word) best = std::min(best, cost[k][i - 1][j]);  // a mark lost
                }
                cost[k][i][j] = best;
            }
        }
    }
    int found = kNever;
    for (size_t i = 0; i <= m; ++i) {
        // The read ends where the text ends, unless the box may show only the beginning.
        if (i != m && shown != Shown::kBeginningOrEnd) continue;
        found = std::min({found, cost[0][i][n], cost[1][i][n]});
        // ... or with the caret read as one unit more after it.
        if (i == m && n > 0) found = std::min(found, cost[0][i][n - 1]);
    }
    const size_t misreads = read_words <= 3 ? 0 : std::max<size_t>(1, read_words / 6);
    if (found > static_cast<int>(misreads)) return false;
    // A piece of a text only when it is a good part of it: a few of its words typed by somebody
    // else are not the assistant's text.
    if (shown == Shown::kBeginningOrEnd && read_words < std::min<size_t>(text_words, 8)) return false;
    return true;
}

}  // namespace

namespace {

std::wstring DigitsOf(const std::wstring& text) {
    std::wstring d;
    for (wchar_t c : text) {
        if (IsAsciiDigit(c)) d += c;
    }
    return d;
}

}  // namespace

bool ReadsAsSameMessage(const std::wstring& line, const std::wstring& preview) {
    constexpr size_t kFewestUnits = 6;
    const std::wstring p = InputBoxWords(WithoutCutMarker(CleanPreviewText(preview)));
    const std::wstring l = InputBoxWords(line);
    if (p.size() < kFewestUnits || l.size() < kFewestUnits) return false;
    const int allowed = static_cast<int>(std::max<size_t>(1, p.size() / 6));
    auto same = [&](const std::wstring& part) { return DigitsOf(p) == DigitsOf(part) && EditDistance(p, part) <= allowed; };
    return same(l) || (l.size() > p.size() && same(l.substr(0, p.size())));
}

bool IsOwnInputText(const std::wstring& read, const std::vector<std::wstring>& own_texts) {
    return std::any_of(own_texts.begin(), own_texts.end(),
                       [&read](const std::wstring& own) { return ReadsAsText(read, own, Shown::kBeginningOrEnd); });
}

bool ShowsOnlyPastedText(const std::wstring& read, const std::wstring& pasted) {
    return ReadsAsText(read, pasted, Shown::kEnd);
}

bool ReadsLikeText(const std::wstring& read, const std::wstring& text) {
    const std::wstring r = InputBoxWords(read);
    const std::wstring p = InputBoxWords(text);
    if (r.empty() || p.empty()) return false;
    // A bubble is read from a picture of the chat, larger text than the box's: its words are
    // the text's, a unit misread here and there, and no more than one unit plus one in ten more.
    const int extra = static_cast<int>(r.size()) - static_cast<int>(p.size());
    if (extra > 1 + static_cast<int>(p.size()) / 10) return false;
    const int best = PieceDistance(r, p);
    return best <= std::max<int>(2, static_cast<int>(r.size()) / 4);
}

bool Delivered(SendOutcome outcome) { return outcome == SendOutcome::kSent || outcome == SendOutcome::kSeenSent; }

DraftCause DraftCauseOf(SendOutcome outcome) {
    switch (outcome) {
        case SendOutcome::kSwitched:
            return DraftCause::kScreenChanged;
        case SendOutcome::kInputBusy:
            return DraftCause::kInputBusy;
        case SendOutcome::kStopped:
            return DraftCause::kStopped;
        case SendOutcome::kNotSent:
            return DraftCause::kNotSent;
        case SendOutcome::kUnconfirmed:
            return DraftCause::kUnconfirmed;
        case SendOutcome::kPromptShown:
            return DraftCause::kPromptShown;
        case SendOutcome::kMerchantBusy:
            return DraftCause::kMerchantBusy;
        case SendOutcome::kClipboardBusy:
            return DraftCause::kClipboardBusy;
        case SendOutcome::kSent:
        case SendOutcome::kSeenSent:
        case SendOutcome::kFailed:
            break;
    }
    return DraftCause::kSendFailed;
}

SendOutcome JudgeSendKey(BoxAfterSend box, ChatAfterSend chat) {
    switch (box) {
        case BoxAfterSend::kEmpty:
            return chat == ChatAfterSend::kNoReply ? SendOutcome::kUnconfirmed : SendOutcome::kSent;
        case BoxAfterSend::kStillPasted:
            return SendOutcome::kNotSent;
        case BoxAfterSend::kOther:
        case BoxAfterSend::kUnknown:
            break;
    }
    return SendOutcome::kUnconfirmed;
}

std::wstring NewestSellerText(const std::vector<ChatBlock>& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (it->side == kSideSeller) return it->text;
    }
    return std::wstring();
}

bool NewestSellerLineIs(const std::vector<ChatBlock>& blocks, const std::wstring& text) {
    const std::wstring line = NewestSellerText(blocks);
    // Read as loosely as the box is, but the whole of it: a bubble shows all of a reply, and a
    // short line of the same words is another message.
    return ReadsLikeText(line, text) && InputBoxWords(line).size() * 4 >= InputBoxWords(text).size() * 3;
}

bool ChatShowsSentBelow(const std::vector<ChatBlock>& blocks, const std::wstring& text, const std::wstring& answers) {
    const ChatBlock* newest_buyer = nullptr;
    const ChatBlock* anchor = nullptr;
    for (const ChatBlock& b : blocks) {
        if (b.side != kSideBuyer) continue;
        newest_buyer = &b;
        if (!answers.empty() && PreviewNamesLine(NormalizeLine(b.text), answers)) anchor = &b;
    }
    if (anchor == nullptr) anchor = newest_buyer;
    const int below = anchor == nullptr ? -1 : 2 * anchor->y + anchor->h;
    const size_t words = InputBoxWords(text).size();
    return std::any_of(blocks.begin(), blocks.end(), [&](const ChatBlock& b) {
        return b.side == kSideSeller && 2 * b.y + b.h > below && ReadsLikeText(b.text, text) &&
               InputBoxWords(b.text).size() * 4 >= words * 3;
    });
}

DraftCause NoReplyCause(const std::wstring& source) {
    if (source == L"human") return DraftCause::kHuman;
    if (source == L"error") return DraftCause::kCloudFailed;
    return DraftCause::kNoChannel;
}

bool WaitsOutCooldown(const std::wstring& refusal, double remaining_seconds) {
    return ContainsText(refusal, L"会话冷却") && remaining_seconds > 0 && remaining_seconds <= kCooldownWaitSeconds;
}

bool BlockedBeforeTyping(ScreenCheck check, bool stopping, DraftCause* cause) {
    if (check == ScreenCheck::kCaptureFailed) {
        *cause = DraftCause::kCaptureFailed;
    } else if (check == ScreenCheck::kChanged) {
        *cause = DraftCause::kScreenChanged;
    } else if (stopping) {
        *cause = DraftCause::kStopped;
    } else {
        return false;
    }
    return true;
}

// ---- the same conversation --------------------------------------------------------------------

bool ShowsSameConversation(const ConversationSigns& s, double max_diff) {
    if (!s.chats_seen) return false;
    if (!s.first_text) return s.first_hash && s.second_hash && s.same_hash && !s.second_text;
    if (!(s.chat_diff <= max_diff)) return false;
    return !s.first_hash || (s.second_hash && s.same_hash);
}

bool ClickSwitchedConversation(const ConversationSigns& s, double max_diff) {
    if (s.first_hash && s.second_hash && !s.same_hash) return true;
    if (!s.chats_seen) return false;
    if (!s.first_text) return s.second_text || !(s.first_hash && s.second_hash);
    return !(s.chat_diff <= max_diff);
}

PreviewAfterClick JudgePreviewAfterClick(ClickLanding landing, bool buyer_hash, bool chat_shows_preview,
                                         bool any_buyer_line) {
    if (landing == ClickLanding::kSameConversation && !chat_shows_preview) return PreviewAfterClick::kUnswitched;
    if (landing == ClickLanding::kSwitched && !buyer_hash && !any_buyer_line) return PreviewAfterClick::kNoBuyerLine;
    return PreviewAfterClick::kMayUse;
}

bool IdentityHeldDuringCapture(bool before_hash, bool after_hash, bool same_hash) {
    if (!before_hash && !after_hash) return true;
    return before_hash && after_hash && same_hash;
}

// ---- agent replies ----------------------------------------------------------------------------

bool IsFreshSession(double session_time, double now, double active_seconds) {
    return active_seconds > 0 && session_time > 0 && now - session_time <= active_seconds;
}

RelayVerdict DecideRelayTarget(const RelayFacts& f) {
    RelayVerdict v;
    bool match = false;
    if (f.both_hashes) {
        if (!f.same_buyer) {
            v.target = RelayTarget::kOtherBuyer;
            v.switched = true;
            return v;
        }
        // Look-alike buyers (the same masked name, the default avatar) hash alike: when the
        // session has buyer lines, one of them must be on screen as well.
        v.lines_gone = !f.reply_lines.empty() && !AnyCommonLine(f.reply_lines, f.screen_keys);
        if (v.lines_gone) {
            v.target = RelayTarget::kUnsure;
            v.retryable = true;
            return v;
        }
        match = true;
    } else {
        // Without the identity regions the lines alone must be convincing: one long line in
        // common, or two.
        size_t longest = 0;
        match = CommonLines(f.reply_lines, f.screen_keys, &longest) >= 2 || longest >= 6;
    }
    const bool seen = AnyLineSharesPrefix(f.seller_texts, f.last_relayed, 3);
    v.switched = f.confirmed && f.confirmed_epoch != f.epoch_now;
    v.shared = AnyLongLineShared(f.other_sessions, f.screen_keys, 6);
    const bool fresh_same = f.fresh && f.reply_epoch == f.epoch_now;
    const int target = DecideAgentReplyTarget(match, seen, v.switched, f.confirmed, f.confirmed ? f.confirmed_age : -1,
                                              f.sticky_seconds, f.sticky_enabled, fresh_same, v.shared);
    if (target == 2) {
        v.target = RelayTarget::kUnsure;
        v.retryable = !(v.switched || v.shared);
    } else if (target == 1) {
        v.target = f.confirmed ? RelayTarget::kTrustedConfirmed : RelayTarget::kTrustedFresh;
    } else {
        v.target = RelayTarget::kConfirmed;
    }
    return v;
}

// ---- the pending list -------------------------------------------------------------------------

int FindPendingHeader(const std::vector<OcrLine>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring t = NormalizeLine(lines[i].text);
        if (!ContainsText(t, L"待回复") || !ContainsText(t, L"消息")) continue;
        return lines[i].y + lines[i].h * 0.5 < 0 ? -1 : static_cast<int>(i);
    }
    return -1;
}

std::set<std::wstring> PendingRowsToForget(const std::set<std::wstring>& before, const std::set<std::wstring>& now,
                                           bool list_was_lost) {
    if (list_was_lost) return before;
    std::set<std::wstring> gone;
    for (const std::wstring& key : before) {
        if (!now.count(key)) gone.insert(key);
    }
    return gone;
}

std::wstring PendingRowSlot(const std::vector<std::wstring>& row_keys, size_t row) {
    if (row >= row_keys.size()) return std::wstring();
    size_t place = 0;
    for (size_t i = 0; i < row; ++i) place += row_keys[i] == row_keys[row] ? 1 : 0;
    return row_keys[row] + L"#" + std::to_wstring(place);
}

PendingChoice ChoosePendingRow(const std::vector<std::wstring>& row_keys, const std::map<std::wstring, double>& handled,
                               const std::map<std::wstring, double>& opened,
                               const std::map<std::wstring, double>& retried, double now,
                               const PendingWindows& windows) {
    auto within = [now](const std::map<std::wstring, double>& map, const std::wstring& key, double window) {
        auto it = map.find(key);
        return it != map.end() && now - it->second < window;
    };
    PendingChoice choice;
    for (size_t i = 0; i < row_keys.size(); ++i) {
        const std::wstring& key = row_keys[i];
        RowWait wait = RowWait::kNone;
        if (!key.empty()) {
            const std::wstring slot = PendingRowSlot(row_keys, i);
            if (within(handled, slot, windows.handled)) {
                wait = RowWait::kHandled;
            } else if (within(retried, key, windows.retry)) {
                wait = RowWait::kRetrying;
            } else if (within(opened, slot, windows.dedupe)) {
                wait = RowWait::kOpened;
            }
        }
        choice.waits.push_back(wait);
        if (wait == RowWait::kNone && choice.row < 0) choice.row = static_cast<int>(i);
    }
    return choice;
}

std::set<std::wstring> PendingRowsShifted(const std::map<std::wstring, int>& before,
                                          const std::map<std::wstring, int>& now) {
    std::set<std::wstring> shifted;
    for (const auto& entry : now) {
        auto it = before.find(entry.first);
        if (it != before.end() && it->second != entry.second) shifted.insert(entry.first);
    }
    return shifted;
}

void PendingRowClickPoint(const OcrLine& line, int region_x, int region_y, int* x, int* y) {
    *x = region_x + line.x + std::min(line.w / 2, kRowClickInset);
    *y = region_y + static_cast<int>(line.y + line.h * 0.5);
}

bool PendingRowSettled(bool found, bool delivered, bool handled) { return (found && delivered) || handled; }

// ---- messages left to the pending list --------------------------------------------------------

std::wstring DeferralKey(const std::wstring& words) { return CanonicalHintKey(WithoutCutMarker(words)); }

bool DeferralMatchesRow(const std::wstring& deferral_key, const std::wstring& row_key) {
    if (deferral_key.empty() || row_key.empty()) return false;
    if (deferral_key == row_key) return true;
    const std::wstring& shorter = deferral_key.size() < row_key.size() ? deferral_key : row_key;
    const std::wstring& longer = deferral_key.size() < row_key.size() ? row_key : deferral_key;
    return shorter.size() >= kDeferralPrefixUnits && longer.compare(0, shorter.size(), shorter) == 0;
}

PendingScanDue PendingScanDueAt(const PendingClock& c, const std::vector<double>& left_at) {
    PendingScanDue due;
    if (!(c.interval > 0)) return due;
    const double settle = std::min(kDeferralSettleSeconds, c.interval / 3);
    const double gap = std::min(kDeferredReadGapSeconds, c.interval / 3);
    for (double left : left_at) {
        const double waited = c.now - left;
        if (waited >= settle && waited <= c.interval && c.now - c.last_read >= gap) due.deferred = true;
    }
    due.periodic = c.now - c.last_periodic > c.interval && c.now - c.last_notification > c.idle;
    return due;
}

int ChooseRowToOpen(const PendingChoice& choice, const std::vector<std::wstring>& row_keys,
                    const std::vector<PendingDeferral>& deferrals, bool deferred_only) {
    std::vector<const PendingDeferral*> oldest_first;
    for (const PendingDeferral& d : deferrals) oldest_first.push_back(&d);
    std::stable_sort(oldest_first.begin(), oldest_first.end(),
                     [](const PendingDeferral* a, const PendingDeferral* b) { return a->left_at < b->left_at; });
    for (const PendingDeferral* d : oldest_first) {
        for (size_t i = 0; i < row_keys.size() && i < choice.waits.size(); ++i) {
            if (choice.waits[i] == RowWait::kNone && DeferralMatchesRow(d->key, row_keys[i])) {
                return static_cast<int>(i);
            }
        }
    }
    return deferred_only ? -1 : choice.row;
}

DeferralFate DeferralAfterRead(const PendingDeferral& d, const PendingListRead& list, double now, double interval) {
    if (list.read) {
        bool listed = false, handled = false;
        for (size_t i = 0; i < list.row_keys.size(); ++i) {
            if (!DeferralMatchesRow(d.key, list.row_keys[i])) continue;
            listed = true;
            if (static_cast<int>(i) == list.opened && list.opened_ended) return DeferralFate::kOpened;
            const RowWait wait = i < list.waits.size() ? list.waits[i] : RowWait::kNone;
            if (wait == RowWait::kHandled || wait == RowWait::kOpened) handled = true;
        }
        if (handled) return DeferralFate::kHandled;
        if (!listed && d.listed) return DeferralFate::kGone;
    }
    return now - d.left_at > interval ? DeferralFate::kExpired : DeferralFate::kWaiting;
}

// ---- the hint fallback ------------------------------------------------------------------------

HintText PlanHintText(const std::wstring& preview, const std::vector<std::wstring>& clean_texts, bool garble_filter) {
    HintText h;
    h.cleaned = CleanPreviewText(preview);
    const std::wstring& p = h.cleaned;
    if (p.empty() || p.size() > kChatPreviewUnits || IsChatUiNoise(p) || !IsUsablePreviewText(p)) return h;
    h.preview_line = NormalizeLine(p);
    h.text = h.preview_line;
    if (garble_filter && IsGarbled(h.text)) {
        h.plan = HintPlan::kGarbled;
        return h;
    }
    if (!clean_texts.empty()) {
        const std::wstring c = NormalizeLine(clean_texts[FindLineIndex(clean_texts, p)]);
        const std::wstring cc = Compact(c), lc = Compact(WithoutCutMarker(h.text));
        if (!c.empty() && c.size() <= kPipelinePreviewUnits && IsUsablePreviewText(c) && !IsChatUiNoise(c) &&
            (ContainsText(cc, lc) || ContainsText(lc, cc))) {
            h.text = c;
        }
    }
    h.compact = Compact(h.text);
    if (h.compact.empty()) {
        h.plan = HintPlan::kEmpty;
    } else {
        h.plan = IsWorkbenchUiLine(h.text) ? HintPlan::kInterfaceText : HintPlan::kPreview;
    }
    return h;
}

bool ChatShowsPreview(const std::vector<std::wstring>& clean_texts, const std::wstring& preview) {
    for (const std::wstring& line : clean_texts) {
        if (PreviewNamesLine(NormalizeLine(line), preview)) return true;
    }
    return false;
}

bool PreviewMayStandIn(const std::vector<std::wstring>& clean_texts, const std::wstring& preview) {
    if (clean_texts.empty() || ChatShowsPreview(clean_texts, preview)) return true;
    for (const std::wstring& line : clean_texts) {
        const std::wstring l = NormalizeLine(line);
        if (PreviewReplacesLine(l, preview) && !IsUsablePreviewText(l)) return true;
    }
    return false;
}

bool UsableRecentLine(const std::wstring& line, const std::wstring& hint_text, bool garble_filter) {
    return !line.empty() && line != hint_text && line.size() <= kPipelinePreviewUnits && IsUsablePreviewText(line) &&
           !IsChatUiNoise(line) && !IsWorkbenchUiLine(line) && !(garble_filter && IsGarbled(line));
}

std::wstring UnswitchedKey(const std::wstring& hint_key) { return L"unswitched|" + hint_key; }

}  // namespace lmj
