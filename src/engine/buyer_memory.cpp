#include "engine/buyer_memory.h"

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

void BuyerTextMemory::Note(const BuyerRef& buyer, const std::wstring& key, double now, int max_dist) {
    if (key.empty() || !buyer.Known()) return;
    std::vector<Entry>& list = entries_[key];
    for (Entry& e : list) {
        if (SameBuyer(e.buyer, buyer, max_dist)) {
            e.time = now;
            return;
        }
    }
    list.push_back(Entry{buyer, now});
}

bool BuyerTextMemory::Within(const BuyerRef& buyer, const std::wstring& key, double now, double window,
                             int max_dist) const {
    if (key.empty() || !buyer.Known()) return false;
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    for (const Entry& e : it->second) {
        if (now - e.time < window && SameBuyer(e.buyer, buyer, max_dist)) return true;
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

void SeenMessages::Add(const std::wstring& text, const IdentitySnapshot& buyer, int max_dist) {
    if (text.empty()) return;
    for (const Entry& e : entries_) {
        // An entry read without identity covers every buyer; one with identity covers its own.
        if (e.text == text && (!Known(e.buyer) || (Known(buyer) && SameVisualHash(e.buyer, buyer, max_dist)))) return;
    }
    entries_.push_back(Entry{text, HashesOf(buyer)});
    if (entries_.size() > cap_) entries_.erase(entries_.begin());
}

bool SeenMessages::Contains(const std::wstring& text, const IdentitySnapshot& buyer, int max_dist) const {
    for (const Entry& e : entries_) {
        if (e.text != text) continue;
        if (!Known(e.buyer) || !Known(buyer) || SameVisualHash(e.buyer, buyer, max_dist)) return true;
    }
    return false;
}

}  // namespace lmj
