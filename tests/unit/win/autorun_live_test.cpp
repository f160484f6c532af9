// The autorun value lives in the prefix's one Run key, which the main window's live test
// checks too: run with the other live tests, one at a time.
#include "win/autorun.h"

#include <gtest/gtest.h>

#include <string>

#include "win/reg_key.h"

namespace lmj {
namespace {

class AutorunTest : public ::testing::Test {
protected:
    void SetUp() override { had_value_ = Stored(&before_); }
    void TearDown() override {
        const RegKey key = RegKey::Create(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
        if (had_value_) {
            key.SetString(kAutorunValueName, before_);
        } else {
            key.DeleteValue(kAutorunValueName);
        }
    }
    static bool Stored(std::wstring* text) {
        return RegKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE).ReadString(kAutorunValueName, text);
    }

    bool had_value_ = false;
    std::wstring before_;
};

TEST_F(AutorunTest, OnWritesTheQuotedPathOffRemovesIt) {
    const std::wstring exe = L"C:\\Users\\店主\\AppData\\Local\\LmjCsDesk\\LmjCsAssistant.exe";
    ASSERT_TRUE(SetAutorun(true, exe));
    std::wstring text;
    ASSERT_TRUE(Stored(&text));
    EXPECT_EQ(text, L"\"" + exe + L"\"");
    EXPECT_TRUE(AutorunPresent());

    ASSERT_TRUE(SetAutorun(false, L""));
    EXPECT_FALSE(Stored(&text));
    EXPECT_FALSE(AutorunPresent());
    EXPECT_TRUE(SetAutorun(false, exe));  // already gone: still what was asked
}

TEST_F(AutorunTest, AnUnknownPathWritesNothing) {
    // An executable path that could not be read must not become a value that starts nothing.
    ASSERT_TRUE(SetAutorun(false, L""));
    EXPECT_FALSE(SetAutorun(true, L""));
    std::wstring text;
    EXPECT_FALSE(Stored(&text));
    EXPECT_FALSE(AutorunPresent());

    // Nor does it touch a value already there.
    ASSERT_TRUE(SetAutorun(true, L"C:\\LmjCs\\LmjCsAssistant.exe"));
    EXPECT_FALSE(SetAutorun(true, L""));
    ASSERT_TRUE(Stored(&text));
    EXPECT_EQ(text, L"\"C:\\LmjCs\\LmjCsAssistant.exe\"");
}

TEST_F(AutorunTest, AnEmptyValueIsNotAutorun) {
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE).SetString(kAutorunValueName, L""));
    EXPECT_FALSE(AutorunPresent());
}

}  // namespace
}  // namespace lmj
