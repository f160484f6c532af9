// One buyer message from text to its end: screened, checked, identified, answered by the reply
// sources, held to repeat suppression and the guard, compared with the screen and typed - or
// kept as a draft with its reason.
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "services/llm_verify_gate.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

// The preview cleaned as the pipeline uses it in place of the text.
std::wstring CleanedPreview(const std::wstring& preview) { return NormalizeLine(CleanPreviewText(preview)); }

}  // namespace

std::wstring Engine::VerifyOcrText(const std::wstring& text, const std::wstring& label, bool* not_buyer) {
    if (not_buyer != nullptr) *not_buyer = false;
    const double now = Now();
    bool cached_buyer = true;
    std::wstring cached_correction, reason;
    const int code = verify_gate_.Check(text, now, &cached_buyer, &cached_correction, &reason);
    if (code == kVerifyCached) {
        if (!cached_buyer) {
            if (not_buyer != nullptr) *not_buyer = true;
            return text;
        }
        return cached_correction.empty() ? text : cached_correction;
    }
    if (code == kVerifyAsk) {
        if (verify_llm_.api_key().empty()) return text;
        verify_gate_.NoteCall(now);
        // The check carries its own instruction only; it is never asked for a buyer reply.
        const LlmResult result = verify_llm_.CompletePlain({ChatTurn{"user", BuildLlmVerifyPrompt(text)}});
        if (!result.ok) {
            Log(L"warn", label + L" DeepSeek 校验失败，沿用本地结果：" + result.error.substr(0, 60));
            return text;
        }
        const LlmVerifyReply verdict = ParseLlmVerifyReply(result.text);
        if (!verdict.parsed) {
            Log(L"warn", label + L" DeepSeek 校验结果无法解析，沿用本地结果");
            return text;
        }
        verify_gate_.Remember(text, Now(), verdict.is_buyer, verdict.corrected);
        if (!verdict.is_buyer) {
            if (not_buyer != nullptr) *not_buyer = true;
            return text;
        }
        if (!verdict.corrected.empty() && verdict.corrected != text && !IsWorkbenchUiLine(verdict.corrected) &&
            IsUsablePreviewText(verdict.corrected)) {
            Log(L"info",
                label + L" DeepSeek 修正 OCR 文字：" + text.substr(0, 30) + L" → " + verdict.corrected.substr(0, 30));
            return verdict.corrected;
        }
        return text;
    }
    if (code == kVerifyTooSoon || code == kVerifyQuotaUsedUp) {
        if (TakeWarningSlot()) Log(L"info", label + L" DeepSeek 校验跳过（" + reason + L"），沿用本地结果");
    }
    return text;
}

void Engine::NoteHandledMessage(const BuyerRef& buyer, const std::wstring& text, const std::wstring& preview,
                                const LineMark& shown) {
    const double now = Now();
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    // With the lines the chat showed: the same words in a line more are the buyer asking again.
    handled_messages_.Note(buyer, CanonicalHintKey(text), now, max_dist, shown);
    // The trigger's words are this message's only when they name it: a popup or row of another
    // buyer (another conversation was open) stays that buyer's to handle.
    if (PreviewNearlyNamesLine(NormalizeLine(text), preview)) {
        handled_messages_.Note(buyer, CanonicalHintKey(CleanPreviewText(preview)), now, max_dist, shown);
    }
    handled_messages_.TrimToNewest(600);
    message_handled_ = true;
}

ScreenCheck Engine::CheckScreenBeforeSend(const Bitmap& reference, const ScreenRect& rect,
                                          const IdentitySnapshot& identity, std::wstring* error) {
    const Bitmap before_send = CaptureRegion(rect, error);
    if (!before_send.IsValid()) return ScreenCheck::kCaptureFailed;
    if (Bitmap::DiffPercent(reference, before_send) > config_.GetDouble("multi_shop.max_diff_before_send", 15.0)) {
        return ScreenCheck::kChanged;
    }
    if (identity.buyer_hash.empty()) return ScreenCheck::kSame;
    // The chat area can look alike for two buyers (a short conversation, a greeting): the
    // buyer region must still show the buyer the text was meant for.
    const IdentitySnapshot now_open = CaptureIdentityHashes();
    return SameVisualHash(identity, now_open, config_.GetInt("identity.visual_hash_max_dist", 8))
               ? ScreenCheck::kSame
               : ScreenCheck::kChanged;
}

void Engine::KeepDraft(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                       const std::wstring& keyword, const BuyerRef& buyer, const std::wstring& text,
                       const std::wstring& preview, const LineMark& shown) {
    AddDraft(context, reply, reason, keyword);
    NoteHandledMessage(buyer, text, preview, shown);
}

bool Engine::ScreenMessageText(const std::wstring& text_in, const std::wstring& label, const std::wstring& preview,
                               std::wstring* text) {
    const ScreenedText screened = ScreenBuyerText(text_in, preview, config_.GetBool("ocr_garble_filter", true));
    const std::wstring p = CleanedPreview(preview);
    if (screened.ui_replaced) {
        Log(L"info", label + L" 拦截界面文字，改用弹窗预览发往耀林云：" + text_in.substr(0, 40) + L" → " + p);
    }
    if (screened.verdict == TextScreen::kUiRejected) {
        Log(L"warn", label + L" 内容不是买家消息，未发送到耀林云：" + screened.text.substr(0, 60));
        return false;
    }
    if (screened.garble_replaced) {
        Log(L"info", label + L" 拦截 OCR 乱码，改用弹窗预览发往耀林云：" + text_in.substr(0, 40) + L" → " + p);
    }
    if (screened.verdict == TextScreen::kGarbleRejected) {
        Log(L"warn", label + L" OCR 乱码且无干净预览，未发送到耀林云：" + screened.text.substr(0, 60));
        return false;
    }
    bool not_buyer = false;
    *text = VerifyOcrText(screened.text, label, &not_buyer);
    if (not_buyer) {
        Log(L"warn", label + L" DeepSeek 判定不是买家消息，未发送到耀林云：" + text->substr(0, 60));
        return false;
    }
    return true;
}

bool Engine::ProcessBuyerMessage(const std::wstring& text_in, const std::vector<std::wstring>& context,
                                 const std::wstring& label, const std::wstring& key, const ChatCapture& screen,
                                 const std::wstring& preview, const LineMark& shown,
                                 const std::vector<std::wstring>& merged) {
    delivered_to_cloud_.exchange(false);
    message_handled_ = false;
    std::wstring text;
    if (!ScreenMessageText(text_in, label, preview, &text)) return false;
    // The buyer is the one whose identity regions were taken with the chat picture, in the
    // conversation its chat is.
    const IdentitySnapshot identity = IdentityFromPictures(screen.shop, screen.buyer);
    std::vector<std::wstring> lines = context;
    lines.push_back(text);
    const BuyerRef buyer = screen.whose.Known() ? screen.whose : BuyerOf(screen.identity, lines);
    ResolveVisitor(text, context, identity, &buyer.conversation);
    RememberLastBuyerMessage(key.substr(0, key.find(L'|')), text, buyer);

    std::wstring context_text = label + L" " + text;
    std::wstring keyword = guard_.MatchBlockKeyword(text);
    if (!keyword.empty()) Log(L"warn", label + L" 命中「" + keyword + L"」，本条转人工确认（其他会话继续）");
    // A line read with this one is a message of its own as far as the block keywords go: a
    // refund asked for beside a question is never answered with the question's reply.
    for (size_t i = 0; keyword.empty() && i < merged.size(); ++i) {
        keyword = guard_.MatchBlockKeyword(merged[i]);
        if (keyword.empty()) continue;
        Log(L"warn", label + L" 同一次读到的「" + merged[i].substr(0, 30) + L"」命中「" + keyword +
                         L"」，本轮转人工确认（其他会话继续）");
        context_text += L"（同一次读到：" + merged[i].substr(0, 60) + L"）";
    }

    const ReplyResult result = AskCloud(text);
    // The reply as it would be typed: logged, sent, remembered and kept as a draft as such.
    const std::wstring reply = TextToType(result.text);
    if (TrimWhitespace(reply).empty()) {
        const std::wstring reason = DraftReason(NoReplyCause(result.source), L"");
        Log(L"warn", label + L" " + reason);
        KeepDraft(context_text, L"", reason, keyword, buyer, text, preview, shown);
        return false;
    }
    Log(L"info", label + L" " + (result.source == L"kb" ? L"本地知识库" : L"耀林云") + L"回复：" + reply.substr(0, 40));
    DraftCause cause = DraftCause::kKeyword;
    std::wstring detail = keyword;
    if (keyword.empty() && TypeAnswer(reply, text, label, key, screen, &cause, &detail)) {
        // Answered is handled: a popup announced again later neither posts it again nor gets
        // the holding reply.
        NoteHandledMessage(buyer, text, preview, shown);
        return true;
    }
    KeepDraft(context_text, reply, DraftReason(cause, detail), keyword, buyer, text, preview, shown);
    return false;
}

bool Engine::TypeAnswer(const std::wstring& reply, const std::wstring& text, const std::wstring& label,
                        const std::wstring& key, const ChatCapture& screen, DraftCause* cause, std::wstring* detail) {
    const std::wstring buyer = VisitorId();
    std::wstring repeat_reason;
    if (CheckRepeat(buyer, reply, &repeat_reason)) {
        AddCounter(kCounterBlocked);
        Log(L"info", label + L" 重复回复已抑制，不再发给同一买家（" + repeat_reason + L"）：" + reply.substr(0, 40));
        if (SendFallbackReply(label, L"原回复重复被抑制", screen)) return true;
        // Nothing went out: the buyer is still waiting, so the user gets the case.
        *cause = DraftCause::kRepeat;
        *detail = repeat_reason;
        return false;
    }
    std::wstring why;
    bool waited = false;
    if (!guard_.Allow(reply, key, &why, false, false)) {
        const double w = guard_.CooldownRemaining(key);
        if (WaitsOutCooldown(why, w)) {
            Log(L"info", FormatW(L"%s 护栏冷却中，等待 %.0f 秒后继续发送（不转草稿）", label.c_str(), w));
            SetStatus(FormatW(L"护栏冷却中 · %.0f 秒后发送", w));
            if (SleepUnlessStopped(static_cast<int>(std::ceil((w + 0.3) * 1000)))) {
                why.clear();
                waited = guard_.Allow(reply, key, &why, false, false);
            }
        }
        if (!waited) {
            AddCounter(kCounterBlocked);
            Log(L"warn", label + L" 护栏拦截：" + why);
            *cause = DraftCause::kGuard;
            *detail = why;
            return false;
        }
    }
    Bitmap reference = screen.picture;
    if (waited) {
        Bitmap again = CaptureRegion(screen.rect);
        if (again.IsValid()) reference = std::move(again);
    }
    // The short human-like pause comes first, so the comparison below sees the screen as it is
    // right before typing.
    SleepUnlessStopped(static_cast<int>(std::trunc(RandomUniform(0.8, 2.0) * 1000)));
    // A logged-out dialog over the chat hides the conversation every check compares: the reply
    // waits for the relogin guard to close it. One that stays fails the checks (a draft).
    WaitReloginDialogGone(label, L"发送");
    const ScreenCheck check = CheckScreenBeforeSend(reference, screen.rect, screen.identity, detail);
    if (BlockedBeforeTyping(check, StopRequested(), cause)) {
        if (check == ScreenCheck::kCaptureFailed) {
            AddCounter(kCounterBlocked);
            Log(L"warn", label + L" 发送前截不到画面，放弃发送：" + *detail);
            RaiseUserAlert(L"发送前截不到画面，这条没发出去：" + *detail);
        } else if (check == ScreenCheck::kChanged) {
            AddCounter(kCounterBlocked);
            Log(L"warn", label + L" 发送前画面已变化，放弃发送以防发错店");
        }
        return false;
    }
    SendTarget target = TargetOf(screen, label);
    target.answers = text;
    const SendOutcome sent = SendReply(target, reply, false);
    if (!Delivered(sent)) {
        // A send key pressed without the send seen is neither an error nor held back: the
        // draft asks the user to look.
        if (sent != SendOutcome::kUnconfirmed)
            AddCounter(sent == SendOutcome::kFailed ? kCounterErrors : kCounterBlocked);
        *cause = DraftCauseOf(sent);
        return false;
    }
    RecordReply(buyer, reply);
    guard_.RecordSent(key);
    AddCounter(kCounterReplied);
    message_handled_ = true;
    Log(L"info",
        label +
            (sent == SendOutcome::kSeenSent ? L" 已自动发送（之前按发送键后未确认，聊天区已显示发出，未重复输入）："
                                            : L" 已自动发送：") +
            reply.substr(0, 45));
    return true;
}

}  // namespace lmj
