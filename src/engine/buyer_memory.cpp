#include "engine/buyer_memory.h"

#include <algorithm>

namespace lmj {
namespace {

bool Known(const IdentitySnapshot& buyer) { return !buyer.buyer_hash.empty(); }

// Only the hashes tell a buyer; names are OCR readings and may differ for the same person.
IdentitySnapshot HashesOf(const IdentitySnapshot& buyer) {
    IdentitySnapshot h;
    h.shop_hash = buyer.shop_hash;
    h.buyer_hash = buyer.buyer_hash;
    return h;
}

}  // namespace

BuyerRef::BuyerRef(const IdentitySnapshot& identity) : hashes(HashesOf(identity)) {}

BuyerRef BuyerRef::OfConversation(const std::wstring& conversation) {
    BuyerRef ref;
    ref.conversation = conversation;
    return ref;
}

bool BuyerRef::Known() const { return lmj::Known(hashes) || !conversation.empty(); }

bool SameBuyer(const BuyerRef& a, const BuyerRef& b, int max_dist) {
    if (Known(a.hashes) || Known(b.hashes)) return SameVisualHash(a.hashes, b.hashes, max_dist);
    return !a.conversation.empty() && a.conversation == b.conversation;
}

bool ShowsNewLine(const LineMark& then, const LineMark& now) {
    if (now.count <= 0) return false;
    if (now.count > then.count) return true;
    // As many lines or fewer: the newest is a new one only when fewer blocks follow it than
    // followed the newest then (blocks are added below a line, never taken away). One block
    // fewer may be one the recogniser missed this time; an old line that scrolled away had
    // most of the chat below it.
    return then.count > 0 && now.below + 1 < then.below;
}

void BuyerTextMemory::Note(const BuyerRef& buyer, const std::wstring& key, double now, int max_dist,
                           const LineMark& shown) {
    if (key.empty() || !buyer.Known()) return;
    std::vector<Entry>& list = entries_[key];
    for (Entry& e : list) {
        if (SameBuyer(e.buyer, buyer, max_dist)) {
            e.time = now;
            e.shown = shown;
            return;
        }
    }
    list.push_back(Entry{buyer, now, shown});
}

bool BuyerTextMemory::Within(const BuyerRef& buyer, const std::wstring& key, double now, double window, int max_dist,
                             const LineMark& shown) const {
    if (key.empty() || !buyer.Known()) return false;
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    for (const Entry& e : it->second) {
        if (now - e.time < window && SameBuyer(e.buyer, buyer, max_dist) && !ShowsNewLine(e.shown, shown)) return true;
    }
    return false;
}

void BuyerTextMemory::Forget(const std::wstring& key) { entries_.erase(key); }

void BuyerTextMemory::TrimToNewest(size_t cap) {
    size_t size = Size();
    while (size > cap) {
        auto oldest_key = entries_.end();
        size_t oldest_index = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            for (size_t i = 0; i < it->second.size(); ++i) {
                if (oldest_key == entries_.end() || it->second[i].time < oldest_key->second[oldest_index].time) {
                    oldest_key = it;
                    oldest_index = i;
                }
            }
        }
        oldest_key->second.erase(oldest_key->second.begin() + static_cast<std::ptrdiff_t>(oldest_index));
        if (oldest_key->second.empty()) entries_.erase(oldest_key);
        --size;
    }
}

size_t BuyerTextMemory::Size() const {
    size_t n = 0;
    for (const auto& entry : entries_) n += entry.second.size();
    return n;
}

int SeenMessages::NewLines(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown, int max_dist) const {
    if (text.empty() || shown.count <= 0) return 0;
    const Entry* own = nullptr;
    int most = -1;  // the most lines shown by a read of nobody known (of anybody, for such a read)
    for (const Entry& e : entries_) {
        if (e.text != text) continue;
        if (!e.buyer.Known() || !buyer.Known()) {
            most = std::max(most, e.shown.count);
        } else if (SameBuyer(e.buyer, buyer, max_dist)) {
            own = &e;
        }
    }
    if (own != nullptr) {
        if (shown.count > own->shown.count) return shown.count - own->shown.count;
        return ShowsNewLine(own->shown, shown) ? 1 : 0;
    }
    // Another conversation may have shown these lines: only a line more than any showed is new.
    if (most >= 0) return std::max(0, shown.count - most);
    return shown.count;
}

void SeenMessages::Note(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown, int max_dist) {
    if (text.empty() || shown.count <= 0) return;
    Entry entry{text, buyer, shown};
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->text != text || it->buyer.Known() != buyer.Known()) continue;
        if (buyer.Known() && !SameBuyer(it->buyer, buyer, max_dist)) continue;
        // A read that misses a line or a block (a misreading, a line scrolled away) does not
        // lower what was seen: only a new newest line starts its own count of blocks below.
        entry.shown.count = std::max(it->shown.count, shown.count);
        if (!ShowsNewLine(it->shown, shown)) entry.shown.below = std::max(it->shown.below, shown.below);
        entries_.erase(it);
        break;
    }
    entries_.push_back(entry);
    if (entries_.size() > cap_) entries_.erase(entries_.begin());
}

}  // namespace lmj
