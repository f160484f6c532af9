/*
 * Checks how the update settings travel between the config file and memory, and that the
 * process-wide update state starts idle. The tests write JSON to a temporary folder, load it, and
 * after a save read the file again, so that they judge what is on disk and not the object in
 * memory. The update section shares its document with other settings, which a save has to leave
 * alone. Corrections such as trimming and lower limits are checked on load.
 */
#include "update/update_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_state.h"

namespace lmj {
namespace {

using testing_util::TempDir;

// Writes to the same config.json on each call, so a loop can reuse one folder and each row still
// loads its own text.
UpdateSettings LoadText(const TempDir& dir, const std::string& json) {
    const std::wstring path = dir.File(L"config.json");
    WriteFileBytes(path, json);
    return UpdateSettings::Load(path);
}

TEST(UpdateSettings, WithoutAnUpdateSectionTheDefaultsApply) {
    TempDir dir;
    const UpdateSettings s = LoadText(dir, "{\"mode\":\"auto\"}");
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.url, L"");
    EXPECT_EQ(s.channel, L"stable");
    EXPECT_EQ(s.check_interval_hours, 6);
    EXPECT_TRUE(s.auto_download);
    EXPECT_FALSE(s.auto_install);
    EXPECT_FALSE(s.allow_http);
    EXPECT_EQ(s.timeout_sec, 15);
    EXPECT_EQ(s.skipped_version, L"");
    // A missing file is no error and gives the same defaults as a missing section.
    const UpdateSettings missing = UpdateSettings::Load(dir.File(L"none.json"));
    EXPECT_EQ(missing.channel, L"stable");
    EXPECT_EQ(missing.timeout_sec, 15);
}

// Load sets lower limits only: at least 1 hour and at least 5 seconds, while 10000 hours and 600
// seconds pass. The upper limit of 720 hours belongs to ParseIntervalHoursField. Only an empty
// channel falls back to "stable"; one made of spaces is kept.
TEST(UpdateSettings, LoadCorrections) {
    TempDir dir;
    const struct {
        const char* update;
        const wchar_t* channel;
        int interval;
        int timeout;
    } cases[] = {
        {"{\"channel\":\"\"}", L"stable", 6, 15},
        {"{\"channel\":\"  \"}", L"  ", 6, 15},
        {"{\"check_interval_hours\":0}", L"stable", 1, 15},
        {"{\"check_interval_hours\":-3}", L"stable", 1, 15},
        {"{\"check_interval_hours\":10000}", L"stable", 10000, 15},
        {"{\"timeout_sec\":2}", L"stable", 6, 5},
        {"{\"timeout_sec\":600}", L"stable", 6, 600},
        {"{\"check_interval_hours\":\"12\"}", L"stable", 12, 15},
    };
    for (const auto& c : cases) {
        const UpdateSettings s = LoadText(dir, std::string("{\"update\":") + c.update + "}");
        EXPECT_EQ(s.channel, c.channel) << c.update;
        EXPECT_EQ(s.check_interval_hours, c.interval) << c.update;
        EXPECT_EQ(s.timeout_sec, c.timeout) << c.update;
    }
}

TEST(UpdateSettings, TrimsTheSourceAndSkippedVersionAndNeverLoadsAllowHttp) {
    TempDir dir;
    // The bytes E3 80 80 are an ideographic space in UTF-8, which is trimmed along with the tab,
    // the blank and the line break.
    const UpdateSettings s =
        LoadText(dir,
                 "{\"update\":{\"url\":\" \\t\xE3\x80\x80https://h.test/u.json\xE3\x80\x80\\n\",\"allow_http\":true,"
                 "\"skipped_version\":\"  1.2.41 \",\"enabled\":\"yes\",\"auto_install\":\"1\"}}");
    EXPECT_EQ(s.url, L"https://h.test/u.json");
    EXPECT_EQ(s.skipped_version, L"1.2.41");
    // The file says true, but the loaded value stays at its default.
    EXPECT_FALSE(s.allow_http);
    EXPECT_FALSE(s.enabled);  // a string other than "true" or "1" reads as false
    EXPECT_TRUE(s.auto_install);
}

TEST(UpdateSettings, SaveWritesTheNineKeysAndKeepsEverythingElse) {
    TempDir dir;
    const std::wstring path = dir.File(L"config.json");
    WriteFileBytes(path, "{\"mode\":\"auto\",\"yorin\":{\"app_id\":\"app-1\"},\"update\":{\"allow_http\":true}}");
    UpdateSettings s = UpdateSettings::Load(path);
    s.url = L"https://h.test/u.json";
    s.check_interval_hours = 12;
    s.auto_install = true;
    EXPECT_TRUE(s.Save(path));

    // A separate Config reads the file, so the check does not lean on the code that wrote it.
    Config config(path);
    config.Load();
    EXPECT_EQ(config.GetString("mode", L""), L"auto");
    EXPECT_EQ(config.GetString("yorin.app_id", L""), L"app-1");
    EXPECT_EQ(config.GetString("update.url", L""), L"https://h.test/u.json");
    EXPECT_EQ(config.GetInt("update.check_interval_hours", 0), 12);
    EXPECT_TRUE(config.GetBool("update.auto_install", false));
    // The fallback is the opposite of the expected value, so a missing key would fail the test.
    // The true from the original file has been overwritten.
    EXPECT_FALSE(config.GetBool("update.allow_http", true));
    // Numbers and flags must be stored as such, since the getters alone might also accept strings.
    EXPECT_EQ(config.Get("update.check_interval_hours").type, JsonType::Number);
    EXPECT_EQ(config.Get("update.enabled").type, JsonType::Bool);
}

TEST(UpdateSettings, SkippedVersionIsStoredAndSurvivesALaterSaveOfTheWholeDocument) {
    TempDir dir;
    const std::wstring path = dir.File(L"config.json");
    WriteFileBytes(path, "{\"api_key\":\"\"}");
    // The file has no update section yet, so this call has to create one.
    EXPECT_TRUE(SaveSkippedVersion(L"1.2.41", path));
    EXPECT_EQ(UpdateSettings::Load(path).skipped_version, L"1.2.41");

    // The engine reloads after the skip, so its own later save carries the value along.
    Config engine(path);
    // A copy loaded before the skip would lack the value, and saving it would drop the skipped
    // version from the file.
    engine.Load();
    engine.Set("mode", JsonValue("confirm"));
    ASSERT_TRUE(engine.Save());
    EXPECT_EQ(UpdateSettings::Load(path).skipped_version, L"1.2.41");
}

TEST(UpdateSettings, ASaveThatCannotWriteReportsIt) {
    TempDir dir;
    // The parent folder does not exist, and saving must report that instead of creating it.
    const std::wstring path = PathJoin(dir.File(L"missing"), L"config.json");
    UpdateSettings s;
    s.url = L"https://h.test/u.json";
    EXPECT_FALSE(s.Save(path));
    EXPECT_FALSE(SaveSkippedVersion(L"1.2.41", path));
    EXPECT_FALSE(FileExists(path));
}

// Needs a state that is fresh or has been reset, as UpdateJobsTest does in its TearDown.
TEST(UpdateState, StartsIdleWithAFailedEmptyResult) {
    UpdateState& state = UpdateState::Instance();
    EXPECT_EQ(&state, &UpdateState::Get());
    EXPECT_FALSE(state.IsBusy());
    const UpdateCheckResult r = state.LastResult();
    EXPECT_EQ(r.type, kUpdateFailed);
    EXPECT_EQ(r.message, L"");
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.installing = true;
    }
    EXPECT_TRUE(state.IsBusy());
    std::lock_guard<std::mutex> lock(state.mutex);
    // The state outlives this test, so the flag is cleared again for whatever runs next.
    state.installing = false;
}

}  // namespace
}  // namespace lmj
