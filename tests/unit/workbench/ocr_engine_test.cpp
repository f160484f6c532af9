/*
 * Checks the rules that turn a recogniser's raw output into lines, then drives a real OcrEngine
 * against a scripted recogniser. In the engine tests a shared Script object carries settings from
 * the test to the worker thread and counters back, guarded by one mutex and announced through one
 * condition variable. The fixture's factory hands each recogniser its own shared pointer to that
 * Script, so a worker that outlives its engine still has valid memory. The usual order is to fill
 * in the script, build the engine with short limits, call Start, then Recognize, and compare both
 * the returned lines and what the script recorded. Tests that block the recogniser must release it
 * before they end, because the teardown waits for the last worker to let go.
 */
#include "workbench/ocr_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/signal_event.h"
#include "workbench/ocr_rules.h"

namespace lmj {
namespace {

// ---- the pure rules ---------------------------------------------------------------------

TEST(OcrRules, RequestedFactor) {
    // A request of zero or less means "use the default"; a positive one is clamped to 1 through 4.
    // So 0.5 gives 1, not the default 2, and 6 gives 4.
    static const struct {
        double requested;
        double default_scale;
        double expected;
    } cases[] = {
        {0, 2.0, 2.0},   {-1, 2.0, 2.0}, {0.5, 2.0, 1.0}, {1.0, 2.0, 1.0},
        {3.0, 2.0, 3.0}, {6, 2.0, 4.0},  {0, 1.0, 1.0},   {4.0, 1.0, 4.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.expected, OcrRequestedFactor(c.requested, c.default_scale))
            << "requested " << c.requested << " default " << c.default_scale;
    }
}

TEST(OcrRules, LinesFromRawUniteWordsSkipEmptyAndScaleBack) {
    // The union row shows how a line's box is made: the words' left edges are 50, 10 and 90 and
    // their right edges 70, 40 and 95, so x is 10 and the width 95 - 10 = 85; top 10 and bottom 40
    // give the height 30. Width and height are divided and truncated by themselves, not derived
    // from truncated edges: at factor 2 a width of 101 gives 50, although the edges 20.5 and 71
    // would truncate to 20 and 71, which are 51 apart.
    static const struct {
        const char* name;
        OcrRawLine raw;
        double factor;
        bool kept;
        int x, y, w, h;
    } cases[] = {
        {"one word, factor 1", {L"你好", {{10, 20, 30, 40}}}, 1.0, true, 10, 20, 30, 40},
        {"union of words",
         {L"在吗 亲", {{50, 12, 20, 18}, {10, 15, 30, 20}, {90, 10, 5, 30}}},
         1.0,
         true,
         10,
         10,
         85,
         30},
        {"factor 2 truncates", {L"x", {{41, 21, 101, 31}}}, 2.0, true, 20, 10, 50, 15},
        {"factor 1.5", {L"x", {{30, 15, 45, 30}}}, 1.5, true, 20, 10, 30, 20},
        {"fractional word boxes", {L"x", {{10.9f, 5.5f, 9.2f, 4.9f}}}, 1.0, true, 10, 5, 9, 4},
        {"text without words", {L"孤行", {}}, 1.0, false, 0, 0, 0, 0},
        {"words without text", {L"", {{1, 1, 5, 5}}}, 1.0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<OcrLine> lines = OcrLinesFromRaw({c.raw}, c.factor);
        if (!c.kept) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_EQ(c.raw.text, lines[0].text) << c.name;
        EXPECT_EQ(c.x, lines[0].x) << c.name;
        EXPECT_EQ(c.y, lines[0].y) << c.name;
        EXPECT_EQ(c.w, lines[0].w) << c.name;
        EXPECT_EQ(c.h, lines[0].h) << c.name;
    }
}

// The lower row (y 40) is listed first and must stay first: lines are not sorted by position, and
// dropping the empty one closes the gap without moving the others.
TEST(OcrRules, LinesKeepTheServiceOrderAndSurviveAbsurdBoxes) {
    std::vector<OcrRawLine> raw = {
        {L"第二行", {{0, 40, 10, 10}}},
        {L"", {{0, 0, 10, 10}}},
        {L"第一行", {{0, 0, 10, 10}}},
        {L"巨大", {{3e30f, -3e30f, 1e30f, 1e30f}}},
    };
    std::vector<OcrLine> lines = OcrLinesFromRaw(raw, 1.0);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"第二行", lines[0].text);
    EXPECT_EQ(L"第一行", lines[1].text);
    // Coordinates beyond the int range are pinned to its ends. A plain cast of 3e30 to int would
    // be undefined behaviour in C++, so the clamp has to come before the conversion.
    EXPECT_EQ(INT32_MAX, lines[2].x);
    EXPECT_EQ(INT32_MIN, lines[2].y);
}

// The user's profile is asked first and the fallback tags in order after it, stopping at the first
// success. An exception counts as "no" and moves the choice on: with "tyyy" the first tag throws,
// the second is made, and two tags were tried. Only when the profile and the four tags have failed
// does the choice fail with the language pack text.
TEST(OcrRules, RecognizerChoiceOrder) {
    // profile: 0 none, 1 made with its tag, 2 made but the tag unreadable, 3 throws.
    // tags: what each of the four fallback tags does: 'n' none, 'y' made, 't' throws.
    static const struct {
        int profile;
        const char* tags;
        bool ok;
        const wchar_t* language;
        // Zero when the profile succeeds, which shows that no tag is touched then.
        int tags_tried;
    } cases[] = {
        {1, "yyyy", true, L"zh-Hans-CN-x-test", 0},
        {2, "yyyy", true, L"user-profile", 0},
        {0, "ynnn", true, L"zh-Hans-CN", 1},
        {0, "nnyn", true, L"zh-CN", 3},
        {3, "nnny", true, L"en-US", 4},
        {0, "tyyy", true, L"zh-Hans", 2},
        {0, "nnnn", false, L"", 4},
        {3, "tttt", false, L"", 4},
    };
    for (const auto& c : cases) {
        // Serves both as the index of the next expected tag and as the count of tags tried.
        int tried = 0;
        auto from_profile = [&](bool* tag_read, std::wstring* tag) {
            // Throws before either output is written, as a service that fails midway through the
            // call would.
            if (c.profile == 3) throw std::runtime_error("service failed");
            *tag_read = c.profile == 1;
            // Left unwritten for profile 2, where the recogniser exists but its tag cannot be
            // read; the choice must then report "user-profile" by itself.
            if (*tag_read) *tag = L"zh-Hans-CN-x-test";
            return c.profile != 0;
        };
        // Checks the order as well as the outcome: the n-th call must bring the n-th fallback tag.
        // The count goes up before the throw, so a tag that throws still counts as tried.
        auto from_tag = [&](const std::wstring& tag) {
            EXPECT_EQ(std::wstring(kOcrFallbackTags[tried]), tag);
            char what = c.tags[tried++];
            if (what == 't') throw std::runtime_error("bad tag");
            return what == 'y';
        };
        // Starts with a value that no case expects, so a success that forgets to write the
        // language is noticed.
        std::wstring language = L"old";
        std::wstring error;
        bool ok = ChooseOcrRecognizer(from_profile, from_tag, &language, &error);
        EXPECT_EQ(c.ok, ok) << c.profile << " " << c.tags;
        EXPECT_EQ(c.tags_tried, tried) << c.profile << " " << c.tags;
        if (c.ok) {
            EXPECT_EQ(std::wstring(c.language), language);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(L"系统未安装 OCR 语言包（设置 → 时间和语言 → 语言 → 中文简体 的光学字符识别）", error);
        }
    }
}

// ---- the engine with a scripted recogniser ---------------------------------------------

// What the scripted recogniser does and what it saw; shared by the test and the worker.
struct Script {
    std::mutex mutex;
    // Serves both directions: the recogniser signals changed counters to a waiting test, and
    // Release signals the end of the hold to a waiting recogniser.
    std::condition_variable cv;
    // set by the test
    bool create_ok = true;
    // Takes precedence over create_ok, because Create throws before it looks at the result.
    bool create_throws = false;
    std::wstring language = L"zh-Hans-CN";
    std::wstring error;
    int create_delay_ms = 0;
    bool hold = false;               // Recognize blocks while this is true
    std::vector<OcrRawLine> answer;  // when empty: one line naming the picture, boxed whole
    // seen
    int created = 0;
    int destroyed = 0;
    // Calls now inside Recognize. A held call gives up the mutex while it waits, so an overlapping
    // call could enter and raise max_busy to 2.
    int busy = 0;
    int max_busy = 0;
    bool saw_abandoned = false;
    // Sizes as the recogniser received them, so after the engine's enlargement. An empty list
    // proves that no picture got through.
    std::vector<std::pair<int, int>> sizes;  // pictures recognised, in order
    std::set<std::thread::id> threads;       // threads that touched the recogniser

    void Release() {
        {
            // The flag changes under the mutex so that a recogniser between testing hold and going
            // to sleep cannot miss it.
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        cv.notify_all();
    }
    // Waits (bounded) until pred holds under the lock.
    template <typename Pred>
    bool WaitFor(Pred pred, int ms = 5000) {
        // The predicate runs with the mutex held, so it may read the script freely but must not
        // lock it or call Release. The result is false if the time runs out with the predicate
        // still false.
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
};

// Plays the recogniser on the engine's worker. Its constructor, destructor, Create and Recognize
// each note the thread they run on, so one call from a different thread makes Script::threads grow
// to two.
class ScriptedRecognizer : public OcrRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> s) : s_(std::move(s)) { Touch(); }
    // The count is raised in the destructor's body, while s_ is let go only after it. A test can
    // therefore see destroyed go up slightly before the script's use count falls.
    ~ScriptedRecognizer() override {
        Touch();
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            ++s_->destroyed;
        }
        s_->cv.notify_all();
    }
    bool Create(std::wstring* language, std::wstring* error) override {
        Touch();
        int delay;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            ++s_->created;
            delay = s_->create_delay_ms;
        }
        // Announced before the delay, and the sleep runs without the mutex, so a test can look at
        // the script while the creation is still under way.
        s_->cv.notify_all();
        if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Locked again only after the delay, so the outcome is read as the script stands at that
        // moment.
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (s_->create_throws) throw std::runtime_error("service gone");
        *language = s_->language;
        *error = s_->error;
        return s_->create_ok;
    }
    // Records the picture, then blocks while hold is set. Being abandoned is noted but does not
    // end the call: only Release does, which is how a recogniser that hangs and ignores its caller
    // is played.
    std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>& abandoned) override {
        Touch();
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->sizes.emplace_back(picture.width, picture.height);
        s_->max_busy = std::max(s_->max_busy, ++s_->busy);
        s_->cv.notify_all();
        while (s_->hold) {
            // The short wait makes the loop ask about abandonment roughly every 5 ms even if
            // nobody signals.
            s_->cv.wait_for(lock, std::chrono::milliseconds(5));
            // The callback comes from the engine and may take locks of its own, so it is called
            // without the script's mutex; nesting the two could lead to a deadlock.
            lock.unlock();
            bool gone = abandoned();
            lock.lock();
            // Signals only the first time; later rounds of the loop would have nothing new to
            // tell.
            if (gone && !s_->saw_abandoned) {
                s_->saw_abandoned = true;
                s_->cv.notify_all();
            }
        }
        --s_->busy;
        if (!s_->answer.empty()) return s_->answer;
        std::wstring name = std::to_wstring(picture.width) + L"x" + std::to_wstring(picture.height);
        // The box covers the enlarged picture, so a correct scaling back gives exactly the size
        // the caller passed in.
        return {{name, {{0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height)}}}};
    }

private:
    // Takes the mutex itself. std::mutex is not recursive, so callers must not hold it yet.
    void Touch() {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->threads.insert(std::this_thread::get_id());
    }
    std::shared_ptr<Script> s_;
};

Bitmap Picture(int w, int h) {
    Bitmap b;
    b.width = w;
    b.height = h;
    // Four bytes for each pixel. The cast comes first so that the product is computed in size_t
    // rather than int. A zero side gives an empty buffer.
    b.pixels.assign(static_cast<size_t>(w) * h * 4, 0xFF);
    return b;
}

// Generous limits for work that takes milliseconds here; a test about a timeout shortens only the
// limit it is about.
OcrEngineLimits FastLimits() {
    OcrEngineLimits l;
    l.start_ms = 5000;
    l.recognize_ms = 5000;
    l.stop_ms = 5000;
    return l;
}

class OcrEngineTest : public ::testing::Test {
protected:
    // Tests that loop over cases put a new script here for each one, and must do so before calling
    // Factory, which copies the pointer as it is at that moment.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // A worker left to finish on its own keeps the script through its copy of the factory until
    // its very last step; the test process must not exit under it.
    void TearDown() override {
        // A use count of 1 means that only the fixture still holds the script. The wait is bounded
        // at 500 x 10 ms, about 5 seconds, after which the check below fails instead of hanging
        // the run.
        for (int i = 0; i < 500 && script.use_count() > 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(1, script.use_count()) << "an abandoned OCR worker never ended";
        // The worker drops its reference shortly before its thread is really gone; this gives it
        // time to leave.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    OcrRecognizerFactory Factory() {
        auto s = script;
        // Captures the shared pointer by value, not the fixture, so the factory stays usable after
        // the test body has ended.
        return [s] { return std::unique_ptr<OcrRecognizer>(new ScriptedRecognizer(s)); };
    }
};

TEST_F(OcrEngineTest, StartReportsLanguageAndSecondStartReturnsAtOnce) {
    OcrEngine ocr(Factory(), FastLimits());
    // The old text must be gone after a successful start, so success clears the error.
    std::wstring error = L"stale";
    ASSERT_TRUE(ocr.Start(&error));
    EXPECT_TRUE(ocr.ready);
    EXPECT_EQ(L"zh-Hans-CN", ocr.language);
    EXPECT_TRUE(error.empty());

    // On an engine that is already running, Start leaves the error alone and creates no second
    // recogniser.
    error = L"untouched";
    EXPECT_TRUE(ocr.Start(&error));
    EXPECT_EQ(L"untouched", error);
    EXPECT_EQ(1, script->created);
}

TEST_F(OcrEngineTest, FailedStartGivesTheReasonAndStaysFailedUntilStop) {
    static const struct {
        const char* name;
        bool ok;
        bool throws;
        const wchar_t* error;
        const wchar_t* expected;
    } cases[] = {
        {"recogniser's own reason", false, false, L"自定义原因", L"自定义原因"},
        {"no reason given", false, false, L"",
         L"系统未安装 OCR 语言包（设置 → 时间和语言 → 语言 → 中文简体 的光学字符识别）"},
        {"service throws", true, true, L"",
         L"系统未安装 OCR 语言包（设置 → 时间和语言 → 语言 → 中文简体 的光学字符识别）"},
    };
    for (const auto& c : cases) {
        script = std::make_shared<Script>();
        script->create_ok = c.ok;
        script->create_throws = c.throws;
        script->error = c.error;
        OcrEngine ocr(Factory(), FastLimits());
        std::wstring error;
        EXPECT_FALSE(ocr.Start(&error)) << c.name;
        EXPECT_EQ(std::wstring(c.expected), error) << c.name;
        EXPECT_FALSE(ocr.ready) << c.name;

        // A repeated Start reports the remembered failure without a new attempt and without
        // writing the reason again.
        error = L"untouched";
        EXPECT_FALSE(ocr.Start(&error)) << c.name;
        EXPECT_EQ(L"untouched", error) << c.name;
        EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 0).empty()) << c.name;
        EXPECT_TRUE(script->sizes.empty()) << c.name;

        // Removing the cause is not enough on its own: Stop has to clear the remembered failure
        // before Start tries again.
        script->create_ok = true;
        script->create_throws = false;
        ocr.Stop();
        EXPECT_TRUE(ocr.Start(&error)) << c.name;
    }
}

// Start gives up after 50 ms while Create needs 300. The 400 ms sleep takes the test past the
// moment the recogniser is finished, and the engine must still refuse both Start and Recognize.
TEST_F(OcrEngineTest, StartTimesOutAndALateRecogniserIsNeverUsed) {
    script->create_delay_ms = 300;
    OcrEngineLimits limits = FastLimits();
    limits.start_ms = 50;
    OcrEngine ocr(Factory(), limits);
    std::wstring error;
    EXPECT_FALSE(ocr.Start(&error));
    EXPECT_EQ(L"OCR 引擎初始化超时", error);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the worker is ready by now
    EXPECT_FALSE(ocr.Start(&error));
    EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 0).empty());
    EXPECT_TRUE(script->sizes.empty());
}

TEST_F(OcrEngineTest, ScaleSelectsTheEnlargementAndBoxesComeBackInCallerPixels) {
    // The limit of 12 million pixels is inclusive: 4000 x 3000 is exactly that and is enlarged.
    // 3000 x 2500 doubled would be 30 million, and the picture then goes in at its own size rather
    // than at a smaller factor that would still fit.
    static const struct {
        const char* name;
        int w, h;
        double default_scale;
        double requested;
        int seen_w, seen_h;
    } cases[] = {
        {"0 uses the default", 100, 50, 2.0, 0, 200, 100},
        {"negative uses the default", 100, 50, 3.0, -2, 300, 150},
        {"0.5 means no enlargement", 100, 50, 2.0, 0.5, 100, 50},
        {"6 is taken as 4", 100, 50, 2.0, 6, 400, 200},
        {"default 1 means none", 100, 50, 1.0, 0, 100, 50},
        {"3000x2500 would pass 12 Mpx", 3000, 2500, 2.0, 0, 3000, 2500},
        {"2000x1500 at 2 is exactly 12 Mpx", 2000, 1500, 2.0, 0, 4000, 3000},
    };
    for (const auto& c : cases) {
        script = std::make_shared<Script>();
        // The largest pictures are enlarged to 12 million pixels before they are recognised: a
        // busy machine takes its time over that, which is no failure of the scale.
        OcrEngineLimits limits = FastLimits();
        limits.recognize_ms = 60000;
        OcrEngine ocr(Factory(), limits);
        // Set before Start, because the worker keeps the scale it was started with.
        ocr.scale = c.default_scale;
        ASSERT_TRUE(ocr.Start()) << c.name;
        std::vector<OcrLine> lines = ocr.Recognize(Picture(c.w, c.h), c.requested);
        ASSERT_EQ(1u, script->sizes.size()) << c.name;
        EXPECT_EQ(c.seen_w, script->sizes[0].first) << c.name;
        EXPECT_EQ(c.seen_h, script->sizes[0].second) << c.name;
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_EQ(0, lines[0].x) << c.name;
        EXPECT_EQ(0, lines[0].y) << c.name;
        EXPECT_EQ(c.w, lines[0].w) << c.name;
        EXPECT_EQ(c.h, lines[0].h) << c.name;
    }
}

TEST_F(OcrEngineTest, LinesWithoutWordsOrTextAreDroppedAndOrderIsKept) {
    script->answer = {
        {L"第一行", {{20, 10, 40, 20}, {70, 12, 30, 20}}},
        {L"没有词", {}},
        {L"", {{0, 40, 10, 10}}},
        {L"第二行", {{20, 60, 80, 20}}},
    };
    OcrEngine ocr(Factory(), FastLimits());
    ocr.scale = 2.0;
    ASSERT_TRUE(ocr.Start());
    // The default scale 2 applies, so the boxes are halved. The first line's words span 20 to 100
    // across and 10 to 32 down, a box of 80 x 22 at (20, 10), which comes back as 40 x 11 at (10,
    // 5).
    std::vector<OcrLine> lines = ocr.Recognize(Picture(100, 100), 0);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"第一行", lines[0].text);
    EXPECT_EQ(10, lines[0].x);
    EXPECT_EQ(5, lines[0].y);
    EXPECT_EQ(40, lines[0].w);
    EXPECT_EQ(11, lines[0].h);
    EXPECT_EQ(L"第二行", lines[1].text);
    EXPECT_EQ(30, lines[1].y);
}

TEST_F(OcrEngineTest, NothingIsQueuedWhenNotReadyOrThePictureIsInvalid) {
    OcrEngine ocr(Factory(), FastLimits());
    EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 0).empty());  // before Start
    ASSERT_TRUE(ocr.Start());
    Bitmap short_pixels = Picture(10, 10);
    // One byte short of the 400 that a 10 x 10 picture needs, so the buffer's size has to be
    // checked against the dimensions.
    short_pixels.pixels.resize(10 * 10 * 4 - 1);
    static const struct {
        const char* name;
        Bitmap picture;
    } cases[] = {
        {"empty", Bitmap()},
        {"zero height", Picture(10, 0)},
        {"negative width", Bitmap{-3, 10, std::vector<uint8_t>(400)}},
    };
    for (const auto& c : cases) EXPECT_TRUE(ocr.Recognize(c.picture, 0).empty()) << c.name;
    EXPECT_TRUE(ocr.Recognize(short_pixels, 0).empty());
    ocr.Stop();
    EXPECT_FALSE(ocr.ready);
    EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 0).empty());  // after Stop
    // Checked once at the end, so it covers the calls before Start, between Start and Stop, and
    // after Stop.
    EXPECT_TRUE(script->sizes.empty());
}

TEST_F(OcrEngineTest, RecogniserLivesOnOneWorkerThreadAndServesOneJobAtATime) {
    OcrEngine ocr(Factory(), FastLimits());
    ASSERT_TRUE(ocr.Start());
    std::vector<std::thread> callers;
    std::vector<std::wstring> texts(4);
    // Each caller sends its own width, 10 to 13, and the scripted answer names the size it saw. A
    // result delivered to the wrong caller would show as a wrong text, for example "12x7" in slot
    // 1. Factor 1.0 keeps the names equal to the sizes sent.
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            std::vector<OcrLine> lines = ocr.Recognize(Picture(10 + i, 7), 1.0);
            if (lines.size() == 1) texts[i] = lines[0].text;
        });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::to_wstring(10 + i) + L"x7", texts[i]);
    // Stopping first ends the recogniser, so the checks below also cover its destruction and the
    // thread that carried it out.
    ocr.Stop();
    EXPECT_EQ(1, script->max_busy);
    EXPECT_EQ(1, script->destroyed);
    ASSERT_EQ(1u, script->threads.size());
    EXPECT_NE(std::this_thread::get_id(), *script->threads.begin());
}

TEST_F(OcrEngineTest, TimedOutRecognitionIsAbandonedAndTheEngineGoesOn) {
    script->hold = true;
    OcrEngineLimits limits = FastLimits();
    limits.recognize_ms = 100;
    OcrEngine ocr(Factory(), limits);
    ASSERT_TRUE(ocr.Start());
    EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 1.0).empty());
    // Needs a wait: the recogniser asks only every few milliseconds, so it may learn of the
    // abandonment after the caller has already returned.
    EXPECT_TRUE(script->WaitFor([&] { return script->saw_abandoned; }));
    script->Release();
    std::vector<OcrLine> lines = ocr.Recognize(Picture(20, 10), 1.0);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"20x10", lines[0].text);
}

TEST_F(OcrEngineTest, JobThatTimesOutWhileQueuedIsNeverRecognised) {
    script->hold = true;
    OcrEngineLimits limits = FastLimits();
    limits.recognize_ms = 200;
    OcrEngine ocr(Factory(), limits);
    ASSERT_TRUE(ocr.Start());
    std::thread first([&] { ocr.Recognize(Picture(11, 11), 1.0); });
    // Makes sure the worker is busy with the first picture before the second is sent; otherwise
    // the two could arrive in either order.
    ASSERT_TRUE(script->WaitFor([&] { return script->sizes.size() == 1; }));
    EXPECT_TRUE(ocr.Recognize(Picture(22, 22), 1.0).empty());  // queued behind the held job
    first.join();
    script->Release();
    // The worker takes up the queue again after the release. The third job is answered, and the
    // sizes must go from 11 straight to 33, so the expired job was dropped without reaching the
    // recogniser.
    std::vector<OcrLine> lines = ocr.Recognize(Picture(33, 33), 1.0);
    ASSERT_EQ(1u, lines.size());
    ocr.Stop();
    ASSERT_EQ(2u, script->sizes.size());
    EXPECT_EQ(11, script->sizes[0].first);
    EXPECT_EQ(33, script->sizes[1].first);
}

// A worker thread that is being stopped does not wait for the answer any more.
TEST_F(OcrEngineTest, AThreadAskedToStopGivesUpItsRecognitionAtOnce) {
    script->hold = true;
    OcrEngineLimits limits = FastLimits();
    limits.recognize_ms = 20000;
    OcrEngine ocr(Factory(), limits);
    ASSERT_TRUE(ocr.Start());
    SignalEvent stop;
    SignalEvent returned;
    // Starts with one line, so the final check for emptiness proves that Recognize returned an
    // empty result.
    std::vector<OcrLine> lines = {OcrLine()};
    std::thread worker([&] {
        // Called on the worker itself, since the stop belongs to the thread that calls Recognize.
        // It is unbound again before the thread ends, while the event still exists.
        BindThreadStop(&stop);
        lines = ocr.Recognize(Picture(10, 10), 1.0);
        BindThreadStop(nullptr);
        returned.Set();
    });
    ASSERT_TRUE(script->WaitFor([&] { return script->sizes.size() == 1; }));
    stop.Set();
    // Three seconds is far below the 20 second recognition limit, so an early return can only come
    // from the stop.
    EXPECT_TRUE(returned.Wait(3000)) << "the recognition was waited for past the stop";
    EXPECT_TRUE(script->WaitFor([&] { return script->saw_abandoned; }));
    script->Release();
    worker.join();
    EXPECT_TRUE(lines.empty());
}

// A look that must be made even when a stop comes (the chat after a send key) waits a little
// longer for its answer: the answer that comes within the grace is used, and a recogniser that
// hangs holds the stop no longer than the grace.
TEST_F(OcrEngineTest, AStoppedLookWaitsOnlyItsGraceForTheAnswer) {
    static const struct {
        const char* name;
        bool answer_in_time;
    } cases[] = {{"the answer comes within the grace", true}, {"the recogniser hangs", false}};
    for (const auto& c : cases) {
        script = std::make_shared<Script>();
        script->hold = true;
        OcrEngineLimits limits = FastLimits();
        limits.recognize_ms = 60000;
        OcrEngine ocr(Factory(), limits);
        ASSERT_TRUE(ocr.Start()) << c.name;
        SignalEvent stop;
        SignalEvent returned;
        std::vector<OcrLine> lines;
        std::thread worker([&] {
            BindThreadStop(&stop);
            // The last argument is the grace in milliseconds: 30000 leaves ample time for the
            // release after the stop, and 300 runs out while the recogniser still hangs.
            lines = ocr.Recognize(Picture(10, 10), 1.0, c.answer_in_time ? 30000 : 300);
            BindThreadStop(nullptr);
            returned.Set();
        });
        // No ASSERT while the worker runs: it is always released and joined.
        EXPECT_TRUE(script->WaitFor([&] { return script->sizes.size() == 1; }, 30000)) << c.name;
        // Sent only once the picture is with the recogniser, so the grace is tested on a
        // recognition already under way.
        stop.Set();
        if (c.answer_in_time) {
            // Still waiting 200 ms after the stop shows that the stop alone did not end the call;
            // the release then brings the answer within the grace.
            EXPECT_FALSE(returned.Wait(200)) << c.name << ": given up at the stop";
            script->Release();
            EXPECT_TRUE(returned.Wait(10000)) << c.name;
        } else {
            // Far less than the minute a recognition may take otherwise.
            EXPECT_TRUE(returned.Wait(10000)) << c.name << ": the hung recognition held the stop";
            script->Release();
        }
        worker.join();
        EXPECT_EQ(lines.empty(), !c.answer_in_time) << c.name;
    }
}

TEST_F(OcrEngineTest, StopThenStartMakesANewWorkerWithTheCurrentScale) {
    OcrEngine ocr(Factory(), FastLimits());
    ocr.scale = 2.0;
    ASSERT_TRUE(ocr.Start());
    ocr.scale = 3.0;  // no effect until the next Start
    ocr.Recognize(Picture(10, 10), 0);
    ocr.Stop();
    EXPECT_FALSE(ocr.ready);
    // Stop has waited for the idle worker to finish, so its recogniser is already destroyed here.
    EXPECT_EQ(1, script->destroyed);
    ASSERT_TRUE(ocr.Start());
    ocr.Recognize(Picture(10, 10), 0);
    ocr.Stop();
    EXPECT_EQ(2, script->created);
    EXPECT_EQ(2, script->destroyed);
    ASSERT_EQ(2u, script->sizes.size());
    // A width of 10 gives 20 under the first worker, although scale was already 3 when the picture
    // was sent, and 30 under the second.
    EXPECT_EQ(20, script->sizes[0].first);
    EXPECT_EQ(30, script->sizes[1].first);
}

// The hung worker is left behind after 50 ms and keeps its recogniser, while the restarted engine
// gets a second one of its own.
TEST_F(OcrEngineTest, StopIsBoundedWhileARecognitionHangs) {
    script->hold = true;
    OcrEngineLimits limits = FastLimits();
    limits.recognize_ms = 50;
    limits.stop_ms = 50;
    {
        OcrEngine ocr(Factory(), limits);
        ASSERT_TRUE(ocr.Start());
        EXPECT_TRUE(ocr.Recognize(Picture(10, 10), 1.0).empty());
        ocr.Stop();  // returns although the recognition still hangs
        EXPECT_FALSE(ocr.ready);
        ASSERT_TRUE(ocr.Start());  // a fresh worker serves at once
        EXPECT_EQ(2, script->created);
    }  // the destructor stops the idle second worker
    // Only the second recogniser is gone at this point: the first still sits in Recognize, because
    // hold is set until the release below.
    EXPECT_EQ(1, script->destroyed);
    script->Release();
    // The abandoned workers finish on their own and release their recognisers.
    EXPECT_TRUE(script->WaitFor([&] { return script->destroyed == 2; }));
}

// The engine gives up the start after 20 ms and goes out of scope while Create still sleeps for
// most of its 400 ms. The worker must finish without the engine and destroy the recogniser itself,
// which the wait at the end confirms.
TEST_F(OcrEngineTest, DestroyingDuringAHungStartDoesNotEndTheProcess) {
    script->create_delay_ms = 400;
    OcrEngineLimits limits = FastLimits();
    limits.start_ms = 20;
    limits.stop_ms = 20;
    {
        OcrEngine ocr(Factory(), limits);
        EXPECT_FALSE(ocr.Start());
    }
    EXPECT_TRUE(script->WaitFor([&] { return script->destroyed == 1; }));
}

}  // namespace
}  // namespace lmj
