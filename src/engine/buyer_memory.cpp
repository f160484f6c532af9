#include "engine/buyer_memory.h"

#include <algorithm>
#include <set>

#include "workbench/ocr_text.h"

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
    if (Known(a.hashes) || Known(b.hashes)) {
        return SameVisualHash(a.hashes, b.hashes, max_dist) && a.conversation == b.conversation;
    }
    return !a.conversation.empty() && a.conversation == b.conversation;
}

namespace {

// One line read twice: the same words, or a long line with a unit in eight read otherwise (a
// short one with a unit changed is other words: "有白色的吗", "有黑色的吗").
bool SameLine(const std::wstring& a, const std::wstring& b) {
    if (a == b) return true;
    const size_t shorter = std::min(a.size(), b.size());
    return shorter >= 8 && EditDistance(a, b) <= static_cast<int>(shorter / 8);
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::any_of(lines.begin(), lines.end(), [&line](const std::wstring& l) { return SameLine(l, line); });
}

// A common line long enough to tell one conversation from another without the hashes.
constexpr size_t kTellingLineUnits = 4;

}  // namespace

int ChatContinues(const std::vector<std::wstring>& earlier, bool earlier_from_start,
                  const std::vector<std::wstring>& now, bool now_from_start, bool hashed) {
    if (earlier.empty() || now.empty()) return 1;
    // The earlier read's lines go on here as they were (nothing scrolled away yet).
    if (earlier.size() <= now.size() &&
        std::equal(earlier.begin(), earlier.end(), now.begin(),
                   [](const std::wstring& a, const std::wstring& b) { return SameLine(a, b); })) {
        return 3 + static_cast<int>(earlier.size());
    }
    // The lines above the newest one: the conversation's past, which a look-alike's chat does
    // not share.
    const std::vector<std::wstring> above(now.begin(), now.end() - 1);
    int common = 0;
    bool telling = false;
    for (const std::wstring& line : above) {
        if (!HasLine(earlier, line)) continue;
        ++common;
        telling = telling || line.size() >= kTellingLineUnits;
    }
    if (common > 0 && (hashed || common >= 2 || telling)) return 2 + common;
    // Both show their conversation's beginning, and the beginnings differ (with nothing above
    // the newest line in common: one line read otherwise does not make two conversations).
    if (earlier_from_start && now_from_start && !SameLine(earlier.front(), now.front())) return 0;
    // Only the newest line to go by: the same conversation when the earlier read showed nothing
    // but those words; another one when this chat shows its beginning (nothing above the line)
    // and the earlier one had lines before them. A chat scrolled so far that the newest line is
    // all that is left of the buyer's tells nothing.
    const bool only_newest =
        std::all_of(above.begin(), above.end(), [&now](const std::wstring& l) { return SameLine(l, now.back()); });
    if (!only_newest) return 0;
    const bool earlier_only_it =
        std::all_of(earlier.begin(), earlier.end(), [&now](const std::wstring& l) { return SameLine(l, now.back()); });
    return earlier_only_it || !now_from_start ? 1 : 0;
}

bool ConversationBook::SameKey(const Entry& e, const IdentitySnapshot& hashes, int max_dist) const {
    if (Known(e.hashes) != Known(hashes)) return false;
    return !Known(hashes) || SameVisualHash(e.hashes, hashes, max_dist);
}

std::wstring ConversationBook::Resolve(const IdentitySnapshot& hashes, const std::vector<std::wstring>& lines,
                                       bool from_start, double now, int max_dist) {
    const bool hashed = Known(hashes);
    Entry* best = nullptr;
    int best_score = 0;
    std::set<std::wstring> ids;
    for (Entry& e : entries_) {
        if (!SameKey(e, hashes, max_dist)) continue;
        ids.insert(e.id);
        const int score = ChatContinues(e.lines, e.from_start, lines, from_start, hashed);
        if (score > best_score || (score == best_score && score > 0 && e.last > best->last)) {
            best = &e;
            best_score = score;
        }
    }
    if (best == nullptr) {
        Entry e;
        e.hashes = HashesOf(hashes);
        if (hashed) {
            // The first conversation of these hashes keeps the plain id, as every buyer told by
            // the hashes alone; a look-alike's is numbered.
            if (ids.count(std::wstring())) {
                int n = 2;
                while (ids.count(L"#" + std::to_wstring(n))) ++n;
                e.id = L"#" + std::to_wstring(n);
            }
        } else {
            e.id = L"conv:" + std::to_wstring(next_unhashed_++);
        }
        entries_.push_back(e);
        best = &entries_.back();
    }
    if (!lines.empty()) {
        best->lines = lines;
        best->from_start = from_start;
    }
    best->last = now;
    const std::wstring id = best->id;
    while (entries_.size() > cap_) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.last < b.last; });
        entries_.erase(oldest);
    }
    return id;
}

std::wstring ConversationBook::VisitorOf(const IdentitySnapshot& hashes, const std::wstring& id, int max_dist) const {
    for (const Entry& e : entries_) {
        if (e.id == id && SameKey(e, hashes, max_dist)) return e.visitor;
    }
    return std::wstring();
}

void ConversationBook::SetVisitor(const IdentitySnapshot& hashes, const std::wstring& id, const std::wstring& visitor,
                                  int max_dist) {
    for (Entry& e : entries_) {
        if (e.id == id && SameKey(e, hashes, max_dist)) e.visitor = visitor;
    }
}

bool ConversationBook::VisitorTaken(const std::wstring& visitor, const std::wstring& id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.visitor == visitor && e.id != id; });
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
