// Parse and dump speed of JsonValue on a document the size of a full knowledge
// cache (5,000 Chinese question-and-answer entries, about 2 MB), side by side with
// nlohmann::json on the same text in the same run; then the parse time of one flat
// object of 80,000 members (what fits under the update manifest's 1 MiB cap), where
// every new key must be checked against the earlier ones.
//
//   json_bench.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/json_value.h"
#include "core/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The generator draws from these three tables with fixed bounds, next(20), next(6) and next(10),
// so adding or removing an entry means changing the matching bound in MakeKnowledgeCache.
const char* const kTopics[] = {"退款", "发货", "物流", "尺码", "颜色", "材质", "发票", "优惠券", "包邮", "保修",
                               "换货", "赠品", "库存", "预售", "定制", "清洗", "安装", "电池",   "充电", "说明书"};
const char* const kQuestionForms[] = {"请问%s怎么处理？",         "%s需要多久",  "这个%s可以吗", "%s有什么要求吗？",
                                      "你好，我想问一下%s的问题", "%s流程是什么"};
const char* const kAnswerParts[] = {"亲，您好！",
                                    "感谢您的耐心等待，",
                                    "我们会在48小时内为您处理，",
                                    "请在订单详情页点击「申请售后」，",
                                    "如有疑问可以随时联系在线客服，",
                                    "商品支持七天无理由退换（不影响二次销售），",
                                    "快递一般3-5天送达，偏远地区稍慢，",
                                    "发票会随包裹一起寄出，也可以申请电子发票，",
                                    "具体以页面说明为准。",
                                    "祝您购物愉快～"};

// Replaces every %s in the form with the word and copies all other characters, a lone percent sign
// included. Looking ahead to p[1] stays inside the string, because after the last character it
// reads the terminating zero.
std::string Fill(const char* form, const char* word) {
    std::string out;
    for (const char* p = form; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += word;
            // Steps over the s; the loop's own increment steps over the percent sign.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// A cache file as the knowledge synchronisation writes it (pretty, indent 2).
std::string MakeKnowledgeCache(int entries) {
    // A fixed seed gives the same document on each run, so figures from different runs can be
    // compared.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps at 2^32 repeat after short cycles, so the lowest
        // eight are dropped before the remainder is taken. The result lies in 0 to n - 1, and n
        // must not be 0.
        return (seed >> 8) % n;
    };
    lmj::JsonValue doc = lmj::JsonValue::MakeObject();
    doc.Set("synced_at", lmj::JsonValue(1718000000.25));
    doc.Set("source", lmj::JsonValue("yorin-cloud"));
    lmj::JsonValue list = lmj::JsonValue::MakeArray();
    for (int i = 0; i < entries; ++i) {
        const char* topic = kTopics[next(20)];
        std::string question;
        // One to three question lines, all on the same topic and joined by line feeds, which the
        // dump has to escape.
        const int lines = 1 + static_cast<int>(next(3));
        for (int l = 0; l < lines; ++l) {
            if (l) question += "\n";
            question += Fill(kQuestionForms[next(6)], topic);
        }
        std::string answer;
        // Four to eight answer parts; the same part may be drawn more than once.
        const int parts = 4 + static_cast<int>(next(5));
        for (int p = 0; p < parts; ++p) answer += kAnswerParts[next(10)];
        // Entries 0, 17, 34 and so on up to 4998 carry quotation marks, so 295 of 5,000 answers
        // also exercise the escaping of quotes.
        if (i % 17 == 0) answer += "（注意：\"包装\"请保留）";
        lmj::JsonValue entry = lmj::JsonValue::MakeObject();
        entry.Set("id", lmj::JsonValue(100000 + i));
        entry.Set("question", lmj::JsonValue(question));
        entry.Set("answer", lmj::JsonValue(answer));
        entry.Set("category", lmj::JsonValue(std::string("售后/") + topic));
        list.Push(std::move(entry));
    }
    doc.Set("entries", std::move(list));
    // main compares a second Dump(2) with this text, so the indent here and the one there must
    // stay equal.
    return doc.Dump(2);
}

// {"k00000":0,"k00001":1,...} with a repeat of the first key at the end, so the
// duplicate rule is exercised as well.
std::string MakeWideObject(int members) {
    // For 80,000 members the text holds 80,001 pairs: k00000 to k79999 with the last digit of
    // their index as value, then k00000 again with -1. The count must be at least 1, because the
    // closing pair begins with a comma.
    std::string text = "{";
    char item[48];
    for (int i = 0; i < members; ++i) {
        std::snprintf(item, sizeof(item), "%s\"k%05d\":%d", i ? "," : "", i, i % 10);
        text += item;
    }
    text += ",\"k00000\":-1}";
    return text;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The times are in seconds and start far above any real round, so the first round replaces them.
struct Result {
    double parse_best = 1e9;
    double dump_best = 1e9;
    size_t dumped = 0;
};

// Times parse and dump apart and keep the smallest time of each, since interruptions by other
// programs only add time. The two minima may come from different rounds. The parsed value and the
// text are destroyed at the end of the loop body, after t2, so freeing them is not counted.
template <typename ParseFn, typename DumpFn>
Result Measure(int rounds, ParseFn parse, DumpFn dump) {
    Result r;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        auto value = parse();
        const Clock::time_point t1 = Clock::now();
        const std::string text = dump(value);
        const Clock::time_point t2 = Clock::now();
        if (Seconds(t0, t1) < r.parse_best) r.parse_best = Seconds(t0, t1);
        if (Seconds(t1, t2) < r.dump_best) r.dump_best = Seconds(t1, t2);
        r.dumped = text.size();
    }
    return r;
}

// Parses the wide object up to the given number of rounds and stops at the first wrong result, so
// a time is printed just for parses that were checked.
bool MeasureWideObject(int rounds) {
    const int members = 80000;
    const std::string text = MakeWideObject(members);
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        std::string error;
        const Clock::time_point t0 = Clock::now();
        const lmj::JsonValue v = lmj::JsonValue::Parse(text, &error);
        const Clock::time_point t1 = Clock::now();
        // The repeated key must not add a member: 80,001 pairs give a size of 80,000, k00000 keeps
        // its first place, and its value is the later -1 rather than the earlier 0.
        if (!error.empty() || v.Size() != static_cast<size_t>(members) || v.members.front().key != "k00000" ||
            v.Get("k00000").number != -1) {
            std::printf("FAILED: the %d-member object did not parse as expected (%s)\n", members, error.c_str());
            return false;
        }
        best = std::min(best, Seconds(t0, t1));
    }
    std::printf("object of %d members (%zu bytes): parse %.1f ms, best of %d rounds\n", members, text.size(),
                best * 1000.0, rounds);
    return true;
}

// A config.json of 80,000 keys loaded the way every settings load does it (parse, then merge
// over the built-in document).
bool MeasureConfigLoad(int rounds) {
    const int members = 80000;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = lmj::PathJoin(temp, L"lmj_json_bench_config.json");
    // The file is written once, outside the timing, and each round loads it into a new Config, so
    // no round starts with keys from an earlier one.
    if (!lmj::WriteFileBytes(path, MakeWideObject(members))) {
        std::printf("FAILED: cannot write %ls\n", path.c_str());
        return false;
    }
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        lmj::Config config(path);
        const Clock::time_point t0 = Clock::now();
        config.Load();
        const Clock::time_point t1 = Clock::now();
        // 79999 % 10 is 9, and the repeat of k00000 leaves -1. Each fallback differs from the
        // value expected, so a missing key fails the check too.
        if (config.GetInt("k79999", -1) != 9 || config.GetInt("k00000", 0) != -1) {
            std::printf("FAILED: the %d-key config.json did not load as expected\n", members);
            DeleteFileW(path.c_str());
            return false;
        }
        best = std::min(best, Seconds(t0, t1));
    }
    DeleteFileW(path.c_str());
    std::printf("config.json of %d keys: load %.1f ms, best of %d rounds\n", members, best * 1000.0, rounds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0 from atoi and is raised to 1, so at least one round sets the
    // best times.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const std::string text = MakeKnowledgeCache(5000);
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    // Both libraries must read the same document before their speeds mean anything.
    std::string error;
    const lmj::JsonValue ours = lmj::JsonValue::Parse(text, &error);
    const nlohmann::json theirs = nlohmann::json::parse(text);
    // Besides the entry counts and the last answer, our own dump must give back the text byte for
    // byte, which is possible because the text came from the same Dump(2).
    if (!error.empty() || ours.Get("entries").Size() != 5000 || theirs["entries"].size() != 5000 ||
        ours.Dump(2) != text ||
        ours.Get("entries").At(4999).Get("answer").str != theirs["entries"][4999]["answer"].get<std::string>()) {
        std::printf("FAILED: the two parsers disagree on the benchmark document (%s)\n", error.c_str());
        return 1;
    }

    const Result a = Measure(
        rounds, [&] { return lmj::JsonValue::Parse(text); }, [](const lmj::JsonValue& v) { return v.Dump(2); });
    const Result b = Measure(
        rounds, [&] { return nlohmann::json::parse(text); }, [](const nlohmann::json& v) { return v.dump(2); });
    // ordered_json keeps the members in document order as JsonValue's round trip does, while plain
    // nlohmann::json sorts them by key.
    const Result c = Measure(
        rounds, [&] { return nlohmann::ordered_json::parse(text); },
        [](const nlohmann::ordered_json& v) { return v.dump(2); });

    auto rate = [mb](double s) { return mb / s; };
    std::printf("document: 5000 entries, %.2f MB (%zu bytes), best of %d rounds\n", mb, text.size(), rounds);
    std::printf("%-26s %10s %10s %14s\n", "", "parse MB/s", "dump MB/s", "parse+dump MB/s");
    const struct {
        const char* name;
        const Result& r;
    } rows[] = {{"JsonValue", a}, {"nlohmann::json", b}, {"nlohmann::ordered_json", c}};
    for (const auto& row : rows) {
        // The last column divides by the summed times: 2 MB parsed in 0.01 s and dumped in 0.01 s
        // shows 200, 200 and 100 MB/s.
        std::printf("%-26s %10.1f %10.1f %14.1f\n", row.name, rate(row.r.parse_best), rate(row.r.dump_best),
                    rate(row.r.parse_best + row.r.dump_best));
    }
    // Their time over ours, so above 1 means JsonValue is faster: 30 ms against 20 ms prints 1.50.
    const double ratio = (b.parse_best + b.dump_best) / (a.parse_best + a.dump_best);
    std::printf("ratio ours/theirs (parse+dump, vs nlohmann::json): %.2f  (parse %.2f, dump %.2f)\n", ratio,
                b.parse_best / a.parse_best, b.dump_best / a.dump_best);
    // Kept in a variable so that the config load below is measured even when this check fails;
    // either failure makes the exit code 1.
    const bool wide = MeasureWideObject(std::min(rounds, 3));
    return MeasureConfigLoad(std::min(rounds, 3)) && wide ? 0 : 1;
}
