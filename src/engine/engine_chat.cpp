// Reading the open conversation: capture the chat area, recognise it, split it into buyer and
// seller blocks, drop interface text and garble, and pick the one new buyer message to answer.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "engine/pending_rows.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

// Phrases of the workbench's own panels that show up inside the chat area.
const wchar_t* const kInterfacePhrases[] = {
    L"收款金额",   L"小额收款", L"小额打款", L"全部在售",     L"条数据",        L"发送商品", L"重要！您有",
    L"不符合资源", L"服务用语", L"购买力",   L"待回复消息",   L"查看商品规格",  L"商品ID",   L"商品规格",
    L"订单编号",   L"工单提醒", L"快捷回复", L"查看物流详情", L"消费者申请售后"};

int HighestGarble(const std::vector<ChatBlock>& blocks) {
    int best = 0;
    for (const ChatBlock& b : blocks) best = std::max(best, GarbleScore(b.text));
    return best;
}

}  // namespace

std::vector<ChatBlock> Engine::OcrChatBlocks(const Bitmap& picture, double scale, int stop_grace_ms) {
    const std::vector<OcrLine> lines = ocr_.Recognize(picture, scale, stop_grace_ms);
    return SplitChatBlocks(lines, picture.width, config_.GetDouble("buyer_x_max", 0.55),
                           config_.GetDouble("seller_x_min", 0.55), config_.GetInt("row_gap", 32));
}

std::vector<ChatBlock> Engine::DropNoiseLines(const std::vector<ChatBlock>& blocks, bool log) {
    std::vector<ChatBlock> kept;
    for (const ChatBlock& block : blocks) {
        if (ContainsAny(block.text, kInterfacePhrases) || IsWorkbenchUiLine(block.text)) {
            if (log) Log(L"warn", L"过滤工作台界面文字（不是买家消息）：" + block.text);
            continue;
        }
        if (config_.GetBool("ocr_garble_filter", true) && IsGarbled(block.text)) {
            if (log)
                Log(L"warn", FormatW(L"过滤 OCR 乱码行（乱码分 %d）：%s", GarbleScore(block.text), block.text.c_str()));
            continue;
        }
        kept.push_back(block);
    }
    return kept;
}

bool Engine::WaitWorkbenchUsable(const std::wstring& label) {
    if (FindWorkbench()) return true;
    // The conversation is open already (its signs are gone when the click opened it): its
    // message is read once the workbench is back, not dropped.
    Log(L"info", label + L" 工作台被最小化或不可见，等它恢复后再读取");
    for (int waited = 0; waited < kWorkbenchBackWaitMs; waited += 200) {
        if (!SleepUnlessStopped(200)) return false;
        // Back: a moment more for it to draw the chat again.
        if (FindWorkbench()) return SleepUnlessStopped(500);
    }
    Log(L"warn", label + L" 工作台一直没有恢复，本条消息没有读取，请人工查看");
    RaiseUserAlert(L"鹿鸣集工作台被最小化或隐藏，有新消息没有读取，请打开工作台查看。");
    return false;
}

bool Engine::CaptureForRead(const std::wstring& label, ChatCapture* screen) {
    DropAssistantTopmost();
    if (!WaitWorkbenchUsable(label)) return false;
    bool ok = false;
    const ScreenRect rect = RegionFromConfig("chat_region", &ok);
    if (!ok) {
        Log(L"warn", label + L" 聊天区未校准（config 缺 chat_region），跳过");
        return false;
    }
    if (!ocr_available_.load()) {
        Log(L"warn", label + L" OCR 未就绪，跳过");
        return false;
    }
    // The dialog would cover the chat and be read as a buyer's words. The conversation is open
    // already (its signs are gone), so wait for the watch to reconnect rather than drop it.
    if (!WaitReloginDialogGone(label)) return false;
    std::wstring error;
    // The identity regions are taken with the picture: the buyer checked before typing is the
    // one whose chat was read, not whoever is open once the reading is done.
    *screen = CaptureChat(rect, &error);
    if (screen->unsettled) return false;  // said; the picture was fine, the workbench was moving
    if (!screen->picture.IsValid()) {
        const int n = ++capture_failures_;
        Log(L"warn", FormatW(L"%s 截图失败，跳过（连续第 %d 次）：%s", label.c_str(), n, error.c_str()));
        if (n == 1 || n % 60 == 0) RaiseUserAlert(L"截不到画面，无法识别消息：" + error);
        return false;
    }
    if (capture_failures_ > 0) {
        Log(L"info", FormatW(L"截图已恢复（此前连续失败 %d 次）", capture_failures_));
        capture_failures_ = 0;
    }
    return true;
}

void Engine::RetryGarbledRead(const Bitmap& picture, const std::wstring& label, std::vector<ChatBlock>* all,
                              std::vector<ChatBlock>* buyer) {
    if (!config_.GetBool("ocr_garble_retry", true) || HighestGarble(*buyer) < kGarbleThreshold) return;
    const double retry_scale = GarbleRetryScale(config_.GetDouble("ocr_scale", 2.0));
    struct Attempt {
        const wchar_t* name;
        Bitmap picture;
        double scale;
    };
    std::vector<Attempt> attempts = {{L"3x 放大", picture, retry_scale}};
    const Bitmap stretched = Bitmap::StretchForOcr(picture);
    if (stretched.IsValid()) {
        attempts.push_back({L"白底增强", stretched, 0});
        attempts.push_back({L"白底增强 3x", stretched, retry_scale});
    }
    int best = HighestGarble(*buyer);
    for (const Attempt& attempt : attempts) {
        if (StopRequested()) break;
        std::vector<ChatBlock> blocks = OcrChatBlocks(attempt.picture, attempt.scale);
        std::vector<ChatBlock> blocks_buyer = FilterBuyer(blocks);
        const int score = HighestGarble(blocks_buyer);
        if (RetryReadsBetter(blocks_buyer.size(), score, buyer->size(), best)) {
            *all = std::move(blocks);
            *buyer = std::move(blocks_buyer);
            Log(L"info", label + FormatW(L" 乱码重识别：%s 生效，乱码分降至 %d", attempt.name, score));
            best = score;
        }
        if (best == 0) break;
    }
    if (best >= kGarbleThreshold) {
        Log(L"warn", label + FormatW(L" 换倍率重识别后仍乱码（分 %d），本条不把乱码发往耀林云", best));
    }
}

void Engine::RecoverEmptyRead(const std::wstring& label, ChatCapture* screen, std::vector<ChatBlock>* all,
                              std::vector<ChatBlock>* clean) {
    if (clean->empty() && SleepUnlessStopped(700)) {
        ChatCapture again = CaptureChat(screen->rect, nullptr);
        if (again.picture.IsValid()) {
            std::vector<ChatBlock> blocks = OcrChatBlocks(again.picture, 0);
            std::vector<ChatBlock> clean2 = DropNoiseLines(FilterBuyer(blocks), false);
            if (!clean2.empty()) {
                *screen = std::move(again);
                *all = std::move(blocks);
                *clean = std::move(clean2);
                Log(L"info", label + L" 重截后识别到买家消息");
            }
        }
    }
    if (!clean->empty()) return;
    // The first picture still: a second look that found the buyer replaced it.
    const Bitmap stretched = Bitmap::StretchForOcr(screen->picture);
    if (!stretched.IsValid()) return;
    std::vector<ChatBlock> blocks = OcrChatBlocks(stretched, 0);
    *clean = RecoverBuyerBlocks(DropNoiseLines(FilterBuyer(blocks), false));
    if (!clean->empty()) {
        *all = std::move(blocks);
        Log(L"info", label + L" 增强识别后补回买家消息");
    }
}

bool Engine::ReadPastReloginRemains(const std::wstring& label, ChatCapture* screen, std::vector<ChatBlock>* all) {
    // A slow workbench repaints under the logged-out dialog only a while after it closed: a
    // picture taken before shows the dialog's words where the buyer's are, and they must never
    // be answered as the buyer's.
    for (int read = 0; ChatShowsReloginDialog(*all, relogin_.DialogSeenWithin(kReloginRemainsSeconds)); ++read) {
        if (read == kReloginRemainsReads) {
            Log(L"warn", label + L" 聊天区一直显示登录失效弹窗的文字，本条消息不读取，请人工处理");
            RaiseUserAlert(L"工作台聊天区一直显示登录失效弹窗，有消息没有读取，请手动查看");
            return false;
        }
        if (read == 0) Log(L"info", label + L" 聊天区截图里还是登录失效弹窗的文字（工作台尚未重绘），稍后重新截图");
        if (!SleepUnlessStopped(1000) || !WaitReloginDialogGone(label)) return false;
        ChatCapture again = CaptureChat(screen->rect, nullptr);
        if (!again.picture.IsValid()) return false;
        *screen = std::move(again);
        *all = OcrChatBlocks(screen->picture, 0);
    }
    return true;
}

std::vector<const ChatBlock*> Engine::UnseenBlocks(const ChatRead& read, const BuyerRef& buyer) {
    // Seen means seen in this buyer's conversation: another buyer's identical words are new,
    // and so is a line more with words this buyer wrote before (the buyer asked again).
    std::vector<bool> fresh(read.clean.size(), false);
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        for (const TextLines& group : LinesByText(read.clean, read.all)) {
            const size_t n = static_cast<size_t>(seen_messages_.NewLines(group.text, buyer, group.shown, max_dist));
            // The newest lines are the new ones: the chat adds at the bottom.
            for (size_t i = group.lines.size() - std::min(n, group.lines.size()); i < group.lines.size(); ++i) {
                fresh[group.lines[i]] = true;
            }
            // Whatever follows, the read counts as seen: the lines found new are handled (or
            // said to be left) from here, and the ones below each line are its sign later on.
            seen_messages_.Note(group.text, buyer, group.shown, max_dist);
        }
    }
    std::vector<const ChatBlock*> unseen;
    for (size_t i = 0; i < read.clean.size(); ++i) {
        if (fresh[i]) unseen.push_back(&read.clean[i]);
    }
    return unseen;
}

bool Engine::ReadChatRegion(const std::wstring& label, const std::wstring& key, const std::wstring& preview,
                            bool announced, bool trust_preview) {
    read_matched_preview_ = false;
    ChatCapture screen;
    if (!CaptureForRead(label, &screen)) return false;
    std::vector<ChatBlock> all = OcrChatBlocks(screen.picture, 0);
    if (!ReadPastReloginRemains(label, &screen, &all)) return false;
    std::vector<ChatBlock> buyer = FilterBuyer(all);
    RetryGarbledRead(screen.picture, label, &all, &buyer);
    std::vector<ChatBlock> clean = DropNoiseLines(buyer, true);
    RecoverEmptyRead(label, &screen, &all, &clean);
    // Whose conversation this is: every memory of what the read leads to is theirs.
    screen.whose = BuyerOf(screen.identity, clean, all);

    ChatRead read{label, key, preview, clean, screen, all, TriggerClickLanding(screen)};
    // A click that left the conversation as it was opened nothing of the trigger's: its preview
    // names no line here and mends none, unless the chat shows the very message it names.
    const bool preview_here = JudgePreviewAfterClick(read.landing, !screen.identity.buyer_hash.empty(),
                                                     ChatShowsPreview(BlockTexts(clean), preview),
                                                     !clean.empty()) != PreviewAfterClick::kUnswitched;
    const std::wstring named = preview_here ? preview : std::wstring();
    if (clean.empty()) {
        if (HandleHintFallback(read, L"聊天区 OCR 漏识别")) return read_matched_preview_ = true;
        const int n = ++empty_reads_;
        if (n == 1 || n % 10 == 0) {
            Log(L"warn", FormatW(L"%s 没识别到买家消息（连续第 %d 次，已重截+增强识别），跳过", label.c_str(), n));
        }
        return false;
    }
    empty_reads_ = 0;
    const std::vector<const ChatBlock*> unseen = UnseenBlocks(read, screen.whose);
    if (unseen.empty()) {
        if (HandleHintFallback(read, L"买家消息已被基线记为历史")) return read_matched_preview_ = true;
        if (++quiet_skips_ % 10 == 1) Log(L"info", label + L" 聊天区消息均标记为已见过，且弹窗预览不可用，本轮不发送");
        return false;
    }
    quiet_skips_ = 0;
    std::vector<std::wstring> unseen_texts;
    std::vector<bool> answered_below;
    for (const ChatBlock* block : unseen) {
        unseen_texts.push_back(block->text);
        answered_below.push_back(SellerLineBelow(*block, all));
    }
    // The workbench announced a message in this conversation: it is answered, however many
    // unseen lines stand around it (a burst, or a process that has just started and saw none of
    // them). A click that left another conversation open announced nothing there.
    const UnseenChoice choice = PickUnseenBlock(unseen_texts, answered_below, named, announced && preview_here);
    if (choice.pick == UnseenPick::kOldConversationSkip) {
        Log(L"warn",
            FormatW(L"%s 一次出现 %zu 条未见过消息，判定为切入老会话，只记不回复", label.c_str(), unseen.size()));
        // Each by its words: the merchant looking back there finds which lines were left.
        for (const ChatBlock* block : unseen) {
            Log(L"info", label + L" 老会话里的这条只记不回复：" + NormalizeLine(block->text).substr(0, 30));
        }
        return false;
    }
    if (choice.pick == UnseenPick::kOldConversationAnswer) {
        Log(L"info", FormatW(L"%s 切入老会话（%zu 条未见过），只回复最后一条", label.c_str(), unseen.size()));
    }
    const ChatBlock& chosen = *unseen[choice.index];
    const std::wstring line = NormalizeLine(chosen.text);
    const ChosenText chosen_text = ChooseMessageText(line, named, trust_preview);
    // A long message's row or popup shows its beginning, and the popup's small text is read with
    // a unit wrong at times: it still names the message handled, so that message does not wait
    // on for it in the list.
    read_matched_preview_ = chosen_text.source != TextSource::kLine ||
                            (!named.empty() && (PreviewNearlyNamesLine(line, named) || ReadsAsSameMessage(line, named)));
    // Every unseen line ends named: answered below already (by the merchant, or before a
    // restart), or read together with the chosen one and handled in its round.
    for (size_t i : choice.answered) {
        Log(L"info", label + L" 这条下面已有卖家回复，按已回复处理，不再单独回复：" +
                         NormalizeLine(unseen[i]->text).substr(0, 30));
    }
    if (chosen_text.source != TextSource::kPreview && config_.GetBool("reply.skip_if_others_replied", false) &&
        HasSellerReplyAfter(all, NormalizeBlockText(chosen))) {
        Log(L"info", label + L" 等待期间其他客服/机器人已回复，本条不再重复回复");
        AddCounter(kCounterBlocked);
        return true;
    }
    const std::wstring& text = chosen_text.text;
    if (chosen_text.source == TextSource::kPreview) {
        Log(L"info", label + L" 聊天区 OCR 与弹窗预览不符，改用预览原文：" + line + L" → " + text);
    } else if (chosen_text.source == TextSource::kReconciled) {
        Log(L"info", label + L" 已用提醒原文校正错字：" + line + L" → " + text);
    }
    std::vector<std::wstring> merged;
    for (size_t i : choice.merged) {
        merged.push_back(NormalizeLine(unseen[i]->text));
        Log(L"info",
            label + L" 同一次读到多条新消息，这条并入选中的那条处理，不单独回复：" + merged.back().substr(0, 30));
    }
    Log(L"info", FormatW(L"%s 新买家消息(%zu 条待处理，选中第 %zu 条)：%s", label.c_str(), unseen.size(),
                         choice.index + 1, text.substr(0, 60).c_str()));
    ProcessBuyerMessage(text, ContextLines(clean, text, merged), label, MessageKey(key, text), screen, named,
                        MarkOfWords(read.clean, read.all, chosen.text), merged);
    // The lines that went with it ended with it: announced again, they are handled. A round that
    // ended without any outcome (its line was no buyer's message) took none of them along.
    for (size_t m = 0; m < merged.size(); ++m) {
        if (message_handled_) {
            NoteHandledMessage(screen.whose, merged[m], std::wstring(),
                               MarkOfWords(read.clean, read.all, unseen[choice.merged[m]]->text));
        } else if (!delivered_to_cloud_.load()) {
            Log(L"warn", label + L" 同一次读到的这条所在的一轮没有处理，未回复，请人工查看：" + merged[m].substr(0, 30));
        }
    }
    return true;
}

}  // namespace lmj
