// Keeping the local knowledge cache in step with the cloud: the whole list page by page at a
// fixed interval, replacing the local set and local_kb.json only with a complete download.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

void Engine::KbSyncLoop() {
    while (!kb_sync_slot_.stop.IsSet()) {
        const double interval = std::max(config_.GetDouble("kb.sync_interval_seconds", 600), 60.0);
        const bool due = config_.GetBool("kb.enabled", true) && config_.GetString("kb.mode", L"local") == L"local" &&
                         config_.GetBool("kb.sync_on_start", true) &&
                         (last_kb_sync_ <= 0 || Now() - last_kb_sync_ >= interval);
        if (due) SyncKnowledgeBase();
        SleepUnlessStopped(2000);
    }
}

bool Engine::SyncKnowledgeBase() {
    if (kb_sync_in_progress_.exchange(true)) return false;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{kb_sync_in_progress_};

    const double interval = std::max(config_.GetDouble("kb.sync_interval_seconds", 600), 60.0);
    const int page_size = std::max(1, std::min(config_.GetInt("kb.page_size", 200), 500));
    const int maximum = std::max(1, config_.GetInt("kb.max_entries", 5000));
    const int timeout = std::max(3, config_.GetInt("kb.sync_timeout_sec", 15));
    std::vector<KnowledgeEntry> collected;
    int total = 0;
    std::wstring failure;
    for (int page = 1; page <= 50; ++page) {
        if (kb_sync_slot_.stop.IsSet()) return false;  // the engine is going away; keep the old set
        OpenApiReply reply;
        {
            std::unique_lock<std::timed_mutex> cloud = LockCloud();
            if (!cloud.owns_lock()) return false;  // stopping; keep the old set
            reply = cloud_.FetchKnowledgePage(page, page_size, timeout);
        }
        if (!reply.ok) {
            failure = FormatW(L"第 %d 页拉取失败：%s", page, reply.error.c_str());
            break;
        }
        const KnowledgePage parsed = ParseKnowledgeListResponse(reply.body);
        if (!parsed.ok) {
            failure = FormatW(L"第 %d 页解析失败：%s", page, Utf8ToWide(parsed.error).c_str());
            break;
        }
        total = parsed.total;
        collected.insert(collected.end(), parsed.entries.begin(), parsed.entries.end());
        // A page is full when the server sent page-size items, whether or not all of them were
        // usable: inactive or blank items must not end the download early (the entries after
        // them would then be dropped from the local copy).
        const bool more = parsed.raw_count >= page_size && static_cast<int>(collected.size()) < total &&
                          static_cast<int>(collected.size()) < maximum;
        if (!more) break;
    }
    const double now = Now();
    if (!failure.empty()) {
        if (TakeWarningSlot()) Log(L"warn", L"知识库同步未完成，保留旧缓存，5 分钟后重试：" + failure);
        last_kb_sync_ = now - interval + 300;
        return false;
    }
    if (static_cast<int>(collected.size()) > maximum) collected.resize(static_cast<size_t>(maximum));
    if (!kb_.ReplaceEntries(collected, now, true)) {
        Log(L"warn", L"知识库缓存写入失败，保留内存旧数据");
        last_kb_sync_ = now - interval + 300;
        return false;
    }
    last_kb_sync_ = now;
    Log(L"info", FormatW(L"知识库定时同步完成：本地 %d 条 / 云端 %d 条", static_cast<int>(collected.size()), total));
    return true;
}

}  // namespace lmj
