// Who the open conversation is with: the shop and buyer regions of the workbench window,
// their visual hashes and the names read from them, and the grouping of buyer messages into
// cloud visitors.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "workbench/chat_picture.h"
#include "workbench/ocr_text.h"
#include "workbench/text_classify.h"

namespace lmj {

bool Engine::CaptureIdentityPictures(Bitmap* shop, Bitmap* buyer) {
    bool shop_ok = false, buyer_ok = false;
    const ScreenRect shop_rect = RegionFromConfig("identity.shop_region", &shop_ok);
    const ScreenRect buyer_rect = RegionFromConfig("identity.buyer_region", &buyer_ok);
    if (!shop_ok || !buyer_ok) return false;
    *shop = CaptureRegion(shop_rect);
    *buyer = CaptureRegion(buyer_rect);
    return true;
}

IdentitySnapshot Engine::HashesOf(const Bitmap& shop, const Bitmap& buyer) {
    IdentitySnapshot snapshot;
    if (shop.IsValid()) snapshot.shop_hash = VisualHash(shop);
    if (buyer.IsValid()) snapshot.buyer_hash = VisualHash(buyer);
    return snapshot;
}

IdentitySnapshot Engine::CaptureIdentityHashes() {
    Bitmap shop, buyer;
    if (!CaptureIdentityPictures(&shop, &buyer)) return IdentitySnapshot();
    return HashesOf(shop, buyer);
}

std::wstring Engine::ReadShopName(const Bitmap& picture) {
    if (!picture.IsValid()) return std::wstring();
    for (const OcrLine& line : ocr_.Recognize(picture, 0)) {
        const std::wstring t = NormalizeLine(line.text);
        if (t.size() < 3 || t.size() > 30 || !ContainsText(t, L"店")) continue;
        if (t.size() >= 4 && ContainsText(t, L"店铺接待")) continue;
        return t;
    }
    return std::wstring();
}

std::wstring Engine::ReadBuyerNickname(const Bitmap& picture, bool loose) {
    if (!picture.IsValid()) return std::wstring();
    static const wchar_t* const kNotNames[] = {L"下单", L"备注", L"关注", L"账号", L"点此", L"添加"};
    for (const OcrLine& line : ocr_.Recognize(picture, 0)) {
        const std::wstring t = NormalizeLine(line.text);
        if (t.size() < 2 || t.size() > 24) continue;
        if (t.find(L'*') != std::wstring::npos || t.find(L'\xFF0A') != std::wstring::npos) return t;
        if (!loose) continue;
        if (t.size() <= 8 && !ContainsAny(t, kNotNames)) return t;
    }
    return std::wstring();
}

ChatCapture Engine::CaptureChat(const ScreenRect& rect, std::wstring* error) {
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    for (int attempt = 1;; ++attempt) {
        ChatCapture capture;
        capture.rect = rect;
        // The buyer is looked at on both sides of the chat picture: a switch right before or
        // right after it would otherwise give one buyer's lines the other buyer's identity.
        Bitmap shop_before, buyer_before;
        const bool regions = CaptureIdentityPictures(&shop_before, &buyer_before);
        capture.picture = desktop_.capture(rect, error);
        if (!capture.picture.IsValid() || !regions) return capture;
        CaptureIdentityPictures(&capture.shop, &capture.buyer);
        capture.identity = HashesOf(capture.shop, capture.buyer);
        const IdentitySnapshot before = HashesOf(shop_before, buyer_before);
        if (IdentityHeldDuringCapture(!before.buyer_hash.empty(), !capture.identity.buyer_hash.empty(),
                                      SameVisualHash(before, capture.identity, max_dist))) {
            return capture;
        }
        // Taken again once the workbench has drawn whatever it switched to; a workbench that
        // keeps switching (somebody clicking through the list) is read on a later pass.
        if (attempt >= kChatCaptureTries || !SleepUnlessStopped(300)) {
            Log(L"warn", FormatW(L"聊天区截图期间会话一直在切换（买家区前后不一致，已试 %d 次），这次不读取", attempt));
            ChatCapture unsettled;
            unsettled.rect = rect;
            unsettled.unsettled = true;
            if (error != nullptr) *error = L"截图期间工作台切换了会话";
            return unsettled;
        }
    }
}

ChatCapture Engine::LookAtOpenConversation() {
    bool ok = false;
    const ScreenRect rect = RegionFromConfig("chat_region", &ok);
    if (ok) {
        ChatCapture screen = CaptureChat(rect, nullptr);
        if (screen.picture.IsValid()) return screen;
    }
    ChatCapture hashes_only;
    hashes_only.identity = CaptureIdentityHashes();
    return hashes_only;
}

ConversationSigns Engine::SignsBetween(const IdentitySnapshot& first, const Bitmap& first_chat,
                                       const IdentitySnapshot& second, const Bitmap& second_chat) {
    ConversationSigns signs;
    signs.first_hash = !first.buyer_hash.empty();
    signs.second_hash = !second.buyer_hash.empty();
    signs.same_hash = SameVisualHash(first, second, config_.GetInt("identity.visual_hash_max_dist", 8));
    signs.chats_seen = first_chat.IsValid() && second_chat.IsValid();
    if (signs.chats_seen) {
        signs.chat_diff = ChatChangePercent(first_chat, second_chat);
        signs.first_text = ChatHasText(first_chat);
        signs.second_text = ChatHasText(second_chat);
    }
    return signs;
}

IdentitySnapshot Engine::CaptureIdentity() {
    Bitmap shop, buyer;
    if (!CaptureIdentityPictures(&shop, &buyer)) return IdentitySnapshot();
    return IdentityFromPictures(shop, buyer);
}

IdentitySnapshot Engine::IdentityFromPictures(const Bitmap& shop, const Bitmap& buyer) {
    IdentitySnapshot snapshot = HashesOf(shop, buyer);
    if (!ocr_available_.load()) return snapshot;

    snapshot.shop_name = ReadShopName(shop);
    if (snapshot.shop_name.empty() && shop.IsValid()) {
        const Bitmap stretched = Bitmap::StretchForOcr(shop);
        snapshot.shop_name = ReadShopName(stretched);
        if (snapshot.shop_name.empty()) snapshot.shop_name = ReadShopName(Bitmap::Upscale(stretched, 2.0));
    }
    snapshot.buyer_nickname = ReadBuyerNickname(buyer, false);
    if (snapshot.buyer_nickname.empty() && buyer.IsValid()) {
        const Bitmap stretched = Bitmap::StretchForOcr(buyer);
        snapshot.buyer_nickname = ReadBuyerNickname(stretched, false);
        if (snapshot.buyer_nickname.empty()) {
            snapshot.buyer_nickname = ReadBuyerNickname(Bitmap::Upscale(stretched, 2.0), false);
        }
        if (snapshot.buyer_nickname.empty()) {
            const Bitmap crop =
                Bitmap::Crop(buyer, static_cast<int>(0.13 * buyer.width), 0, static_cast<int>(0.22 * buyer.width),
                             std::max(static_cast<int>(0.62 * buyer.height), 8));
            snapshot.buyer_nickname = ReadBuyerNickname(Bitmap::Upscale(Bitmap::StretchForOcr(crop), 4.0), true);
        }
    }
    return snapshot;
}

void Engine::ResolveVisitor(const std::wstring& text, const std::vector<std::wstring>& context,
                            const IdentitySnapshot& snapshot, const std::wstring* conversation) {
    std::vector<std::wstring> lines;
    for (const std::wstring& c : context) {
        const std::wstring n = NormalizeName(c);
        if (n.size() > 2) lines.push_back(n);
    }
    const std::wstring own = NormalizeName(text);
    if (own.size() > 2) lines.push_back(own);
    if (lines.size() > 5) lines.erase(lines.begin(), lines.end() - 5);

    const std::wstring prefix = config_.GetString("yorin.visitor_prefix", L"lmj");
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    const double window = std::max(config_.GetDouble("yorin.visitor_group_sec", 300), 0.0);
    const bool has_hash = !snapshot.buyer_hash.empty();

    std::lock_guard<std::mutex> lock(conversation_mutex_);
    const std::wstring old_key = MakeSessionKey(identity_);
    const std::wstring new_key = MakeSessionKey(snapshot);
    // Look-alike buyers share the hashes: the book's conversation (their chats) tells them
    // apart, so one never posts into the other's cloud session.
    const bool by_book = conversation != nullptr;
    const std::wstring conv = by_book ? *conversation : std::wstring();
    bool same = false;
    if (has_hash && !old_key.empty()) {
        same = SameVisualHash(identity_, snapshot, max_dist) && (!by_book || conv == conversation_);
    } else if (by_book && !has_hash) {
        same = !visitor_id_.empty() && !conv.empty() && conv == conversation_;
    } else {
        same = !visitor_id_.empty() && AnyCommonLine(grouped_lines_, lines);
    }
    const std::wstring old_id = visitor_id_;
    if (!same) {
        // A conversation met before keeps its visitor.
        std::wstring visitor = by_book ? conversation_book_.VisitorOf(snapshot, conv, max_dist) : std::wstring();
        if (visitor.empty() && has_hash) {
            // The visitor of the hashes (and of the look-alike's number after them).
            visitor = MakeVisitorId(prefix, new_key + conv);
        } else if (visitor.empty()) {
            const std::wstring seed = !lines.empty() ? lines.front() : text;
            visitor = MakeVisitorId(prefix, seed);
            // Two conversations may begin with the same words: the second gets a visitor of its own.
            if (by_book && conversation_book_.VisitorTaken(visitor, conv)) visitor = MakeVisitorId(prefix, seed + conv);
        }
        visitor_id_ = visitor;
    }
    if (by_book) {
        conversation_book_.SetVisitor(snapshot, conv, visitor_id_, max_dist);
        conversation_ = conv;
    }
    if (has_hash) identity_ = snapshot;
    message_identity_ = snapshot;
    grouped_lines_ = lines;
    display_name_ = has_hash ? SessionDisplayLabel(snapshot, visitor_id_, text) : VisitorDisplayName(visitor_id_, text);

    const double now = Now();
    const bool within = window > 0 && last_visitor_resolution_ > 0 && now - last_visitor_resolution_ <= window;
    last_visitor_resolution_ = now;
    if (visitor_id_ != old_id || (has_hash && new_key != old_key)) {
        // Every change of visitor or of session key moves the epoch, also inside the grouping
        // window (which only names the case in the log): the agent relay's trust in a session
        // ends with it, so one buyer's reply never goes to the next on trust alone.
        conversation_epoch_.fetch_add(1);
        Log(L"info", L"店铺=" + (snapshot.shop_name.empty() ? std::wstring(L"(未识别)") : snapshot.shop_name) +
                         L" 买家=" +
                         (snapshot.buyer_nickname.empty() ? std::wstring(L"(昵称未读出)") : snapshot.buyer_nickname) +
                         L" 访客=" + visitor_id_ + L" 显示名=" + display_name_ +
                         (same     ? L"（同一买家，复用会话）"
                          : within ? L"（同一对话窗口的新消息）"
                                   : L"（新会话）"));
    }
    std::lock_guard<std::mutex> agent(agent_mutex_);
    for (auto& entry : cloud_sessions_) {
        CloudSession& session = entry.second;
        if (session.visitor_id != visitor_id_) continue;
        session.buyer_lines = lines;
        if (has_hash) session.identity = snapshot;
    }
}

}  // namespace lmj
