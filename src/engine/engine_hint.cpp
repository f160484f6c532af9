// When the chat area yields nothing new to answer, the trigger's own text (the popup preview
// or the pending row) may stand in; when that is interface text, the conversation's last buyer
// line of the last five minutes. Also the two memories these decisions rest on.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "engine/pending_rows.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

constexpr size_t kHintMapCap = 600;
constexpr size_t kLastBuyerLinesCap = 32;
constexpr double kRecentLineSeconds = 300;
const wchar_t kHandledSkip[] = L"该消息已处理过（已回复、已转草稿或人工接待），不再重复处理：";

std::wstring Compact(const std::wstring& text) { return RemoveWhitespace(AsciiLower(text)); }

}  // namespace

void Engine::RememberSeenMessage(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown) {
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    std::lock_guard<std::mutex> lock(state_mutex_);
    seen_messages_.Note(text, buyer, shown, max_dist);
}

void Engine::RememberLastBuyerMessage(const std::wstring& conversation, const std::wstring& text,
                                      const BuyerRef& buyer) {
    if (conversation.empty() || text.empty()) return;
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    last_buyer_lines_[conversation] = BuyerLine{text, Now(), buyer};
    // The oldest entry goes, never the one just written.
    while (last_buyer_lines_.size() > kLastBuyerLinesCap) {
        auto oldest = last_buyer_lines_.end();
        for (auto it = last_buyer_lines_.begin(); it != last_buyer_lines_.end(); ++it) {
            if (it->first == conversation) continue;
            if (oldest == last_buyer_lines_.end() || it->second.time < oldest->second.time) oldest = it;
        }
        if (oldest == last_buyer_lines_.end()) break;
        last_buyer_lines_.erase(oldest);
    }
}

bool Engine::HintCooling(const BuyerRef& buyer, const std::wstring& hint_key, double now) {
    const double dedupe = std::min(config_.GetDouble("notify.hint_dedupe_seconds", 90), 120.0);
    const double retry = std::min(config_.GetDouble("notify.hint_retry_seconds", 30), 60.0);
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    return hint_delivered_.Within(buyer, hint_key, now, dedupe, max_dist) ||
           hint_retry_.Within(buyer, hint_key, now, retry, max_dist);
}

void Engine::NoteHintOutcome(const BuyerRef& buyer, const std::wstring& hint_key, double now, bool delivered_or_handled,
                             const LineMark& shown) {
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    (delivered_or_handled ? hint_delivered_ : hint_retry_).Note(buyer, hint_key, now, max_dist, shown);
    hint_delivered_.TrimToNewest(kHintMapCap);
    hint_retry_.TrimToNewest(kHintMapCap);
}

namespace {

// The forms of a chat's buyer lines that the conversation book compares.
std::vector<std::wstring> BookLines(const std::vector<std::wstring>& texts) {
    std::vector<std::wstring> lines;
    for (const std::wstring& text : texts) {
        const std::wstring n = NormalizeName(text);
        if (n.size() >= 2) lines.push_back(n);
    }
    return lines;
}

}  // namespace

BuyerRef Engine::BuyerOf(const IdentitySnapshot& identity, const std::vector<ChatBlock>& buyer_blocks,
                         const std::vector<ChatBlock>& all) {
    // Nothing of either side above the first buyer line: the chat shows the conversation from
    // its beginning, so a past it lacks is a past it does not have.
    bool from_start = true;
    if (!buyer_blocks.empty()) {
        const int first = 2 * buyer_blocks.front().y + buyer_blocks.front().h;
        from_start = std::none_of(all.begin(), all.end(), [first](const ChatBlock& b) {
            return b.side != kSideUndecided && 2 * b.y + b.h < first;
        });
    }
    return BuyerInBook(identity, BookLines(BlockTexts(buyer_blocks)), from_start);
}

BuyerRef Engine::BuyerOf(const IdentitySnapshot& identity, const std::vector<std::wstring>& lines) {
    // Without the read, a message's own lines tell only whether it is the conversation the last
    // message was taken in (one of its lines in common, as the visitor grouping tells).
    std::vector<std::wstring> keys;
    for (const std::wstring& line : BookLines(lines)) {
        if (line.size() > 2) keys.push_back(line);
    }
    BuyerRef ref(identity);
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    if (!visitor_id_.empty() && AnyCommonLine(grouped_lines_, keys)) ref.conversation = conversation_;
    return ref;
}

BuyerRef Engine::BuyerInBook(const IdentitySnapshot& identity, const std::vector<std::wstring>& lines,
                             bool from_start) {
    // A chat without buyer lines tells nothing of whose it is: the hashes alone (the first
    // conversation of theirs), or nobody known without them.
    BuyerRef ref(identity);
    if (lines.empty()) return ref;
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    ref.conversation = conversation_book_.Resolve(identity, lines, from_start, Now(), max_dist);
    return ref;
}

void Engine::SaySkipOnce(const std::wstring& label, const std::wstring& reason, const BuyerRef& buyer,
                         const std::wstring& words_key, const std::wstring& text, const LineMark& shown, double now) {
    // Each skip is said once per message and reason: never silently, never again at every pass,
    // and never left to a count that other reads move. A buyer nobody can tell is one for this.
    const BuyerRef whose = buyer.Known() ? buyer : BuyerRef::OfConversation(L"?");
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    const std::wstring said = reason + L"|" + words_key;
    if (skips_said_.Within(whose, said, now, HandledMemorySeconds(), max_dist, shown)) return;
    Log(L"info", label + L" " + reason + text.substr(0, 30));
    skips_said_.Note(whose, said, now, max_dist, shown);
    skips_said_.TrimToNewest(kHintMapCap);
}

bool Engine::SkippedAsDone(const std::wstring& label, const BuyerRef& buyer, const std::wstring& hint_key,
                           const std::wstring& text, const LineMark& shown, double now) {
    const double dedupe = std::min(config_.GetDouble("notify.hint_dedupe_seconds", 90), 120.0);
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    const wchar_t* reason = nullptr;
    // A line more with these words than when they were handled or delivered is the buyer
    // asking again: a message of its own, which these memories do not decide about.
    if (RecentlyHandled(buyer, hint_key, shown)) {
        reason = kHandledSkip;
        message_handled_ = true;
    } else if (hint_delivered_.Within(buyer, hint_key, now, dedupe, max_dist, shown)) {
        reason = L"该消息已送达过耀林云，冷却中跳过：";
        message_handled_ = true;
    } else if (HintCooling(buyer, hint_key, now)) {
        // Tried, not delivered: its retry comes after the short cooling.
        reason = L"该消息刚才未送达耀林云，冷却后重试：";
    } else {
        return false;
    }
    SaySkipOnce(label, reason, buyer, hint_key, text, shown, now);
    return true;
}

ClickLanding Engine::TriggerClickLanding(const ChatCapture& after) {
    if (!trigger_before_.picture.IsValid() && trigger_before_.identity.buyer_hash.empty())
        return ClickLanding::kNoClick;
    // Look-alike buyers share their identity regions: a click between two of them changed the
    // chat only. Without hashes the chat alone tells whether the click switched anything.
    const ConversationSigns signs =
        SignsBetween(trigger_before_.identity, trigger_before_.picture, after.identity, after.picture);
    return ClickSwitchedConversation(signs, config_.GetDouble("multi_shop.max_diff_before_send", 15.0))
               ? ClickLanding::kSwitched
               : ClickLanding::kSameConversation;
}

void Engine::DraftUnswitchedClick(const ChatRead& read) {
    const std::wstring p = NormalizeLine(CleanPreviewText(read.preview));
    if (p.empty()) return;
    // The open buyer's own message, already handled (its popup lingers): nothing to do.
    // Otherwise the failed click is remembered for the buyer left open, apart from that buyer's
    // own messages, and not drafted again while that buyer stays open.
    const std::wstring hint_key = CanonicalHintKey(p);
    const std::wstring situation = UnswitchedKey(hint_key);
    const BuyerRef& open = read.screen.whose;
    // The chat does not show the message, so no line of it tells whether it is a new one.
    for (const std::wstring* done : {&hint_key, &situation}) {
        if (!RecentlyHandled(open, *done, LineMark())) continue;
        SaySkipOnce(read.label, kHandledSkip, open, *done, p, LineMark(), Now());
        message_handled_ = true;
        return;
    }
    Log(L"warn",
        read.label + L" 点击提醒后会话没有切换，聊天区也看不到这条消息，不把回复发到当前会话：" + p.substr(0, 40));
    AddDraftFor(read.label + L" " + p, L"", L"点击提醒后会话未切换，无法确认是哪位买家", L"", DraftBuyer());
    handled_messages_.Note(open, situation, Now(), config_.GetInt("identity.visual_hash_max_dist", 8));
    message_handled_ = true;
}

std::wstring Engine::RecentBuyerLine(const ChatRead& read, double now) {
    const std::wstring conv = read.key.substr(0, read.key.find(L'|'));
    if (conv.empty()) return std::wstring();
    // One popup source announces every buyer: its last line stands in only for the buyer who
    // wrote it, never for whoever is open now.
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    const BuyerRef& open = read.screen.whose;
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    auto it = last_buyer_lines_.find(conv);
    if (it != last_buyer_lines_.end() && now - it->second.time <= kRecentLineSeconds &&
        SameBuyer(it->second.buyer, open, max_dist)) {
        return it->second.text;
    }
    return std::wstring();
}

bool Engine::AnswerHint(const ChatRead& read, const std::wstring& text, const std::wstring& key_suffix,
                        const std::wstring& hint_key, double now) {
    const LineMark shown = MarkOfWords(read.clean, read.all, text);
    const bool ok = ProcessBuyerMessage(text, {}, read.label, read.key + key_suffix, read.screen, read.preview, shown);
    const bool d = delivered_to_cloud_.load();
    NoteHintOutcome(read.screen.whose, hint_key, now, d || ok || message_handled_, shown);
    // A message kept as a draft has ended as well: it waits for no retry.
    return d || ok || message_handled_;
}

bool Engine::HandleHintFallback(const ChatRead& read, const std::wstring& reason) {
    if (read.preview.empty()) return false;
    const std::vector<std::wstring> clean_texts = BlockTexts(read.clean);
    const bool garble_filter = config_.GetBool("ocr_garble_filter", true);
    const HintText hint = PlanHintText(read.preview, clean_texts, garble_filter);
    const std::wstring& l = hint.text;
    const BuyerRef& buyer = read.screen.whose;
    const bool noise = hint.plan == HintPlan::kNoise || hint.plan == HintPlan::kEmpty;
    // Nothing of it can be answered; its words (the trigger's own, when nothing is left of them
    // cleaned) tell one such message from the next.
    auto say_noise = [&] {
        const std::wstring words = CanonicalHintKey(hint.cleaned.empty() ? read.preview : hint.cleaned);
        SaySkipOnce(read.label, L"弹窗预览是噪声/过短，本条不走预览兜底：", buyer, words, hint.cleaned, LineMark(),
                    Now());
        return false;
    };
    // A trigger without any words of a message: no conversation has anything of it to answer.
    if (noise && hint.cleaned.empty()) return say_noise();
    // The trigger was clicked but the same conversation is still open, and the chat does not
    // show the message: the click did not open the conversation the preview belongs to, so the
    // open one must not get its answer. The user gets the case instead (once). When the chat
    // does show it (the list's row of the conversation already open, its message taken as
    // history at the start), it is this buyer's and goes on below. Without the buyer's hashes
    // a conversation that shows no buyer line could be anybody's: the trigger's own list keeps
    // the message.
    switch (JudgePreviewAfterClick(read.landing, !read.screen.identity.buyer_hash.empty(),
                                   ChatShowsPreview(clean_texts, read.preview), !clean_texts.empty())) {
        case PreviewAfterClick::kUnswitched:
            DraftUnswitchedClick(read);
            return false;
        case PreviewAfterClick::kNoBuyerLine:
            Log(L"warn",
                read.label +
                    L" 点击提醒后打开的会话里看不到买家消息，也没有买家身份区可核对，不用预览回复，原消息留给待回复队列：" +
                    NormalizeLine(CleanPreviewText(read.preview)).substr(0, 30));
            // A popup's message is left to the list (a row's own read already waits for its retry).
            if (read.key.compare(0, 10, L"workbench:") == 0) DeferToPendingList(hint.cleaned, false);
            return false;
        case PreviewAfterClick::kMayUse:
            break;
    }
    if (noise) return say_noise();
    if (hint.plan == HintPlan::kGarbled) {
        Log(L"warn", read.label + L" 弹窗预览是 OCR 乱码，本条不发往耀林云：" + l.substr(0, 40));
        return false;
    }
    if (l != hint.preview_line)
        Log(L"info", read.label + L" 用聊天区原话替换带昵称残字的预览：" + hint.preview_line + L" → " + l);
    const std::wstring hint_key = CanonicalHintKey(hint.cleaned);
    const double now = Now();
    if (hint.plan == HintPlan::kInterfaceText) {
        Log(L"warn", read.label + L" 弹窗兜底内容是界面文字，本条不发往耀林云：" + l.substr(0, 50));
        const std::wstring r = RecentBuyerLine(read, now);
        if (!UsableRecentLine(r, l, garble_filter)) {
            SendFallbackReply(read.label, L"只识别到界面文字", read.screen);
            return false;
        }
        if (SkippedAsDone(read.label, buyer, hint_key, r, MarkOfWords(read.clean, read.all, r), now)) return false;
        Log(L"info", read.label + L" OCR 未识别到买家消息，改用本会话最近买家原话发往耀林云：" + r);
        return AnswerHint(read, r, L"|recent:" + Compact(r).substr(0, 20), hint_key, now);
    }
    // The chat shows buyer lines of its own and none is the preview's: the conversation open
    // is not the one the trigger announced (the merchant may have opened another), so the
    // preview's message is not answered here; the trigger's own list keeps it.
    if (!PreviewMayStandIn(clean_texts, read.preview)) {
        Log(L"warn", read.label + L" 聊天区的买家消息都不是提醒里的这条，当前会话可能不是该买家的，不用预览回复：" +
                         l.substr(0, 30));
        // A popup's message is left to the list (a row's own read already waits for its retry).
        if (read.key.compare(0, 10, L"workbench:") == 0) DeferToPendingList(hint.cleaned, false);
        return false;
    }
    // Only this buyer's own earlier message counts: another buyer's identical words are a
    // message of their own.
    if (SkippedAsDone(read.label, buyer, hint_key, l, MarkOfWords(read.clean, read.all, l), now)) return false;
    Log(L"info", read.label + L" " + reason + L"，改用弹窗预览回复：" + l);
    // Delivered, answered or drafted, the message has its outcome; only one that reached
    // neither the cloud nor an end is tried again after the short cooling.
    if (AnswerHint(read, l, L"|hint:" + hint.compact.substr(0, 20), hint_key, now)) return true;
    Log(L"warn", read.label + L" 本条未送达耀林云，短冷却后重试：" + l.substr(0, 30));
    return false;
}

}  // namespace lmj
