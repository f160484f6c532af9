/*
 * Checks the Config store against real files in temporary directories: the built-in document, the
 * merge with config.json, typed reads, saving, and the protection of secrets. A typical test
 * writes a file or sets values, calls Load or Save, then compares the store, the file's bytes and
 * the log. Log directory, secret protector and read wait are process-wide settings, which the
 * fixture puts back after each test. The log has to be closed before it is read, which is done by
 * setting its directory again.
 */
#include "core/config.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "core_test_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;

// The expected start of the log message for a secret that cannot be unprotected; the dotted key
// and a line end follow it in the log.
const char kUnreadableSecretWarning[] =
    "\xE9\x85\x8D\xE7\xBD\xAE\xE9\x87\x8C\xE7\x9A\x84\xE6\x95\x8F\xE6\x84\x9F\xE5\xAD\x97\xE6\xAE"
    "\xB5\xE6\x97\xA0\xE6\xB3\x95\xE8\xA7\xA3\xE5\xAF\x86\xEF\xBC\x88\xE6\x8D\xA2\xE8\xBF\x87\xE6"
    "\x9C\xBA\xE5\x99\xA8\xE6\x88\x96\xE7\x94\xA8\xE6\x88\xB7\xEF\xBC\x9F\xEF\xBC\x89\xEF\xBC\x9A";

// Each test gets a fresh directory. TearDown runs even when an ASSERT has ended the test early, so
// a hook set by one test does not reach the next, and it runs before dir_ is destroyed, so the log
// has left that directory by then.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogDirectoryForTesting(dir_.path()); }
    void TearDown() override {
        SetSecretProtectorForTesting(nullptr);
        SetConfigReadWaitForTesting(nullptr);
        SetLogDirectoryForTesting(L"");
    }

    std::wstring ConfigPath() const { return dir_.File(L"config.json"); }
    std::string FileText() const { return ReadFileBytes(ConfigPath()); }
    JsonValue FileJson() const { return JsonValue::Parse(FileText()); }
    std::string LogText() {
        SetLogDirectoryForTesting(dir_.path());  // closes the log so it can be read
        return ReadFileBytes(dir_.File(L"native.log"));
    }
    // A failed ASSERT returns from this helper alone; the failure is recorded and the calling test
    // runs on.
    void WriteConfig(const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(ConfigPath(), bytes)); }

    TempDir dir_;
};

// Lists a section before its members and treats arrays as leaves: {"a":{"b":1},"c":[2]} gives "a",
// "a.b", "c".
void CollectKeys(const JsonValue& v, const std::string& prefix, std::vector<std::string>* out) {
    for (const JsonMember& m : v.members) {
        const std::string key = prefix.empty() ? m.key : prefix + "." + m.key;
        out->push_back(key);
        if (m.value.IsObject()) CollectKeys(m.value, key, out);
    }
}

TEST_F(ConfigTest, FreshStoreAnswersFromTheBuiltInDocument) {
    Config cfg(ConfigPath());
    EXPECT_EQ(cfg.GetString("trigger_mode", L"other"), L"notify");
    // This key is not in the built-in document, so the odd fallback 17 shows that the caller's
    // default is what comes back.
    EXPECT_EQ(cfg.GetInt("notify.pending_seconds", 17), 17);
    EXPECT_EQ(cfg.GetDouble("ocr_scale", 0.0), 2.0);
    EXPECT_TRUE(cfg.GetBool("close_to_tray", false));
    EXPECT_EQ(cfg.GetString("window_title", L""), L"鹿鸣集工作台");
    EXPECT_EQ(cfg.GetString("reply.fallback_text", L""), L"好的，马上为您解答，请稍等，亲。");
    EXPECT_EQ(cfg.Get("multi_shop.tab_centers").Dump(), "[180,540,900,1260]");
    EXPECT_EQ(cfg.Get("guard.block_keywords").Dump(), "[]");
    EXPECT_EQ(cfg.GetString("base_url", L""), kDefaultLlmBaseUrl);
    EXPECT_EQ(cfg.GetString("yorin.base_url", L""), kDefaultYorinBaseUrl);
    // An empty key names the root object.
    EXPECT_TRUE(cfg.Has(""));
    EXPECT_TRUE(cfg.Get("").IsObject());

    std::vector<std::string> keys;
    CollectKeys(DefaultConfig(), "", &keys);
    // The count takes in section names as well as values, so a key added to or removed from the
    // built-in document changes it.
    EXPECT_EQ(keys.size(), 174u);
    for (const std::string& key : keys) EXPECT_TRUE(cfg.Has(key)) << key;
    // These keys have no built-in value, so each reader's own fallback decides. Giving one a
    // built-in value would override those fallbacks.
    static const char* const kAbsent[] = {"notify.pending_seconds",
                                          "notify.empty_click_threshold",
                                          "notify.remind_min_interval",
                                          "reply_delay_sec",
                                          "relogin.guard_enabled",
                                          "relogin.guard_interval_sec",
                                          "workbench.exit_stop_enabled",
                                          "workbench.exit_grace_sec",
                                          "max_tokens",
                                          "tenant.token",
                                          "tenant.refresh_token"};
    for (const char* key : kAbsent) EXPECT_FALSE(cfg.Has(key)) << key;
    EXPECT_EQ(Config().PathW(), PathJoin(GetExeDir(), L"config.json"));
}

TEST_F(ConfigTest, FirstSaveWritesEveryBuiltInKeyInDocumentOrder) {
    Config cfg(ConfigPath());
    ASSERT_TRUE(cfg.Save());
    // The whole file is compared, so key order, number format and white space count too. A change
    // to the built-in document needs the same change in this data file.
    const std::string golden = ReadFileBytes(PathJoin(LMJ_TEST_DATA_DIR, L"core\\config_default.json"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(FileText(), golden);
    EXPECT_FALSE(FileExists(ConfigPath() + L".tmp"));
}

// The secret makes this more than a formatting check: its protected text must stay the same when
// the value is unchanged, both in the store that set it and in one that loaded it from the file.
TEST_F(ConfigTest, SavingTwiceWithoutChangesWritesIdenticalFiles) {
    Config cfg(ConfigPath());
    cfg.Set("api_key", JsonValue("sk-secret"));
    ASSERT_TRUE(cfg.Save());
    const std::string first = FileText();
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(FileText(), first);

    Config reloaded(ConfigPath());
    reloaded.Load();
    ASSERT_TRUE(reloaded.Save());
    EXPECT_EQ(FileText(), first);
}

TEST_F(ConfigTest, DottedKeysIgnoreEmptyParts) {
    Config cfg(ConfigPath());
    // All four spellings reduce to the parts notify, region, fx, and so reach the same number.
    static const char* const kKeys[] = {"notify.region.fx", "notify..region.fx", ".notify.region.fx.",
                                        "..notify...region..fx"};
    for (const char* key : kKeys) {
        EXPECT_DOUBLE_EQ(cfg.GetDouble(key, -1.0), 0.60) << key;
        EXPECT_TRUE(cfg.Has(key)) << key;
    }
    EXPECT_EQ(SplitDottedKey("..a...b."), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitDottedKey("...").empty());
    // A key made of dots has no parts left and means the root, like the empty key.
    EXPECT_TRUE(cfg.Get("...").IsObject());
    // fx holds a number, so a path that goes on below it finds nothing.
    EXPECT_FALSE(cfg.Has("notify.region.fx.deeper"));
    EXPECT_TRUE(cfg.Get("multi_shop.tab_centers.0").IsNull());  // arrays are never entered
}

TEST_F(ConfigTest, SetCreatesAndReplacesIntermediateObjects) {
    Config cfg(ConfigPath());
    // The dump shows x alone: nothing row_gap held before is carried into the new object.
    cfg.Set("row_gap.x", JsonValue(1));
    EXPECT_EQ(cfg.Get("row_gap").Dump(), "{\"x\":1}");
    cfg.Set("workbench.exit_grace_sec", JsonValue(12));
    EXPECT_EQ(cfg.GetInt("workbench.exit_grace_sec", 8), 12);
    // A section created by Set goes to the end of the document.
    EXPECT_EQ(cfg.Snapshot().Keys().back(), "workbench");
    const std::string before = cfg.Snapshot().Dump();
    // Reading with an empty path answers the root, but writing with one is ignored; otherwise a
    // stray key could swap the whole document for the number 5.
    cfg.Set("", JsonValue(5));
    cfg.Set("..", JsonValue(5));
    EXPECT_EQ(cfg.Snapshot().Dump(), before);

    // Replace swaps the whole document without merging in the built-in one. No file was ever saved
    // here, so the Load below starts from the built-in values again.
    cfg.Replace(JsonValue::Parse("{\"only\":1}"));
    EXPECT_EQ(cfg.Snapshot().Dump(), "{\"only\":1}");
    cfg.Load();  // discards what was never saved
    EXPECT_EQ(cfg.GetString("mode", L""), L"auto");
}

// Values that can be converted ignore the fallback, the others return it. The fallbacks are chosen
// to differ from the converted result where a conversion is expected.
TEST_F(ConfigTest, TypedGettersConvertByTheValueRules) {
    Config cfg(ConfigPath());
    cfg.Set("t.num", JsonValue(2.7));
    cfg.Set("t.zero", JsonValue(0));
    cfg.Set("t.yes", JsonValue("yes"));
    cfg.Set("t.one", JsonValue("1"));
    cfg.Set("t.text", JsonValue("42abc"));
    cfg.Set("t.obj", JsonValue::MakeObject());
    cfg.Set("t.null", JsonValue());
    cfg.Set("t.flag", JsonValue(true));
    EXPECT_TRUE(cfg.GetBool("t.num", false));
    EXPECT_FALSE(cfg.GetBool("t.zero", true));
    // Text other than a true value reads as false, not as the fallback true, while the object and
    // the null below do return the fallback.
    EXPECT_FALSE(cfg.GetBool("t.yes", true));
    EXPECT_TRUE(cfg.GetBool("t.one", false));
    EXPECT_TRUE(cfg.GetBool("t.obj", true));
    EXPECT_TRUE(cfg.GetBool("t.null", true));
    // The fraction is cut off, not rounded: 2.7 gives 2. Text gives its leading digits, so "42abc"
    // is 42, and "yes" with none gives the fallback 9.
    EXPECT_EQ(cfg.GetInt("t.num", 0), 2);
    EXPECT_EQ(cfg.GetInt("t.text", 0), 42);
    EXPECT_EQ(cfg.GetInt("t.yes", 9), 9);
    EXPECT_EQ(cfg.GetInt("t.null", 9), 9);
    EXPECT_EQ(cfg.GetDouble("t.yes", 1.5), 1.5);
    EXPECT_EQ(cfg.GetString("t.num", L""), L"2.7");
    EXPECT_EQ(cfg.GetString("t.flag", L""), L"true");
    EXPECT_EQ(cfg.GetString("t.obj", L"d"), L"d");
    EXPECT_EQ(cfg.GetString("t.missing", L"d"), L"d");
}

TEST_F(ConfigTest, FileIsDeepMergedOverTheBuiltInDocument) {
    // The file starts with a byte order mark, which the loader must skip before parsing.
    WriteConfig(
        "\xEF\xBB\xBF{\"custom\":true,\"notify\":{\"poll_interval\":0.5,\"extra\":1},"
        "\"guard\":{\"block_keywords\":[\"\xE9\x80\x80\xE6\xAC\xBE\"]},"
        "\"multi_shop\":{\"tab_centers\":[]},\"mode\":null}");
    Config cfg(ConfigPath());
    cfg.Load();
    EXPECT_EQ(cfg.GetDouble("notify.poll_interval", 0), 0.5);
    // The file's notify section does not name settle_ms, so the built-in 1200 survives beside the
    // overridden poll_interval.
    EXPECT_EQ(cfg.GetInt("notify.settle_ms", 0), 1200);
    EXPECT_EQ(cfg.Get("notify").Keys().back(), "extra");
    EXPECT_EQ(cfg.Get("guard.block_keywords").Dump(), "[\"\xE9\x80\x80\xE6\xAC\xBE\"]");
    // Arrays are replaced whole, not merged: the file's empty list wins over the four built-in
    // centers.
    EXPECT_EQ(cfg.Get("multi_shop.tab_centers").Size(), 0u);
    // A null in the file overrides the built-in "auto". The key then exists, yet a typed read
    // falls through to the caller's fallback.
    EXPECT_TRUE(cfg.Has("mode"));
    EXPECT_EQ(cfg.GetString("mode", L"call-site"), L"call-site");
    // Built-in keys keep their places and keys known only to the file follow them.
    const std::vector<std::string> keys = cfg.Snapshot().Keys();
    EXPECT_EQ(keys.front(), "window_title");
    EXPECT_EQ(keys.back(), "custom");
    EXPECT_EQ(LogText(), "");
}

TEST_F(ConfigTest, EmptyOrBrokenFilesLeaveTheDefaultsAndKeepTheOriginal) {
    static const struct {
        const char* name;
        std::string content;
        // Compared with the end of the log. The number after @ is a zero-based offset: 1 is the
        // "o" in "{oops", and 17 is the end of the 17-byte cut text.
        std::string warning;  // "" when nothing is logged
        bool keeps_bad_copy;
    } cases[] = {
        {"empty", "", "", false},
        {"bom only", "\xEF\xBB\xBF", "", false},
        {"bom and white space", "\xEF\xBB\xBF  \r\n\t", "", false},
        {"array", "[1,2]",
         "\xE8\xA7\xA3\xE6\x9E\x90\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C"
         "\xE4\xBD\xBF\xE7\x94\xA8\xE9\xBB\x98\xE8\xAE\xA4\xE9\x85\x8D"
         "\xE7\xBD\xAE\xEF\xBC\x9A\r\n",
         true},
        {"syntax error", "{oops",
         "\xEF\xBC\x9A"
         "expect string @1\r\n",
         true},
        {"cut short", "{\"mode\": \"manual\"",
         "\xEF\xBC\x9A"
         "expect ',' or '}' @17\r\n",
         true},
    };
    for (const auto& c : cases) {
        // A directory per case keeps one case's log and .bad copy out of the next case's checks.
        TempDir dir;
        SetLogDirectoryForTesting(dir.path());
        const std::wstring path = dir.File(L"config.json");
        ASSERT_TRUE(WriteFileBytes(path, c.content));
        Config cfg(path);
        cfg.Load();
        EXPECT_EQ(cfg.GetString("mode", L""), L"auto") << c.name;
        SetLogDirectoryForTesting(dir.path());
        const std::string log = ReadFileBytes(dir.File(L"native.log"));
        if (c.warning.empty()) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            EXPECT_NE(log.find("[warn] config.json "), std::string::npos) << c.name << log;
            // Taking the smaller length keeps the start position from wrapping below zero when the
            // log is shorter than the expected ending.
            EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.warning.size())), c.warning) << c.name;
        }
        // Save overwrites config.json, so the .bad copy is then the one place where the user's
        // broken text can still be found.
        ASSERT_TRUE(cfg.Save()) << c.name;
        EXPECT_EQ(FileExists(path + L".bad"), c.keeps_bad_copy) << c.name;
        if (c.keeps_bad_copy) {
            EXPECT_EQ(ReadFileBytes(path + L".bad"), c.content) << c.name;
        }
        EXPECT_TRUE(JsonValue::Parse(ReadFileBytes(path)).IsObject()) << c.name;
    }
    // The case directories are gone by now, so the log moves back to the fixture's own.
    SetLogDirectoryForTesting(dir_.path());
}

// Ways another program holds config.json so that it cannot be read for a while.
struct FileHold {
    const char* name;
    DWORD access;
    DWORD share;
};
// Windows checks sharing in both directions. The first hold refuses every other open. The second
// shares reading, but still blocks a reader that does not itself allow FILE_SHARE_WRITE.
const FileHold kHolds[] = {
    {"opened without sharing (a backup, a virus scanner)", GENERIC_READ, 0},
    {"opened for writing (an editor saving)", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
};

// The caller owns the returned handle and must close it to end the hold.
HANDLE Hold(const std::wstring& path, const FileHold& hold) {
    return CreateFileW(path.c_str(), hold.access, hold.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The wait hooks are plain functions that receive just the attempt number, so the count and the
// handle to release pass through these globals.
int g_read_waits = 0;
HANDLE g_hold_to_release = INVALID_HANDLE_VALUE;

// Stands in for the real pause and returns at once, so a test of all the attempts takes no waiting
// time.
void CountWait(int) { ++g_read_waits; }
// The other program lets go after the second pause.
void ReleaseAfterSecondWait(int attempt) {
    ++g_read_waits;
    // Attempts count from 1. The handle is reset after closing, so it cannot be closed twice.
    if (attempt == 2 && g_hold_to_release != INVALID_HANDLE_VALUE) {
        CloseHandle(g_hold_to_release);
        g_hold_to_release = INVALID_HANDLE_VALUE;
    }
}

// Loads with `wait` in place of the pause between read attempts; the number of pauses.
int LoadWithWait(Config& cfg, ConfigReadWait wait) {
    g_read_waits = 0;
    SetConfigReadWaitForTesting(wait);
    cfg.Load();
    SetConfigReadWaitForTesting(nullptr);
    return g_read_waits;
}

TEST_F(ConfigTest, AFileHeldByAnotherProgramIsNeverOverwrittenWithDefaults) {
    const std::string original = "{\"mode\":\"manual\",\"reply_delay_sec\":7}";
    for (const FileHold& hold : kHolds) {
        // Written anew for each hold, because the round before ended by saving a changed file.
        WriteConfig(original);
        HANDLE handle = Hold(ConfigPath(), hold);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << hold.name;
        Config cfg(ConfigPath());
        // Nine pauses lie between ten attempts; there is none after the last.
        EXPECT_EQ(LoadWithWait(cfg, CountWait), 9) << hold.name;  // ten attempts, then the defaults
        EXPECT_EQ(cfg.GetString("mode", L""), L"auto") << hold.name;
        CloseHandle(handle);

        // Released now: still no save over the settings this store never saw, nor a .bad copy.
        cfg.Set("reply_delay_sec", JsonValue(9));
        // The refusal rests on the failed load, not on the file's present state: the handle is
        // already closed, yet saving would put defaults over "manual" and 7.
        EXPECT_FALSE(cfg.Save()) << hold.name;
        EXPECT_EQ(FileText(), original) << hold.name;
        EXPECT_FALSE(FileExists(ConfigPath() + L".bad")) << hold.name;

        // A later load reads it, and saving works again.
        cfg.Load();
        EXPECT_EQ(cfg.GetString("mode", L""), L"manual") << hold.name;
        cfg.Set("reply_delay_sec", JsonValue(9));
        ASSERT_TRUE(cfg.Save()) << hold.name;
        EXPECT_EQ(FileJson().Get("mode").str, "manual") << hold.name;
        EXPECT_EQ(FileJson().Get("reply_delay_sec").AsInt(), 9) << hold.name;
        EXPECT_FALSE(FileExists(ConfigPath() + L".bad")) << hold.name;
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("[warn] config.json "), std::string::npos) << log;
}

TEST_F(ConfigTest, AFileReleasedWhileLoadingIsRead) {
    const std::string original = "{\"mode\":\"manual\"}";
    WriteConfig(original);
    for (const FileHold& hold : kHolds) {
        g_hold_to_release = Hold(ConfigPath(), hold);
        ASSERT_NE(g_hold_to_release, INVALID_HANDLE_VALUE) << hold.name;
        Config cfg(ConfigPath());
        // Attempts one and two fail, the second pause frees the file, and the third attempt reads
        // it, which makes two pauses.
        EXPECT_EQ(LoadWithWait(cfg, ReleaseAfterSecondWait), 2) << hold.name;
        EXPECT_EQ(cfg.GetString("mode", L""), L"manual") << hold.name;
        ASSERT_TRUE(cfg.Save()) << hold.name;
        EXPECT_EQ(FileJson().Get("mode").str, "manual") << hold.name;
    }
    // A load that succeeds after retries logs nothing.
    EXPECT_EQ(LogText(), "");
}

TEST_F(ConfigTest, ProtectedValuesRoundTripAndNeverReachTheFileInClear) {
    Config cfg(ConfigPath());
    cfg.Set("api_key", JsonValue(L"sk-密钥-123"));
    cfg.Set("yorin.app_secret", JsonValue("app-secret"));
    cfg.Set("tenant.token", JsonValue("tenant-token"));
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(cfg.GetString("api_key", L""), L"sk-密钥-123");  // memory keeps the clear value

    const std::string text = FileText();
    // The searched pieces contain a hyphen, which the standard Base64 alphabet lacks, so protected
    // text cannot match them by chance.
    EXPECT_EQ(text.find("sk-"), std::string::npos);
    EXPECT_EQ(text.find("app-secret"), std::string::npos);
    EXPECT_EQ(text.find("tenant-token"), std::string::npos);
    const JsonValue file = JsonValue::Parse(text);
    EXPECT_TRUE(IsProtectedValue(file.Get("api_key").str));
    EXPECT_TRUE(IsProtectedValue(file.Get("yorin").Get("app_secret").str));
    EXPECT_TRUE(IsProtectedValue(file.Get("tenant").Get("token").str));
    EXPECT_EQ(file.Get("yorin").Get("channel_token").str, "");  // empty stays empty

    // A second store has no clear values in memory, so these reads prove that the file alone is
    // enough to get the secrets back.
    Config other(ConfigPath());
    other.Load();
    EXPECT_EQ(other.GetString("api_key", L""), L"sk-密钥-123");
    EXPECT_EQ(other.GetString("yorin.app_secret", L""), L"app-secret");
    EXPECT_EQ(other.GetString("tenant.token", L""), L"tenant-token");
    EXPECT_EQ(LogText(), "");
}

// Clear text under a secret key is accepted as it is on loading, without the "enc:" prefix, and
// becomes protected when the store is saved.
TEST_F(ConfigTest, SecretTypedIntoTheFileByHandIsProtectedAtTheNextSave) {
    WriteConfig("{\"api_key\":\"typed-by-hand\"}");
    Config cfg(ConfigPath());
    cfg.Load();
    EXPECT_EQ(cfg.GetString("api_key", L""), L"typed-by-hand");
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(FileText().find("typed-by-hand"), std::string::npos);
    EXPECT_TRUE(IsProtectedValue(FileJson().Get("api_key").str));
}

TEST_F(ConfigTest, DamagedProtectedValueReadsEmptyButIsKeptInTheFile) {
    const std::string good = ProtectSecret("the-secret");
    ASSERT_TRUE(IsProtectedValue(good));
    ASSERT_EQ(UnprotectSecret(good), "the-secret");
    std::string blob;
    // Skips the four characters of "enc:". Half of the decoded blob is then encoded again, so the
    // Base64 stays valid and the damage shows up when the secret is unprotected.
    ASSERT_TRUE(Base64Decode(good.substr(4), &blob));
    const std::string truncated = "enc:" + Base64Encode(blob.substr(0, blob.size() / 2));

    static const char* const kNames[] = {"truncated blob", "broken base64", "prefix only"};
    // The three values are damaged at different depths: a cut blob inside valid Base64, text that
    // is not Base64, and nothing after the prefix.
    const std::string damaged[] = {truncated, "enc:@@not base64@@", "enc:"};
    for (int i = 0; i < 3; ++i) {
        TempDir dir;
        SetLogDirectoryForTesting(dir.path());
        const std::wstring path = dir.File(L"config.json");
        ASSERT_TRUE(WriteFileBytes(path, "{\"yorin\":{\"app_secret\":\"" + damaged[i] + "\"}}"));
        Config cfg(path);
        cfg.Load();
        // The result is empty and not the fallback "x": the key is still there, with an empty
        // value in place of the damaged one.
        EXPECT_EQ(cfg.GetString("yorin.app_secret", L"x"), L"") << kNames[i];
        SetLogDirectoryForTesting(dir.path());
        EXPECT_NE(
            ReadFileBytes(dir.File(L"native.log")).find(std::string(kUnreadableSecretWarning) + "yorin.app_secret\r\n"),
            std::string::npos)
            << kNames[i];

        // Saving (also after a settings patch) writes the original text back unchanged.
        JsonValue patched = cfg.Snapshot();
        patched.MergeFrom(JsonValue::Parse("{\"yorin\":{\"app_id\":\"a1\"}}"));
        cfg.Replace(patched);
        ASSERT_TRUE(cfg.Save()) << kNames[i];
        JsonValue file = JsonValue::Parse(ReadFileBytes(path));
        EXPECT_EQ(file.Get("yorin").Get("app_secret").str, damaged[i]) << kNames[i];
        EXPECT_EQ(file.Get("yorin").Get("app_id").str, "a1") << kNames[i];

        // A new value replaces it.
        cfg.Set("yorin.app_secret", JsonValue("fresh"));
        ASSERT_TRUE(cfg.Save()) << kNames[i];
        Config reloaded(path);
        reloaded.Load();
        EXPECT_EQ(reloaded.GetString("yorin.app_secret", L""), L"fresh") << kNames[i];
    }
    SetLogDirectoryForTesting(dir_.path());
}

TEST_F(ConfigTest, FailedProtectionLeavesTheFileAsItWas) {
    Config cfg(ConfigPath());
    ASSERT_TRUE(cfg.Save());
    const std::string before = FileText();
    // An empty result for a non-empty secret is how the protector reports failure. Save must then
    // give up, rather than write the secret in clear or lose it.
    SetSecretProtectorForTesting([](const std::string&) { return std::string(); });
    cfg.Set("api_key", JsonValue("sk-unprotectable"));
    EXPECT_FALSE(cfg.Save());
    EXPECT_EQ(FileText(), before);
    EXPECT_FALSE(FileExists(ConfigPath() + L".tmp"));
    // The failed save leaves the new value in memory, so the later save can write it without
    // another Set.
    EXPECT_EQ(cfg.GetString("api_key", L""), L"sk-unprotectable");

    SetSecretProtectorForTesting(nullptr);
    ASSERT_TRUE(cfg.Save());
    EXPECT_TRUE(IsProtectedValue(FileJson().Get("api_key").str));
}

TEST_F(ConfigTest, FailedWriteLeavesTheFileAsItWas) {
    Config cfg(ConfigPath());
    ASSERT_TRUE(cfg.Save());
    const std::string before = FileText();
    // A directory that occupies the temporary file's name makes it impossible to create that file,
    // so Save fails before it touches config.json.
    ASSERT_TRUE(CreateDirectoryW((ConfigPath() + L".tmp").c_str(), nullptr));
    cfg.Set("mode", JsonValue("manual"));
    EXPECT_FALSE(cfg.Save());
    EXPECT_EQ(FileText(), before);
}

// Loading a config.json with tens of thousands of keys (at the top and inside a section of the
// built-in document) compares a number of keys that grows with the file, not with its square.
TEST_F(ConfigTest, LoadingManyKeysComparesKeysInLinearNumber) {
    // The text has 6000 members r0 to r5999 inside the built-in section reply, then 6000 top-level
    // sections t0 to t5999, so both the nested and the top-level merge are loaded heavily.
    const int n = 6000;
    std::string text = "{\"reply\":{";
    for (int i = 0; i < n; ++i) text += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    for (int i = 0; i < n; ++i) text += ",\"t" + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "}";
    text += ",\"trigger_mode\":\"manual\"}";
    WriteConfig(text);

    Config cfg(ConfigPath());
    // The counter keeps running, so the difference around Load leaves out comparisons made before
    // it.
    const unsigned long long before = JsonKeyComparisonsForTesting();
    cfg.Load();
    const unsigned long long compared = JsonKeyComparisonsForTesting() - before;
    // The bound is 60 * 6000 = 360,000 comparisons, against 36,000,000 for quadratic work.
    // Counting comparisons keeps the result independent of the machine's speed.
    EXPECT_LT(compared, 60ull * n) << "quadratic would be about " << 1ull * n * n;
    // This key stands last in the file, behind all the others, and must still override the
    // built-in "notify".
    EXPECT_EQ(cfg.GetString("trigger_mode", L""), L"manual");
    EXPECT_EQ(cfg.GetInt("reply.r5999", -1), 5999);
    EXPECT_EQ(cfg.GetInt("t5999.v", -1), 5999);
    EXPECT_EQ(cfg.GetString("window_title", L""), L"鹿鸣集工作台");
}

TEST(ProtectedValues, PrefixTestAndPassThrough) {
    static const struct {
        const char* value;
        // The prefix must be in lower case and at the very start. "enc:" alone counts as protected
        // although nothing follows it.
        bool is_protected;
    } cases[] = {{"enc:", true}, {"enc:abc", true}, {"enc", false}, {"ENC:abc", false}, {"", false}, {" enc:x", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsProtectedValue(c.value), c.is_protected) << c.value;
        // A value without the prefix comes back unchanged, which is what lets clear text in a file
        // be read.
        if (!c.is_protected) {
            EXPECT_EQ(UnprotectSecret(c.value), c.value);
        }
    }
    // An empty secret gets no prefix, so an unset key stays empty in the file.
    EXPECT_EQ(ProtectSecret(""), "");
    EXPECT_EQ(ProtectedConfigKeys().size(), 5u);
}

}  // namespace
}  // namespace lmj
