// The merchant's standard question-and-answer pairs: a read-only copy of the cloud's
// knowledge base, kept in memory and in local_kb.json, matched against buyer text.
// Also the parsers of the cloud's knowledge list and search replies. No network here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lmj {

class JsonValue;

struct KnowledgeEntry {
    int id = 0;
    std::wstring question;  // one phrasing per line (CR, LF or both)
    std::wstring answer;
    std::wstring category;  // kept and written back, never matched
};

struct KbMatch {
    bool hit = false;
    int id = 0;
    std::wstring answer;
    std::wstring question;  // the whole question text of the matched entry
    double score = 0.0;
};

// One parsed page of the cloud's knowledge list.
struct KnowledgePage {
    bool ok = false;
    int total = 0;                        // entries the server reports over all pages
    std::vector<KnowledgeEntry> entries;  // the usable entries of this page, server order
    std::string error;                    // UTF-8; empty when ok
    // Items the page carried before inactive or incomplete ones were dropped. A page
    // is full (and the next one worth asking for) when this reaches the page size.
    int raw_count = 0;
};

class KnowledgeBase {
public:
    KnowledgeBase() = default;
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    void SetCachePath(const std::wstring& path);
    std::wstring CachePath() const;
    // Loads the cache file; false (store unchanged) when missing, unreadable or bad.
    bool LoadCache();
    // Replaces the whole set. With write_cache the file is written first, and a
    // failure (or no cache path) returns false with the store unchanged.
    bool ReplaceEntries(const std::vector<KnowledgeEntry>& entries, double synced_at, bool write_cache);
    KbMatch Match(const std::wstring& query) const;
    int Count() const;
    double SyncedAt() const;

private:
    mutable std::mutex mutex_;
    std::wstring cache_path_;
    std::vector<KnowledgeEntry> entries_;
    double synced_at_ = 0.0;
};

KnowledgeEntry ParseKnowledgeEntry(const JsonValue& value);
// The local_kb.json text; false (outputs untouched) unless an object with an
// "entries" array. Entries without question or answer are dropped.
bool ParseKnowledgeCache(const std::string& text, std::vector<KnowledgeEntry>* entries, double* synced_at = nullptr);
std::string SerializeKnowledgeCache(const std::vector<KnowledgeEntry>& entries, double synced_at);
KnowledgePage ParseKnowledgeListResponse(const std::string& body);
KbMatch ParseKnowledgeSearchResponse(const std::string& body, std::string* error = nullptr);
// First matching line of the first matching entry; no ranking.
KbMatch MatchKnowledge(const std::wstring& query, const std::vector<KnowledgeEntry>& entries);
// Simplified forms, no white space or sentence marks, ASCII lower case.
std::wstring NormalizeForMatch(const std::wstring& text);
// Non-empty pieces between CR and LF characters.
std::vector<std::wstring> SplitLines(const std::wstring& text);

}  // namespace lmj
