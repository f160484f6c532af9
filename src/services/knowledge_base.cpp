/*
 * Turns cached files and cloud responses into question-and-answer entries, and finds the entry
 * that fits a buyer's text. The parsers check the JSON shape and drop entries that lack a question
 * or an answer. KnowledgeBase keeps the current set behind one mutex, does its file and JSON work
 * outside that lock, and then swaps the whole set in. Matching compares normalised text on both
 * sides, and the first hit in entry order wins.
 */
#include "services/knowledge_base.h"

#include "core/json_value.h"
#include "core/simplified.h"
#include "core/text_util.h"
#include "win/atomic_file.h"

namespace lmj {
namespace {

// The parsers apply this when reading, and MatchKnowledge applies it again because ReplaceEntries
// stores whatever entries it is given.
bool Usable(const KnowledgeEntry& e) { return !e.question.empty() && !e.answer.empty(); }

// The hex values are the ideographic space, comma and full stop, and the full-width forms of ! , :
// ; ? and ~.
bool IsDroppedForMatch(wchar_t c) {
    switch (c) {
        case L' ':
        case L'\t':
        case L'\n':
        case L'\r':
        case L'!':
        case L',':
        case L'.':
        case L':':
        case L';':
        case L'?':
        case L'~':
        case 0x3000:
        case 0x3001:
        case 0x3002:
        case 0xFF01:
        case 0xFF0C:
        case 0xFF1A:
        case 0xFF1B:
        case 0xFF1F:
        case 0xFF5E:
            return true;
        default:
            return false;
    }
}

// A stored phrasing (line) matches the buyer's text (query), both normalised.
bool LineMatches(const std::wstring& line, const std::wstring& query) {
    // Both texts must be non-empty, which MatchKnowledge ensures: an empty string is found inside
    // every other string and would match everything.
    if (line == query) return true;
    // A buyer text that is a fragment of a stored phrasing matches, so 发货 hits 什么时候发货. In the
    // other direction a phrasing of 2 characters counts in a buyer text of up to 8, and one of 4
    // or more in a text of any length.
    if (line.size() >= query.size() && line.find(query) != std::wstring::npos) return true;
    // A short stored phrasing only counts inside a short buyer text.
    return query.size() >= line.size() && query.find(line) != std::wstring::npos &&
           (line.size() >= 4 || query.size() <= line.size() + 6);
}

}  // namespace

// Stored phrasings and buyer text must both pass through here, or LineMatches compares unlike
// forms. For example, "Hi，在 吗？" becomes "hi在吗".
std::wstring NormalizeForMatch(const std::wstring& text) {
    std::wstring simplified = ToSimplified(text);
    std::wstring out;
    out.reserve(simplified.size());
    for (wchar_t c : simplified) {
        if (IsDroppedForMatch(c)) continue;
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        out.push_back(c);
    }
    return out;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            // For a CR LF pair the CR stores the line and the LF then finds nothing collected, so
            // no empty line is added.
            if (!current.empty()) lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

KbMatch MatchKnowledge(const std::wstring& query, const std::vector<KnowledgeEntry>& entries) {
    KbMatch match;
    const std::wstring q = NormalizeForMatch(query);
    // A single character would be found inside too many stored phrasings, so it counts as no
    // match.
    if (q.size() < 2) return match;
    for (const KnowledgeEntry& entry : entries) {
        if (!Usable(entry)) continue;
        for (const std::wstring& line : SplitLines(entry.question)) {
            const std::wstring l = NormalizeForMatch(line);
            // The length is tested after normalising, so a line of only spaces or punctuation is
            // skipped here.
            if (l.size() < 2 || !LineMatches(l, q)) continue;
            match.hit = true;
            match.id = entry.id;
            match.answer = entry.answer;
            match.question = entry.question;
            // A local match is yes or no, so a hit gets a fixed score.
            match.score = 1.0;
            // The first hit ends the search, so when two entries fit, the order of the list
            // decides.
            return match;
        }
    }
    return match;
}

KnowledgeEntry ParseKnowledgeEntry(const JsonValue& value) {
    KnowledgeEntry e;
    // A value that is not an object yields an empty entry, which the callers in this file then
    // drop through Usable.
    if (!value.IsObject()) return e;
    e.id = value.Get("id").AsInt(0);
    e.question = value.Get("question").AsWString();
    e.answer = value.Get("answer").AsWString();
    e.category = value.Get("category").AsWString();
    return e;
}

bool ParseKnowledgeCache(const std::string& text, std::vector<KnowledgeEntry>* entries, double* synced_at) {
    if (entries == nullptr) return false;
    std::string error;
    JsonValue root = JsonValue::Parse(text, &error);
    if (!error.empty() || !root.IsObject()) return false;
    const JsonValue& list = root.Get("entries");
    if (!list.IsArray()) return false;
    std::vector<KnowledgeEntry> taken;
    for (size_t i = 0; i < list.Size(); ++i) {
        KnowledgeEntry e = ParseKnowledgeEntry(list.At(i));
        if (Usable(e)) taken.push_back(std::move(e));
    }
    *entries = std::move(taken);
    if (synced_at != nullptr) *synced_at = root.Get("synced_at").AsDouble(0.0);
    return true;
}

// The keys written here are the ones ParseKnowledgeCache and ParseKnowledgeEntry read, so they
// must change together; "source" is written but not read back by them.
std::string SerializeKnowledgeCache(const std::vector<KnowledgeEntry>& entries, double synced_at) {
    JsonValue root = JsonValue::MakeObject();
    root.Set("synced_at", JsonValue(synced_at));
    root.Set("source", JsonValue("yorin-cloud"));
    JsonValue list = JsonValue::MakeArray();
    for (const KnowledgeEntry& e : entries) {
        JsonValue item = JsonValue::MakeObject();
        item.Set("id", JsonValue(e.id));
        item.Set("question", JsonValue(e.question));
        item.Set("answer", JsonValue(e.answer));
        item.Set("category", JsonValue(e.category));
        list.Push(std::move(item));
    }
    root.Set("entries", std::move(list));
    return root.Dump(2);
}

// Accepts two shapes: an object with ok, items and total, or a bare array of entries. The array
// carries no ok flag or total, so its total is the number of entries kept.
KnowledgePage ParseKnowledgeListResponse(const std::string& body) {
    KnowledgePage page;
    std::string error;
    JsonValue root = JsonValue::Parse(body, &error);
    if (!error.empty() || !(root.IsObject() || root.IsArray())) {
        page.error = "响应不是合法 JSON 对象/数组";
        return page;
    }
    const bool object_form = root.IsObject();
    // A missing ok field counts as a failure.
    if (object_form && !root.Get("ok").AsBool(false)) {
        page.error = "服务端返回 ok=false";
        return page;
    }
    const JsonValue& list = object_form ? root.Get("items") : root;
    if (!list.IsArray()) {
        page.error = "缺少 items 数组";
        return page;
    }
    page.raw_count = static_cast<int>(list.Size());
    for (size_t i = 0; i < list.Size(); ++i) {
        const JsonValue& item = list.At(i);
        // Only an explicit false drops an item; one without an active field is kept.
        if (object_form && item.IsObject() && !item.Get("active").AsBool(true)) continue;
        KnowledgeEntry e = ParseKnowledgeEntry(item);
        if (Usable(e)) page.entries.push_back(std::move(e));
    }
    const int kept = static_cast<int>(page.entries.size());
    // If a page holds 50 items and 3 are inactive, raw_count is 50 and 47 entries are kept. total
    // is then the server's figure, or 47 if it sent none.
    page.total = object_form ? root.Get("total").AsInt(kept) : kept;
    page.ok = true;
    return page;
}

// A miss and a failure both return hit false; error tells them apart, staying empty when the
// server's answer was valid but held no hit.
KbMatch ParseKnowledgeSearchResponse(const std::string& body, std::string* error) {
    if (error != nullptr) error->clear();
    KbMatch match;
    std::string parse_error;
    JsonValue root = JsonValue::Parse(body, &parse_error);
    if (!parse_error.empty() || !root.IsObject()) {
        if (error != nullptr) *error = "响应不是合法 JSON 对象";
        return match;
    }
    if (!root.Get("ok").AsBool(false)) {
        if (error != nullptr) *error = "服务端返回 ok=false";
        return match;
    }
    if (!root.Get("hit").AsBool(false)) return match;
    std::wstring answer = root.Get("answer").AsWString();
    // A hit without answer text leaves nothing to reply with, so it is treated as a plain miss.
    if (answer.empty()) return match;
    match.hit = true;
    match.answer = answer;
    match.id = root.Get("id").AsInt(0);
    match.question = root.Get("question").AsWString();
    match.score = root.Get("score").AsDouble(1.0);
    return match;
}

void KnowledgeBase::SetCachePath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_path_ = path;
}

std::wstring KnowledgeBase::CachePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_path_;
}

bool KnowledgeBase::LoadCache() {
    // CachePath takes and releases the lock itself. mutex_ is not recursive, so calling it with
    // the lock held would deadlock. Reading and parsing also stay outside the lock, so Match is
    // not held up by the disk.
    const std::wstring path = CachePath();
    if (path.empty() || !FileExists(path)) return false;
    std::vector<KnowledgeEntry> loaded;
    double synced_at = 0.0;
    if (!ParseKnowledgeCache(ReadFileBytes(path), &loaded, &synced_at)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = std::move(loaded);
    synced_at_ = synced_at;
    return true;
}

bool KnowledgeBase::ReplaceEntries(const std::vector<KnowledgeEntry>& entries, double synced_at, bool write_cache) {
    if (write_cache) {
        const std::wstring path = CachePath();
        if (path.empty()) return false;
        // The file comes before memory: if the write fails, the entries in use stay as they were
        // and still agree with the previous file.
        if (!WriteFileAtomic(path, SerializeKnowledgeCache(entries, synced_at))) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (&entries != &entries_) entries_ = entries;
    synced_at_ = synced_at;
    return true;
}

// The result holds copies of the texts, so it remains valid after another thread replaces the
// entries.
KbMatch KnowledgeBase::Match(const std::wstring& query) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MatchKnowledge(query, entries_);
}

int KnowledgeBase::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(entries_.size());
}

// Stays 0.0 until a load or a replace has succeeded.
double KnowledgeBase::SyncedAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return synced_at_;
}

}  // namespace lmj
