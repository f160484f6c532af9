// The engine object: lifecycle of its threads, the settings paths, the log ring, the user
// alert, the snapshot and the drafts. No workbench and no network here.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine_fixture.h"
#include "workbench/input_helpers.h"

namespace lmj {
namespace {

using namespace engine_testing;

// ---- the workbench lookup ---------------------------------------------------------------

// The workbench is looked up once and kept while it still carries its title, also while it is
// not usable (minimised, too small); only when it is gone is it looked up again.
TEST(EngineWorkbench, LookedUpOnceAndAgainOnlyWhenGone) {
    const std::wstring dir = Folder(L"workbench_lookup");
    WriteConfig(dir);
    // A hidden window of ours stands for the workbench: its rectangle is what the engine reads.
    HWND window =
        CreateWindowExW(0, L"STATIC", L"workbench", WS_POPUP, 10, 10, 300, 200, nullptr, nullptr, nullptr, nullptr);
    // An ASSERT, because with a null handle the find seam would answer "not found" even while
    // present is true, and the failures below would point at the wrong cause.
    ASSERT_NE(window, nullptr);
    int lookups = 0;
    bool present = true;
    std::wstring asked;
    EngineOptions options = Options(dir);
    // Both seams read present by reference, so the test can make the workbench vanish and return
    // without destroying the real window. This one also counts its calls and keeps the title it
    // was asked for.
    options.seam.find_window_by_title = [&](const std::wstring& title) {
        ++lookups;
        asked = title;
        return present ? window : nullptr;
    };
    // The engine's check that the handle it holds is still the workbench. It answers by title and
    // handle alone, never by size, which is why a shrunken window still counts as present further
    // down.
    options.seam.window_has_title = [&](HWND hwnd, const std::wstring&) { return present && hwnd == window; };
    Engine engine(options);

    // Five finds and one ensure must share a single lookup: the first call finds the handle and
    // the others reuse it.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(engine.FindWorkbench());
    EXPECT_TRUE(engine.EnsureWorkbench());
    EXPECT_EQ(engine.WorkbenchWindow(), window);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(asked, Utf8ToWide(NoWorkbenchTitle()));

    // At 2 by 2 pixels the window fails the size check while window_has_title still says yes. That
    // is the state where the handle must be kept although every usability call returns false.
    SetWindowPos(window, nullptr, 0, 0, 2, 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FALSE(engine.EnsureWorkbench());
    EXPECT_EQ(engine.GetSnapshot().status, L"工作台窗口不可见或被最小化");
    EXPECT_FALSE(engine.FindWorkbench());
    EXPECT_FALSE(engine.EnsureWorkbench());
    EXPECT_EQ(engine.WorkbenchWindow(), window);
    EXPECT_EQ(lookups, 1) << "an unusable workbench is still the workbench";
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(engine.EnsureWorkbench());
    EXPECT_EQ(lookups, 1);

    // From here both seams answer as if the window were closed. The kept handle has to be dropped,
    // and the count goes from 1 to 3 over the two calls that follow.
    present = false;
    EXPECT_FALSE(engine.EnsureWorkbench());
    EXPECT_EQ(engine.WorkbenchWindow(), nullptr);
    EXPECT_EQ(lookups, 3) << "while it is gone, every call looks";
    EXPECT_EQ(engine.GetSnapshot().status, L"未找到窗口「" + Utf8ToWide(NoWorkbenchTitle()) + L"」");

    present = true;
    // The count is read afresh instead of being taken as 3, because a snapshot was requested since
    // the last check and this test does not fix whether that looks too.
    const int before = lookups;
    EXPECT_TRUE(engine.EnsureWorkbench());
    EXPECT_TRUE(engine.FindWorkbench());
    EXPECT_EQ(engine.WorkbenchWindow(), window);
    EXPECT_EQ(lookups, before + 1) << "found again, and kept";
    // Windows lets only the creating thread destroy a window, and this is that thread.
    DestroyWindow(window);
}

// ---- lifecycle ----------------------------------------------------------------------------

TEST(EngineLifecycle, ConstructionStartsNothing) {
    const std::wstring dir = Folder(L"construct");
    WriteConfig(dir);
    Engine engine(Options(dir));
    const EngineSnapshot s = engine.GetSnapshot();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.status, L"已停止");
    EXPECT_EQ(s.mode, L"manual");
    EXPECT_EQ(s.ocr_label, L"未就绪");
    // FindLog gives an index into the log, or -1 when the text is absent. The next check therefore
    // also demands that the note about the missing knowledge cache is the very first entry,
    // written by the constructor itself.
    EXPECT_EQ(FindLog(LogTexts(engine), L"引擎启动"), -1);
    EXPECT_EQ(FindLog(LogTexts(engine), L"本地知识库缓存尚未生成，等待首次定时同步"), 0);
}

TEST(EngineLifecycle, StopWithoutStartOnlySetsTheStatus) {
    const std::wstring dir = Folder(L"stop_only");
    WriteConfig(dir);
    Engine engine(Options(dir));
    // Stop is called twice with no thread to join; both calls have to return and leave the same
    // status.
    engine.Stop();
    engine.Stop();
    EXPECT_EQ(engine.GetSnapshot().status, L"已停止");
    EXPECT_FALSE(engine.IsRunning());
}

TEST(EngineLifecycle, ASecondStartDoesNothing) {
    const std::wstring dir = Folder(L"start_twice");
    WriteConfig(dir);
    Engine engine(Options(dir));
    // The guard is paused before the first start so that lifting it can be seen. It is paused
    // again before the second start to show that a start on a running engine returns before it
    // touches the guard.
    EngineTestAccess::guard(engine).Pause(L"手动暂停", 0);
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 1; }));
    EXPECT_FALSE(EngineTestAccess::guard(engine).IsPaused()) << "the first start lifts a manual pause";
    EngineTestAccess::guard(engine).Pause(L"手动暂停", 0);
    engine.Start();
    // The absence of a second start line cannot be waited for, so the test allows 300 ms for a
    // wrongly started thread to write one before it counts.
    SleepMs(300);
    EXPECT_EQ(CountLog(engine, L"引擎启动"), 1);
    EXPECT_EQ(CountLog(engine, L"知识库定时同步已启动"), 1);
    EXPECT_TRUE(EngineTestAccess::guard(engine).IsPaused()) << "a start that does nothing lifts nothing";
    EXPECT_TRUE(engine.IsRunning());
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetSnapshot().status, L"已停止");
    // Counted without waiting: the stop line has to be in the log by the time Stop returns.
    EXPECT_EQ(CountLog(engine, L"引擎已停止"), 1);
}

TEST(EngineLifecycle, AnAutomaticStartKeepsAManualPause) {
    const std::wstring dir = Folder(L"auto_start_pause");
    WriteConfig(dir);
    Engine engine(Options(dir));
    engine.TogglePause(L"手动暂停");
    // Takes the path used when the engine is started without the user asking. It differs from
    // Start in what it does to the guard: Start lifts a manual pause, this one must leave it.
    EngineTestAccess::StartAutomatically(engine);
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 1; }));
    EXPECT_TRUE(engine.GetSnapshot().guard_paused) << "the workbench came back: the user's pause stays";
    engine.Stop();
    engine.Start();
    // The log outlives a stop, so the second run is recognised by a count of 2, not by a fresh
    // first line.
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 2; }));
    EXPECT_FALSE(engine.GetSnapshot().guard_paused) << "the user's own start lifts it";
    engine.Stop();
}

TEST(EngineLifecycle, RestartJoinsTheOldThreadBeforeTheNewOneStarts) {
    const std::wstring dir = Folder(L"restart");
    WriteConfig(dir);
    Engine engine(Options(dir));
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 1; }));
    engine.Restart();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 2; }));
    const std::vector<std::wstring> log = LogTexts(engine);
    const int first = FindLog(log, L"引擎启动");
    // The third argument is where the search begins, so the stop line is looked for after the
    // first start and the second start after that. A missing line gives -1, which also fails the
    // comparisons below, since first is at least 0.
    const int stopped = FindLog(log, L"引擎已停止", first);
    const int second = FindLog(log, L"引擎启动", first + 1);
    EXPECT_LT(first, stopped);
    EXPECT_LT(stopped, second);
    EXPECT_TRUE(engine.IsRunning());
}

TEST(EngineLifecycle, StartsAndStopsFromTwoThreadsNeverClash) {
    const std::wstring dir = Folder(L"two_threads");
    WriteConfig(dir);
    Engine engine(Options(dir));
    // The other thread spins on this flag until both are ready, so the two loops overlap instead
    // of running one after the other.
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go) std::this_thread::yield();
        // The loops sleep 7 ms and 5 ms, so the calls drift against each other and Start meets
        // Stop at different points of its work.
        for (int i = 0; i < 15; ++i) {
            engine.Start();
            SleepMs(7);
        }
    });
    go = true;
    for (int i = 0; i < 15; ++i) {
        engine.Stop();
        SleepMs(5);
    }
    // The join has to come before the last Stop; otherwise a late Start could bring the engine up
    // again after it and the checks below would be meaningless.
    other.join();
    // Whatever the interleaving, the engine ends in a sound state: a thread exactly when it
    // says it runs, and one Stop ends it.
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    // Looks at the thread slot itself and not just at the running flag, so a thread left behind by
    // a lost race shows up.
    EXPECT_FALSE(EngineTestAccess::engine_slot(engine).Alive());
    const std::vector<std::wstring> log = LogTexts(engine);
    // The number of runs depends on timing, but each run that logged a start must also have logged
    // its stop. Starts on a running engine and stops on a stopped one add nothing to either side.
    EXPECT_EQ(CountLog(engine, L"引擎启动"), CountLog(engine, L"引擎已停止"));
}

TEST(EngineLifecycle, WithoutOcrEveryStartEndsAtOnce) {
    const std::wstring dir = Folder(L"no_ocr");
    WriteConfig(dir);
    // The false makes OCR unavailable, so the engine thread gives up by itself and nobody calls
    // Stop.
    Engine engine(Options(dir, false));
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return !EngineTestAccess::engine_slot(engine).Alive(); }));
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetSnapshot().status, L"OCR 不可用");
    engine.Start();
    // The second start line is awaited first as proof that a second run really began; waiting for
    // the engine to be idle alone could not tell that run from the first.
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !engine.IsRunning(); }));
    int ocr_errors = 0;
    // Matched by prefix because the cause of the failure follows the colon. Two runs have
    // happened, yet one such line is expected: the failed attempt is remembered and not repeated.
    for (const std::wstring& t : LogTexts(engine)) ocr_errors += StartsWith(t, L"OCR 不可用：") ? 1 : 0;
    EXPECT_EQ(ocr_errors, 1) << "OCR is tried once per engine";
    // The stop line belongs to a run that was stopped, so runs that end for lack of OCR must not
    // write it.
    EXPECT_EQ(CountLog(engine, L"引擎已停止"), 0);
    EXPECT_EQ(engine.GetSnapshot().ocr_label, L"未就绪");
}

TEST(EngineLifecycle, OcrScaleIsClamped) {
    // The two ends behave differently. A value that is too low falls back to the default, so 1.4
    // becomes 2.0 and not 1.5, while one that is too high is cut to the limit, so 6.0 becomes 4.0.
    // The lower limit itself, 1.5, is accepted, and null counts as not set.
    static const struct {
        const char* value;
        double scale;
    } cases[] = {{"1.4", 2.0}, {"1.5", 1.5}, {"6.0", 4.0}, {"3", 3.0}, {"null", 2.0}};
    for (const auto& c : cases) {
        const std::wstring dir = Folder(L"ocr_scale");
        WriteConfig(dir, std::string("\"ocr_scale\":") + c.value);
        Engine engine(Options(dir));
        ASSERT_TRUE(engine.EnsureOcr());
        // A repeated call on a ready OCR must succeed as well, since callers use EnsureOcr without
        // asking first whether it was done.
        EXPECT_TRUE(engine.EnsureOcr());
        EXPECT_EQ(engine.GetSnapshot().ocr_label, L"zh-Hans-x-test");
        EXPECT_DOUBLE_EQ(EngineTestAccess::ocr_scale(engine), c.scale) << c.value;
    }
}

TEST(EngineLifecycle, BackgroundStartersRunOnceAndTheDestructorEndsEverything) {
    const std::wstring dir = Folder(L"background");
    // Prevent-sleep is switched off in the file, so the run does not keep the machine awake, and
    // its starter has to log the "off" line checked below.
    WriteConfig(dir, "\"system\":{\"prevent_sleep\":false}");
    // Held by pointer so that the destructor runs at a chosen point inside the test, with the
    // threads still running and no Stop before it.
    auto engine = std::make_unique<Engine>(Options(dir));
    engine->StartReloginWatch();
    engine->StartWorkbenchWatch();
    engine->StartAgentListener();
    engine->StartPreventSleep();
    // Two of the starters are called again; the counts of 1 below fail if a second call starts or
    // logs anything.
    engine->StartReloginWatch();
    engine->StartPreventSleep();
    engine->Start();
    const std::vector<std::wstring> log = LogTexts(*engine);
    EXPECT_EQ(CountLog(*engine, L"掉线监护已启动（独立于自动回复，暂停/停止时也会自动重连）"), 1);
    EXPECT_EQ(CountLog(*engine, L"工作台存活监护已启动（工作台退出后自动停止引擎）"), 1);
    EXPECT_EQ(CountLog(*engine, L"耀林云坐席回复监听已启动（坐席在后台回复会自动转发给买家）"), 1);
    EXPECT_EQ(CountLog(*engine, L"防息屏当前为关闭状态（托盘菜单可开启）"), 1);
    EXPECT_FALSE(engine->PreventSleepEnabled());
    engine.reset();  // joins all six threads; a hang here fails by the test's time-out
}

// ---- settings -----------------------------------------------------------------------------

TEST(EngineSettings, ConfiguredBlockKeywordsApplyFromTheStartAndAfterAReload) {
    const std::wstring dir = Folder(L"keywords");
    WriteConfig(dir, "\"guard\":{\"block_keywords\":[\"  专属词 \",\"\",null,12306,[\"x\"]]}");
    Engine engine(Options(dir));
    Guard& guard = EngineTestAccess::guard(engine);
    // The list is cleaned on the way in: the padded word is trimmed, the number 12306 becomes
    // text, and the empty string, the null and the nested array are dropped.
    EXPECT_EQ(guard.Settings().block_keywords, (std::vector<std::wstring>{L"专属词", L"12306"}));
    // A configured list replaces the built-in words instead of adding to them, so a refund message
    // passes here and is caught again once the list is empty.
    EXPECT_EQ(guard.MatchBlockKeyword(L"我要退款"), L"");

    // The file changes behind the engine's back; a reload brings the new list (an empty one
    // means the built-in words) but leaves the limits as they were.
    WriteConfig(dir, "\"guard\":{\"block_keywords\":[],\"max_per_hour\":3}");
    engine.ReloadSettings();
    EXPECT_EQ(guard.MatchBlockKeyword(L"我要退款"), L"退款");
    // The file now says 3, but a reload leaves the limit in force at 40. Limits change through
    // ApplyConfig, as the tests below show.
    EXPECT_EQ(guard.Settings().max_per_hour, 40);
}

TEST(EngineSettings, ApplyConfigMergesSavesAndAppliesThePatch) {
    const std::wstring dir = Folder(L"apply");
    // The unknown key and the limit of 7 are both absent from the patch. They show that saving
    // writes back the merged settings and not just the patch.
    WriteConfig(dir, "\"custom_key\":\"留着\",\"guard\":{\"max_per_hour\":7}");
    Engine engine(Options(dir));
    JsonValue patch = JsonValue::MakeObject();
    patch.Set("trigger_mode", JsonValue("hybrid"));
    JsonValue guard = JsonValue::MakeObject();
    guard.Set("block_keywords", JsonValue::MakeArray());
    patch.Set("guard", guard);
    patch.Set("mode", JsonValue("auto"));
    engine.ApplyConfig(patch);

    // Read back from disk, because the engine's own state would look right even if the save had
    // gone wrong.
    const JsonValue saved = JsonValue::Parse(ReadFileBytes(PathJoin(dir, L"config.json")));
    EXPECT_EQ(saved.Get("trigger_mode").AsString(), "hybrid");
    EXPECT_EQ(saved.Get("custom_key").AsString(), "留着");
    EXPECT_EQ(saved.Get("guard").Get("max_per_hour").AsInt(), 7) << "objects merge member by member";
    EXPECT_EQ(engine.GetSnapshot().mode, L"auto");
    EXPECT_EQ(EngineTestAccess::guard(engine).Settings().max_per_hour, 7);
    EXPECT_EQ(CountLog(engine, L"配置已更新"), 1);
}

TEST(EngineSettings, ApplyConfigDoesNotWaitForACloudRequestInFlight) {
    const std::wstring dir = Folder(L"apply_during_request");
    WriteConfig(dir);
    Engine engine(Options(dir));
    // Holding this lock stands in for a cloud request that is still waiting for its answer. The
    // patch changes the cloud settings, the part most likely to want the same lock.
    std::unique_lock<std::timed_mutex> request(EngineTestAccess::cloud_request_lock(engine));
    JsonValue patch = JsonValue::MakeObject();
    JsonValue yorin = JsonValue::MakeObject();
    yorin.Set("app_id", JsonValue("app_new"));
    patch.Set("yorin", yorin);
    // ApplyConfig needs a thread of its own, since this one holds the lock and has to watch the
    // clock.
    auto applied = std::async(std::launch::async, [&] { engine.ApplyConfig(patch); });
    // The limit turns a blocked save into a failed check instead of a hang. The result is kept and
    // judged after the unlock.
    const bool done = applied.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Release before waiting: if ApplyConfig does block on the lock, waiting first would deadlock
    // the test.
    request.unlock();
    applied.wait();
    EXPECT_TRUE(done) << "the settings window's save waited for the cloud request";
    EXPECT_EQ(CountLog(engine, L"配置已更新"), 1);
}

TEST(EngineSettings, ApplyConfigSaysSoWhenTheFileCouldNotBeSaved) {
    const std::wstring dir = Folder(L"apply_unsaved");
    WriteConfig(dir);
    EngineOptions options = Options(dir);
    // The parent folder does not exist, so the write fails while the patch itself is valid.
    options.config_path = PathJoin(PathJoin(dir, L"no_such_folder"), L"config.json");
    Engine engine(options);
    JsonValue patch = JsonValue::MakeObject();
    patch.Set("guard", JsonValue::MakeObject());
    JsonValue limits = JsonValue::MakeObject();
    limits.Set("max_per_minute", JsonValue(2));
    patch.Set("guard", limits);
    engine.ApplyConfig(patch);
    EXPECT_EQ(EngineTestAccess::guard(engine).Settings().max_per_minute, 2) << "in force anyway";
    // The plain success line must not appear when the save failed; the warning takes its place, so
    // the user learns that the change will not survive a restart.
    EXPECT_EQ(CountLog(engine, L"配置已更新"), 0);
    bool warned = false;
    for (const std::wstring& t : LogTexts(engine)) warned |= StartsWith(t, L"配置已生效，但保存 config.json 失败");
    EXPECT_TRUE(warned);
}

TEST(EngineSettings, NullTemperatureUsesTheCallSiteDefault) {
    const std::wstring dir = Folder(L"temperature");
    WriteConfig(dir, "\"temperature\":null");
    Engine engine(Options(dir));
    // A null in the file counts as not set, so the reply model gets its own default of 0.4 and not
    // 0.
    EXPECT_DOUBLE_EQ(EngineTestAccess::reply_llm(engine).temperature(), 0.4);
}

TEST(EngineSettings, PauseToggleAndPreventSleepSwitch) {
    const std::wstring dir = Folder(L"toggles");
    WriteConfig(dir);
    Engine engine(Options(dir));
    engine.TogglePause(L"手动暂停");
    EXPECT_TRUE(engine.GetSnapshot().guard_paused);
    EXPECT_EQ(engine.GetSnapshot().pause_reason, L"手动暂停");
    engine.TogglePause(L"手动暂停");
    EXPECT_FALSE(engine.GetSnapshot().guard_paused);
    const std::vector<std::wstring> log = LogTexts(engine);
    EXPECT_NE(FindLog(log, L"护栏已暂停：手动暂停"), -1);
    EXPECT_NE(FindLog(log, L"护栏已恢复"), -1);

    engine.SetPreventSleep(false);
    EXPECT_FALSE(engine.PreventSleepEnabled());
    // The fallback is true, so a key that was never written fails this check instead of passing as
    // false.
    EXPECT_FALSE(
        JsonValue::Parse(ReadFileBytes(PathJoin(dir, L"config.json"))).Get("system").Get("prevent_sleep").AsBool(true));
    EXPECT_NE(FindLog(LogTexts(engine), L"已关闭防息屏（设置已保存）"), -1);
}

// ---- log ring, alerts, snapshot -----------------------------------------------------------

TEST(EngineStatus, LogRingKeepsTheNewest400InSequence) {
    const std::wstring dir = Folder(L"ring");
    WriteConfig(dir);
    Engine engine(Options(dir));
    // The constructor has already logged, so back() is valid and the numbers below are counted
    // from this entry.
    const int64_t before = engine.GetSnapshot().log_entries.back().seq;
    for (int i = 0; i < 401; ++i) engine.Log(L"info", L"第" + std::to_wstring(i) + L"条");
    const std::vector<LogEntry> ring = engine.GetSnapshot().log_entries;
    ASSERT_EQ(ring.size(), 400u);
    // The 401 new lines carry before + 1 to before + 401. The ring holds 400, so the first of them
    // has dropped out and the oldest left is before + 2.
    EXPECT_EQ(ring.front().seq, before + 2);
    EXPECT_EQ(ring.back().seq, before + 401);
    EXPECT_EQ(ring.back().text, L"第400条");

    // Threads logging at once still leave the ring in sequence order.
    std::vector<std::thread> threads;
    // Four threads write 800 lines, twice what the ring holds, so everything left in it comes from
    // the concurrent part.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&engine] {
            for (int i = 0; i < 200; ++i) engine.Log(L"info", L"并发");
        });
    }
    for (std::thread& t : threads) t.join();
    const std::vector<LogEntry> after = engine.GetSnapshot().log_entries;
    // A step of exactly 1 rules out gaps, duplicates and swapped neighbours. It holds only if
    // taking a number and appending the entry happen as one step under the same lock.
    for (size_t i = 1; i < after.size(); ++i) ASSERT_EQ(after[i].seq, after[i - 1].seq + 1);
}

TEST(EngineStatus, TheSameAlertIsRaisedAgainOnlyAfter30Seconds) {
    const std::wstring dir = Folder(L"alerts");
    WriteConfig(dir);
    double now = 5000;
    EngineOptions options = Options(dir);
    // The clock is read through a reference, so moving now forward replaces real waiting.
    options.clock = [&now] { return now; };
    Engine engine(options);
    std::wstring text;
    EXPECT_FALSE(engine.TakeUserAlert(&text));
    engine.RaiseUserAlert(L"A");
    EXPECT_TRUE(engine.TakeUserAlert(&text));
    EXPECT_EQ(text, L"A");
    now += 10;
    // Ten seconds after the first raise the same text is swallowed, although the earlier alert was
    // already taken.
    engine.RaiseUserAlert(L"A");
    EXPECT_FALSE(engine.TakeUserAlert(nullptr));
    now += 21;  // 31 s after it was first raised
    engine.RaiseUserAlert(L"A");
    EXPECT_TRUE(engine.TakeUserAlert(nullptr)) << "a null out still takes it";
    EXPECT_FALSE(engine.TakeUserAlert(nullptr));

    engine.RaiseUserAlert(L"B");  // a different text replaces the untaken one
    now += 1;
    engine.RaiseUserAlert(L"C");
    // B was raised just 1 second earlier, yet it is accepted because C came in between. The repeat
    // check compares with the latest text, not with a time kept for each text; otherwise C would
    // be taken here.
    engine.RaiseUserAlert(L"B");
    EXPECT_TRUE(engine.TakeUserAlert(&text));
    EXPECT_EQ(text, L"B");
}

TEST(EngineStatus, SnapshotReportsStateAndOnlyPendingDrafts) {
    const std::wstring dir = Folder(L"snapshot");
    WriteConfig(dir, "\"llm_enabled\":true,\"api_key\":\"\"");
    Engine engine(Options(dir));
    const Draft kept = engine.AddDraft(L"通知(remind) 在吗", L"在的", L"护栏：会话冷却中（5 秒）", L"");
    const Draft gone = engine.AddDraft(L"通知(remind) 退款", L"", L"知识库未命中", L"退款");
    ASSERT_TRUE(engine.DismissDraft(gone.id));
    const EngineSnapshot s = engine.GetSnapshot();
    ASSERT_EQ(s.pending_drafts.size(), 1u);
    EXPECT_EQ(s.pending_drafts[0].id, kept.id);
    // The counter tells how many drafts were ever made, so dismissing one does not lower it, and
    // AllDrafts still returns both.
    EXPECT_EQ(s.counters[kCounterDrafts], 2);
    EXPECT_EQ(s.counters[kCounterReserved], 0);
    EXPECT_FALSE(s.reply_llm_ready) << "no API key";
    // Enabled and ready are reported apart: the cloud can be switched on in the settings and still
    // be unusable, and then the note must say something.
    EXPECT_TRUE(s.cloud_enabled);
    EXPECT_FALSE(s.cloud_ready);
    EXPECT_FALSE(s.cloud_note.empty());
    EXPECT_FALSE(s.workbench_found);
    EXPECT_EQ(s.ocr_label, L"未就绪");
    EXPECT_TRUE(s.relogin_enabled);
    EXPECT_FALSE(s.relogin_status.empty());
    EXPECT_EQ(engine.AllDrafts().size(), 2u);
}

// ---- drafts -------------------------------------------------------------------------------

TEST(EngineDrafts, IdsCountUpAndTheLogNamesTheReason) {
    const std::wstring dir = Folder(L"draft_ids");
    WriteConfig(dir);
    double now = 1765900000.123;
    EngineOptions options = Options(dir);
    options.clock = [&now] { return now; };
    Engine engine(options);
    const Draft a = engine.AddDraft(L"ctx", std::wstring(100, L'字'), L"", L"");
    const Draft b = engine.AddDraft(L"ctx", L"好", L"护栏：x", L"");
    // The id is the clock in milliseconds, 1765900000.123 s giving 1765900000123, followed by a
    // running number. The clock stands still here, so that number alone keeps the two ids apart.
    EXPECT_EQ(a.id, L"d1765900000123_0");
    EXPECT_EQ(b.id, L"d1765900000123_1");
    EXPECT_EQ(a.status, L"pending");
    const std::vector<std::wstring> log = LogTexts(engine);
    // The log line shows the first 45 characters of the 100-character reply, and an empty reason
    // is written as "to be retried".
    EXPECT_NE(FindLog(log, L"已生成草稿待人工确认（待重试）：" + std::wstring(45, L'字')), -1);
    EXPECT_NE(FindLog(log, L"已生成草稿待人工确认（护栏：x）：好"), -1);
}

TEST(EngineDrafts, ADraftKeepsTheBuyerItBelongsTo) {
    const std::wstring dir = Folder(L"draft_buyer");
    WriteConfig(dir);
    Engine engine(Options(dir));
    IdentitySnapshot id;
    id.shop_name = L"棠溪家居生活专营店";
    id.buyer_nickname = L"胡***";
    id.shop_hash = L"1111111111111111";
    id.buyer_hash = L"0000000000000000";
    EngineTestAccess::SetConversation(engine, L"lmj_a1b2c3d4e5f6", L"[棠溪家居生活专]胡***#d4e5f6", id);
    const Draft d = engine.AddDraft(L"通知(remind) 在吗", L"在的", L"发送前画面变化，防发错店", L"");
    // The conversation moves on to someone else while the draft waits. The draft must carry its
    // own copy of the buyer, or a later send could reach the wrong one.
    EngineTestAccess::SetConversation(engine, L"lmj_other", L"别人", IdentitySnapshot());
    const Draft pending = engine.GetSnapshot().pending_drafts.at(0);
    EXPECT_EQ(pending.visitor_id, L"lmj_a1b2c3d4e5f6");
    EXPECT_EQ(pending.display_name, L"[棠溪家居生活专]胡***#d4e5f6");
    EXPECT_EQ(pending.identity.buyer_hash, L"0000000000000000");
    EXPECT_EQ(d.identity.shop_name, L"棠溪家居生活专营店");
}

// ---- visitor grouping ------------------------------------------------------------------------

// Every change of visitor or of session key moves the conversation epoch, also inside the
// grouping window; the agent relay's trust in a session ends there. A picture that drifted a
// few bits keeps the buyer's visitor id, but its session key changed, so the epoch moves too.
TEST(EngineVisitors, TheEpochMovesWhenTheVisitorOrTheSessionKeyChanges) {
    const std::wstring dir = Folder(L"visitor_epoch");
    WriteConfig(dir, "\"yorin\":{\"visitor_group_sec\":300}");
    Engine engine(Options(dir));
    // The shop hash stays fixed, so only the buyer part tells the steps apart.
    auto id = [](const wchar_t* buyer_hash) {
        IdentitySnapshot s;
        s.shop_hash = L"1111111111111111";
        s.buyer_hash = buyer_hash;
        return s;
    };
    engine.ResolveVisitor(L"在吗在吗", {}, id(L"0000000000000000"));
    const std::wstring first = engine.VisitorId();
    const int64_t e0 = engine.ConversationEpoch();
    // Each row is judged against the row before it, not against the first visitor. Hash ...0007
    // differs from ...0000 in three bits, so the buyer stays but the key is new. Against
    // ffffffff00000000 it differs in 35 bits, which makes another buyer. The epoch therefore ends
    // 3 above e0.
    static const struct {
        const char* name;
        const wchar_t* text;
        std::vector<std::wstring> context;
        IdentitySnapshot identity;
        bool same_visitor;
        int64_t epoch_step;
    } steps[] = {
        {"the same buyer, drifted: new session key", L"有白色的吗", {}, id(L"0000000000000007"), true, 1},
        {"nothing changed", L"几天能到", {}, id(L"0000000000000007"), true, 0},
        {"another buyer inside the window", L"在吗在吗", {}, id(L"ffffffff00000000"), false, 1},
        {"no identity, no common line: another buyer", L"这个多少钱", {}, IdentitySnapshot(), false, 1},
        {"no identity, a common line: the same buyer", L"这个多少钱呀", {L"这个多少钱"}, IdentitySnapshot(), true, 0},
    };
    int64_t epoch = e0;
    std::wstring visitor = first;
    for (const auto& s : steps) {
        engine.ResolveVisitor(s.text, s.context, s.identity);
        EXPECT_EQ(engine.VisitorId() == visitor, s.same_visitor) << s.name;
        EXPECT_EQ(engine.ConversationEpoch(), epoch + s.epoch_step) << s.name;
        // Both baselines move on after every row, so one wrong step does not make all the later
        // rows fail as well.
        epoch = engine.ConversationEpoch();
        visitor = engine.VisitorId();
    }
}

// Records the input the engine would make, so nothing reaches the real desktop.
struct RecordedInput {
    // Declared before the backend, whose callbacks write to it: members are destroyed in reverse
    // order, so the list outlives them.
    std::vector<std::string> events;
    // The callbacks capture this, so the object must stay where it was built and not be copied or
    // moved. They all report success, which leaves the missing workbench as the reason why a send
    // fails.
    ScopedInputBackend backend{InputBackend{[this](int, int) {
                                                events.push_back("move");
                                                return true;
                                            },
                                            [](int* x, int* y) {
                                                *x = 1;
                                                *y = 1;
                                                return true;
                                            },
                                            [this](uint32_t) { events.push_back("mouse"); },
                                            [this](uint16_t, bool) { events.push_back("key"); }, [](int) {},
                                            [](const std::wstring&) { return ClipboardAttempt::kSet; }}};
};

TEST(EngineDrafts, StateMachineWithoutAWorkbench) {
    const std::wstring dir = Folder(L"draft_states");
    WriteConfig(dir);
    Engine engine(Options(dir));
    RecordedInput input;
    const Draft d = engine.AddDraft(L"ctx", L"  在的 ", L"r", L"");
    // An unknown id is refused before anything is typed. The last argument, true here, sends
    // without asking the guard.
    EXPECT_FALSE(engine.SendDraft(L"no-such-id", L"", true));

    // Typing fails (no workbench): the draft stays pending and the user is told why.
    EXPECT_FALSE(engine.SendDraft(d.id, L"   ", true));
    EXPECT_EQ(engine.AllDrafts()[0].status, L"pending");
    EXPECT_EQ(engine.AllDrafts()[0].reply, L"  在的 ") << "spaces only: the stored reply stays";
    std::vector<std::wstring> log = LogTexts(engine);
    EXPECT_NE(FindLog(log, L"发送失败：找不到工作台窗口"), -1);
    EXPECT_NE(FindLog(log, L"草稿发送失败，保留为待确认以便重试"), -1);
    std::wstring alert;
    EXPECT_TRUE(engine.TakeUserAlert(&alert));
    EXPECT_EQ(alert, L"发送失败：找不到鹿鸣集工作台窗口，请确认工作台已打开。");

    // An edit equal up to surrounding spaces leaves the reply; a real edit replaces it.
    engine.SendDraft(d.id, L" 在的", true);
    EXPECT_EQ(engine.AllDrafts()[0].reply, L"  在的 ");
    // The edited text is stored before the typing is tried, so it is kept for the next attempt
    // even though this send fails too.
    engine.SendDraft(d.id, L"在的，亲", true);
    EXPECT_EQ(engine.AllDrafts()[0].reply, L"在的，亲");

    // With the guard asked and refusing, the draft is blocked for good.
    EngineTestAccess::guard(engine).Pause(L"手动暂停", 0);
    EXPECT_FALSE(engine.SendDraft(d.id, L"", false));
    EXPECT_EQ(engine.AllDrafts()[0].status, L"blocked");
    EXPECT_NE(FindLog(LogTexts(engine), L"草稿被护栏拦截：已暂停：手动暂停"), -1);
    // Skipping the guard does not help: the draft's status is checked as well, and a blocked draft
    // is no longer pending.
    EXPECT_FALSE(engine.SendDraft(d.id, L"", true)) << "blocked drafts cannot be sent";
    EXPECT_EQ(engine.GetSnapshot().counters[kCounterReplied], 0);

    // Dismissing works from the blocked state too, not just from pending.
    EXPECT_TRUE(engine.DismissDraft(d.id));
    EXPECT_EQ(engine.AllDrafts()[0].status, L"dismissed");
    EXPECT_FALSE(engine.DismissDraft(L"nope"));
    // Line breaks count as blank like spaces do, so there is nothing to send.
    EXPECT_FALSE(engine.SendCustom(L" \r\n "));
}

TEST(EngineDrafts, SettledDraftsArePrunedPendingOnesNever) {
    const std::wstring dir = Folder(L"draft_prune");
    WriteConfig(dir);
    Engine engine(Options(dir));
    const Draft first_pending = engine.AddDraft(L"ctx", L"留着", L"r", L"");
    // Each draft is settled as soon as it is made, so the list never holds more than two pending
    // ones.
    for (int i = 0; i < 350; ++i) engine.DismissDraft(engine.AddDraft(L"ctx", L"x", L"r", L"").id);
    const std::vector<Draft> all = engine.AllDrafts();
    // One pending draft plus 300 or 301 settled ones. The spare place leaves open whether pruning
    // runs before or after the newest draft is settled.
    EXPECT_GE(all.size(), 301u);
    EXPECT_LE(all.size(), 302u);
    // The pending draft is the oldest of all and would be the first to go if pruning went by age
    // alone.
    EXPECT_EQ(all.front().id, first_pending.id);
    EXPECT_EQ(engine.GetSnapshot().counters[kCounterDrafts], 351);
}

}  // namespace
}  // namespace lmj
