// One buyer message from text to its end: screened, checked, identified, answered by the reply
// sources, held to repeat suppression and the guard, compared with the screen and typed - or
// kept as a draft with its reason.
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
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
            Log(L"info", label + L" DeepSeek 修正 OCR 文字：" + text.substr(0, 30) + L" → " +
                             verdict.corrected.substr(0, 30));
            return verdict.corrected;
        }
        return text;
    }
    if (code == kVerifyTooSoon || code == kVerifyQuotaUsedUp) {
        if (TakeWarningSlot()) Log(L"info", label + L" DeepSeek 校验跳过（" + reason + L"），沿用本地结果");
    }
    return text;
}

void Engine::NoteHandledMessage(const IdentitySnapshot& buyer, const std::wstring& text, const std::wstring& preview) {
    const double now = Now();
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    for (const std::wstring& key : {CanonicalHintKey(text), CanonicalHintKey(CleanPreviewText(preview))}) {
        handled_messages_.Note(buyer, key, now, max_dist);
    }
    handled_messages_.TrimToNewest(600);
    message_handled_ = true;
}

Engine::ScreenCheck Engine::CheckScreenBeforeSend(const Bitmap& reference, const ScreenRect& rect,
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
    return SameVisualHash(identity, now_open, config_.GetInt("identity.visual_hash_max_dist", 8)) ? ScreenCheck::kSame
                                                                                                   : ScreenCheck::kChanged;
}

bool Engine::ProcessBuyerMessage(const std::wstring& text_in, const std::vector<std::wstring>& context,
                                 const std::wstring& label, const std::wstring& key, const ChatCapture& screen,
                                 const std::wstring& preview) {
    delivered_to_cloud_.exchange(false);
    message_handled_ = false;
    std::wstring text = text_in;

    if (IsWorkbenchUiLine(text)) {
        const std::wstring p = CleanedPreview(preview);
        if (!p.empty() && p.size() <= 60 && IsUsablePreviewText(p) && !IsWorkbenchUiLine(p)) {
            Log(L"info", label + L" 拦截界面文字，改用弹窗预览发往耀林云：" + text.substr(0, 40) + L" → " + p);
            text = p;
        } else {
            Log(L"warn", label + L" 内容不是买家消息，未发送到耀林云：" + text.substr(0, 60));
            return false;
        }
    }
    if (config_.GetBool("ocr_garble_filter", true) && IsGarbled(text)) {
        const std::wstring p = CleanedPreview(preview);
        if (!p.empty() && p.size() <= 60 && IsUsablePreviewText(p) && !IsWorkbenchUiLine(p) && !IsGarbled(p)) {
            Log(L"info", label + L" 拦截 OCR 乱码，改用弹窗预览发往耀林云：" + text.substr(0, 40) + L" → " + p);
            text = p;
        } else {
            Log(L"warn", label + L" OCR 乱码且无干净预览，未发送到耀林云：" + text.substr(0, 60));
            return false;
        }
    }
    bool not_buyer = false;
    text = VerifyOcrText(text, label, &not_buyer);
    if (not_buyer) {
        Log(L"warn", label + L" DeepSeek 判定不是买家消息，未发送到耀林云：" + text.substr(0, 60));
        return false;
    }
    RememberLastBuyerMessage(key.substr(0, key.find(L'|')), text, screen.identity);
    // The buyer is the one whose identity regions were taken with the chat picture.
    const IdentitySnapshot identity = IdentityFromPictures(screen.shop, screen.buyer);
    ResolveVisitor(text, context, identity);

    const std::wstring context_text = label + L" " + text;
    const std::wstring keyword = guard_.MatchBlockKeyword(text);
    if (!keyword.empty()) Log(L"warn", label + L" 命中「" + keyword + L"」，本条转人工确认（其他会话继续）");

    const ReplyResult result = AskCloud(text);
    if (result.text.empty()) {
        const std::wstring reason = result.source == L"human"   ? L"耀林云提示该会话已转人工接待"
                                    : result.source == L"error" ? L"知识库未命中且AI通道调用失败，转人工"
                                                                : L"知识库未命中，且未启用可用的AI通道，转人工";
        Log(L"warn", label + L" " + reason);
        AddDraft(context_text, L"", reason, keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }
    const std::wstring reply = result.text;
    Log(L"info", label + L" " + (result.source == L"kb" ? L"本地知识库" : L"耀林云") + L"回复：" + reply.substr(0, 40));
    if (!keyword.empty()) {
        AddDraft(context_text, reply, L"买家提到「" + keyword + L"」，需人工确认", keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }

    const std::wstring buyer = VisitorId();
    std::wstring repeat_reason;
    if (CheckRepeat(buyer, reply, &repeat_reason)) {
        AddCounter(kCounterBlocked);
        Log(L"info", label + L" 重复回复已抑制，不再发给同一买家（" + repeat_reason + L"）：" + reply.substr(0, 40));
        if (SendFallbackReply(label, L"原回复重复被抑制", screen)) return true;
        // Nothing went out: the buyer is still waiting, so the user gets the case.
        AddDraft(context_text, reply, L"原回复重复被抑制，兜底回复也未发出（" + repeat_reason + L"）", keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }

    std::wstring why;
    bool waited = false;
    if (!guard_.Allow(reply, key, &why, false, false)) {
        bool allowed = false;
        if (ContainsText(why, L"会话冷却")) {
            const double w = guard_.CooldownRemaining(key);
            if (w > 0 && w <= 60) {
                Log(L"info", FormatW(L"%s 护栏冷却中，等待 %.0f 秒后继续发送（不转草稿）", label.c_str(), w));
                SetStatus(FormatW(L"护栏冷却中 · %.0f 秒后发送", w));
                if (WaitEngine(static_cast<int>(std::ceil((w + 0.3) * 1000)))) {
                    why.clear();
                    allowed = guard_.Allow(reply, key, &why, false, false);
                    waited = allowed;
                }
            }
        }
        if (!allowed) {
            AddCounter(kCounterBlocked);
            Log(L"warn", label + L" 护栏拦截：" + why);
            AddDraft(context_text, reply, L"护栏：" + why, keyword);
            NoteHandledMessage(screen.identity, text, preview);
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
    WaitEngine(static_cast<int>(std::trunc(RandomUniform(0.8, 2.0) * 1000)));
    std::wstring error;
    const ScreenCheck check = CheckScreenBeforeSend(reference, screen.rect, screen.identity, &error);
    if (check == ScreenCheck::kCaptureFailed) {
        AddCounter(kCounterBlocked);
        Log(L"warn", label + L" 发送前截不到画面，放弃发送：" + error);
        RaiseUserAlert(L"发送前截不到画面，这条没发出去：" + error);
        AddDraft(context_text, reply, L"发送前截不到画面：" + error, keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }
    if (check == ScreenCheck::kChanged) {
        AddCounter(kCounterBlocked);
        Log(L"warn", label + L" 发送前画面已变化，放弃发送以防发错店");
        AddDraft(context_text, reply, L"发送前画面变化，防发错店", keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }
    if (StopRequested()) {
        AddDraft(context_text, reply, L"引擎已停止，未发送", keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }
    if (!SendReply(reply, false)) {
        AddCounter(kCounterErrors);
        AddDraft(context_text, reply, L"自动发送失败（权限/窗口），可人工重试", keyword);
        NoteHandledMessage(screen.identity, text, preview);
        return false;
    }
    RecordReply(buyer, reply);
    guard_.RecordSent(key);
    AddCounter(kCounterReplied);
    message_handled_ = true;
    Log(L"info", label + L" 已自动发送：" + reply.substr(0, 45));
    return true;
}

}  // namespace lmj
