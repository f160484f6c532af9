#include "services/knowledge_base.h"

#include <gtest/gtest.h>

#include "core/core_test_util.h"
#include "core/text_util.h"

namespace lmj {
namespace {

KnowledgeEntry Entry(int id, const wchar_t* question, const wchar_t* answer) {
    KnowledgeEntry e;
    e.id = id;
    e.question = question;
    e.answer = answer;
    return e;
}

const KnowledgeEntry K1 = Entry(1, L"如何办理退款\n退款流程\n怎么退款", L"在订单详情页点「申请退款」即可。");
const KnowledgeEntry K2 = Entry(2, L"这个不粘锅吗", L"是不粘锅材质，可以放心用。");
const KnowledgeEntry K3 = Entry(3, L"货", L"有货");
const KnowledgeEntry K4 = Entry(4, L"有涂层吗？\n涂层\n不粘锅", L"本产品有不沾涂层。");
const KnowledgeEntry K5 = Entry(5, L"什么材质\n材质", L"材质见商品详情页。");
const std::vector<KnowledgeEntry> L = {K1, K2};
const std::vector<KnowledgeEntry> L3 = {K3};
const std::vector<KnowledgeEntry> L45 = {K4, K5};

TEST(KnowledgeBase, NormalizeForMatch) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L" 在 吗？OK ", L"在吗ok"},
        {L"OK？", L"ok"},
        {L"退款，流程。\u3001\u3000Ａ", L"退款流程Ａ"},  // fullwidth letters are not mapped
        {L"a!b,c.d:e;f?g~h\uFF01\uFF0C\uFF1A\uFF1B\uFF1F\uFF5E", L"abcdefgh"},
        {L"「退款」", L"「退款」"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeForMatch(c.input), c.expected) << c.input;
}

TEST(KnowledgeBase, SplitLines) {
    EXPECT_EQ(SplitLines(L"a\r\nb\rc\n\n d "), (std::vector<std::wstring>{L"a", L"b", L"c", L" d "}));
    EXPECT_TRUE(SplitLines(L"\r\n\n").empty());
}

TEST(KnowledgeBase, MatchTable) {
    static const struct {
        const wchar_t* query;
        const std::vector<KnowledgeEntry>* entries;
        int expected_id;  // 0: no hit
    } cases[] = {
        {L"退款流程", &L, 1},
        {L"退款", &L, 1},
        {L"请问这个不粘锅吗", &L, 2},
        {L"怎么退款", &L, 1},
        {L"这个不粘锅吗", &L, 2},
        {L"OK？", &L, 0},
        {L"这个花形好看吗", &L, 0},
        {L"", &L, 0},
        {L"退", &L, 0},
        {L"货到付款吗", &L3, 0},
        {L"有没有涂层", &L45, 4},
        {L"有没有材质介绍", &L45, 5},
        {L"是亻十么材质？", &L45, 5},
        {L"请处理消费者服务工单并核对订单信息", &L45, 0},
        // A two-unit phrasing is found only in a buyer text at most 6 units longer.
        {L"这件衣服到底有没有涂层啊", &L45, 0},
        {L"有货吗", &L3, 0},
    };
    for (const auto& c : cases) {
        KbMatch m = MatchKnowledge(c.query, *c.entries);
        EXPECT_EQ(m.hit, c.expected_id != 0) << c.query;
        EXPECT_EQ(m.id, c.expected_id) << c.query;
    }
    std::vector<KnowledgeEntry> none;
    EXPECT_FALSE(MatchKnowledge(L"退款", none).hit);
}

TEST(KnowledgeBase, HitCarriesTheWholeEntry) {
    KbMatch m = MatchKnowledge(L"怎么退款", L);
    ASSERT_TRUE(m.hit);
    EXPECT_EQ(m.answer, K1.answer);
    EXPECT_EQ(m.question, K1.question);
    EXPECT_DOUBLE_EQ(m.score, 1.0);
    EXPECT_EQ(MatchKnowledge(L"有没有材质介绍", L45).answer, K5.answer);
    // Entries without answer are skipped; the first match in entry order wins.
    std::vector<KnowledgeEntry> list = {Entry(7, L"退款", L""), Entry(8, L"退款", L"甲"), Entry(9, L"退款", L"乙")};
    EXPECT_EQ(MatchKnowledge(L"退款", list).id, 8);
}

TEST(KnowledgeBase, ListResponses) {
    KnowledgePage page = ParseKnowledgeListResponse(
        "{\"ok\":true,\"total\":2,\"items\":[{\"id\":1,\"question\":\"如何退款\",\"answer\":\"点申请退款\","
        "\"category\":\"售后\"},{\"id\":2,\"question\":\"在吗\",\"answer\":\"\",\"category\":\"\"}]}");
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.total, 2);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0].id, 1);
    EXPECT_EQ(page.entries[0].answer, L"点申请退款");
    EXPECT_EQ(page.entries[0].category, L"售后");
    EXPECT_EQ(page.raw_count, 2);

    static const struct {
        const char* body;
        const char* error;
    } failures[] = {
        {"{\"ok\":false,\"items\":[]}", "服务端返回 ok=false"},
        {"{\"items\":[]}", "服务端返回 ok=false"},
        {"{oops", "响应不是合法 JSON 对象/数组"},
        {"\"text\"", "响应不是合法 JSON 对象/数组"},
        {"{\"ok\":true}", "缺少 items 数组"},
    };
    for (const auto& f : failures) {
        KnowledgePage p = ParseKnowledgeListResponse(f.body);
        EXPECT_FALSE(p.ok) << f.body;
        EXPECT_EQ(p.error, f.error) << f.body;
    }

    // Inactive items are skipped in the envelope but still count as items of the page.
    KnowledgePage inactive = ParseKnowledgeListResponse(
        "{\"ok\":true,\"items\":[{\"id\":1,\"question\":\"q\",\"answer\":\"a\",\"active\":false},"
        "{\"id\":2,\"question\":\"q2\",\"answer\":\"a2\"}]}");
    EXPECT_EQ(inactive.entries.size(), 1u);
    EXPECT_EQ(inactive.total, 1);  // no "total": the kept count
    EXPECT_EQ(inactive.raw_count, 2);

    // A bare array takes its items as they are, "active" not consulted.
    KnowledgePage bare = ParseKnowledgeListResponse(
        "[{\"id\":3,\"question\":\"怎么退款\",\"answer\":\"7天无理由\",\"active\":false},7]");
    EXPECT_TRUE(bare.ok);
    EXPECT_EQ(bare.entries.size(), 1u);
    EXPECT_EQ(bare.total, 1);
    EXPECT_EQ(bare.raw_count, 2);
}

TEST(KnowledgeBase, SearchResponses) {
    std::string error = "stale";
    KbMatch hit = ParseKnowledgeSearchResponse(
        "{\"ok\":true,\"hit\":true,\"id\":9,\"question\":\"退款\",\"answer\":\"标准答案\",\"score\":0.8}", &error);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.id, 9);
    EXPECT_EQ(hit.answer, L"标准答案");
    EXPECT_EQ(hit.question, L"退款");
    EXPECT_DOUBLE_EQ(hit.score, 0.8);
    EXPECT_EQ(error, "");
    EXPECT_DOUBLE_EQ(ParseKnowledgeSearchResponse("{\"ok\":true,\"hit\":true,\"answer\":\"x\"}").score, 1.0);

    static const struct {
        const char* body;
        const char* error;
    } misses[] = {
        {"{\"ok\":true,\"hit\":false}", ""},       {"{\"ok\":true,\"hit\":true,\"answer\":\"\"}", ""},
        {"{\"ok\":false}", "服务端返回 ok=false"}, {"{\"hit\":true,\"answer\":\"x\"}", "服务端返回 ok=false"},
        {"[]", "响应不是合法 JSON 对象"},          {"", "响应不是合法 JSON 对象"},
    };
    for (const auto& m : misses) {
        KbMatch r = ParseKnowledgeSearchResponse(m.body, &error);
        EXPECT_FALSE(r.hit) << m.body;
        EXPECT_EQ(error, m.error) << m.body;
    }
}

TEST(KnowledgeBase, CacheRoundTrip) {
    std::string text = SerializeKnowledgeCache(L, 12345);
    EXPECT_EQ(text.compare(0, 3, "{\n "), 0);
    EXPECT_NE(text.find("\"source\": \"yorin-cloud\""), std::string::npos);
    std::vector<KnowledgeEntry> back;
    double synced_at = 0;
    ASSERT_TRUE(ParseKnowledgeCache(text, &back, &synced_at));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(synced_at, 12345);
    EXPECT_EQ(back[0].question, K1.question);
    EXPECT_EQ(back[1].answer, K2.answer);

    std::vector<KnowledgeEntry> untouched = {K3};
    double untouched_time = 7;
    static const char* const bad[] = {"{\"entries\":1}", "{}", "[]", "{oops"};
    for (const char* b : bad) {
        EXPECT_FALSE(ParseKnowledgeCache(b, &untouched, &untouched_time)) << b;
        EXPECT_EQ(untouched.size(), 1u);
        EXPECT_DOUBLE_EQ(untouched_time, 7);
    }
    EXPECT_FALSE(ParseKnowledgeCache(text, nullptr));
    ASSERT_TRUE(ParseKnowledgeCache("{\"entries\":[{\"question\":\"q\"},{\"question\":\"q\",\"answer\":\"a\"}]}",
                                    &untouched, &untouched_time));
    EXPECT_EQ(untouched.size(), 1u);
    EXPECT_DOUBLE_EQ(untouched_time, 0);
}

TEST(KnowledgeBase, WholeSetReplacement) {
    KnowledgeBase kb;
    EXPECT_EQ(kb.Count(), 0);
    EXPECT_DOUBLE_EQ(kb.SyncedAt(), 0);
    ASSERT_TRUE(kb.ReplaceEntries(L, 100, false));
    EXPECT_EQ(kb.Count(), 2);
    EXPECT_TRUE(kb.Match(L"怎么退款").hit);
    EXPECT_DOUBLE_EQ(kb.SyncedAt(), 100);
    ASSERT_TRUE(kb.ReplaceEntries({K2}, 200, false));
    EXPECT_EQ(kb.Count(), 1);
    EXPECT_FALSE(kb.Match(L"怎么退款").hit);
    // Writing the cache needs a path; without one the old set stays.
    EXPECT_FALSE(kb.ReplaceEntries(L, 300, true));
    EXPECT_EQ(kb.Count(), 1);
    EXPECT_DOUBLE_EQ(kb.SyncedAt(), 200);
}

TEST(KnowledgeBase, CacheFile) {
    testing_util::TempDir dir;
    const std::wstring path = PathJoin(dir.path(), L"local_kb.json");
    KnowledgeBase kb;
    kb.SetCachePath(path);
    EXPECT_FALSE(kb.LoadCache());  // no file yet

    ASSERT_TRUE(kb.ReplaceEntries(L, 555.5, true));
    EXPECT_FALSE(FileExists(path + L".tmp"));
    KnowledgeBase reloaded;
    reloaded.SetCachePath(path);
    ASSERT_TRUE(reloaded.LoadCache());
    EXPECT_EQ(reloaded.Count(), 2);
    EXPECT_DOUBLE_EQ(reloaded.SyncedAt(), 555.5);
    EXPECT_EQ(reloaded.Match(L"这个不粘锅吗").answer, K2.answer);

    // A byte-order mark is accepted; a broken file leaves the entries in memory.
    ASSERT_TRUE(WriteFileBytes(path, "\xEF\xBB\xBF" + SerializeKnowledgeCache({K3}, 1)));
    ASSERT_TRUE(reloaded.LoadCache());
    EXPECT_EQ(reloaded.Count(), 1);
    ASSERT_TRUE(WriteFileBytes(path, "{\"entries\":"));
    EXPECT_FALSE(reloaded.LoadCache());
    EXPECT_EQ(reloaded.Count(), 1);

    // A cache that cannot be written leaves memory and file as they were.
    KnowledgeBase blocked;
    blocked.SetCachePath(dir.path());  // a folder: the move onto it fails
    ASSERT_TRUE(blocked.ReplaceEntries({K3}, 1, false));
    EXPECT_FALSE(blocked.ReplaceEntries(L, 2, true));
    EXPECT_EQ(blocked.Count(), 1);
    EXPECT_EQ(blocked.CachePath(), dir.path());
}

}  // namespace
}  // namespace lmj
