/*
 * Checks the two owning wrappers for system handles and registry keys: who closes a handle after
 * moves and releases, and what a failed open leaves behind. The registry tests work on a real key
 * under HKEY_CURRENT_USER, made before each test and deleted after it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "win/reg_key.h"
#include "win/unique_handle.h"

namespace lmj {
namespace {

// The query fails on a closed handle, which is how the tests see that a close happened.
bool IsOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, ClosesOnceWhereverItWasMoved) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle first(raw);
        UniqueHandle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        UniqueHandle third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw));
    }
    // Ownership went from first to second to third, so the end of the block must close the handle
    // exactly through third.
    EXPECT_FALSE(IsOpen(raw));

    HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The temporary is destroyed at the end of this statement; after release it has nothing left
    // to close.
    UniqueHandle(kept).release();
    EXPECT_TRUE(IsOpen(kept));
    CloseHandle(kept);
}

TEST(UniqueHandle, AFailedOpenIsEmptyAndKeepsItsError) {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so the wrapper has to treat
    // that value as empty too.
    UniqueHandle file(
        CreateFileW(L"C:\\no\\such\\folder\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = GetLastError();
    EXPECT_FALSE(file);
    EXPECT_NE(error, 0u);
    file.reset();
    EXPECT_EQ(GetLastError(), error);
}

class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's key.
        path_ = L"Software\\LmjCsTest\\RegKey" + std::to_wstring(GetCurrentProcessId());
        key_ = RegKey::Create(HKEY_CURRENT_USER, path_.c_str(), KEY_ALL_ACCESS);
        ASSERT_TRUE(key_.valid());
    }
    void TearDown() override {
        // Assigning an empty key closes the open one before its path is deleted.
        key_ = RegKey();
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
    }
    // Stores exactly the given number of characters, with no terminating null added: "abc" with 3
    // goes in as 6 bytes.
    void SetRaw(const wchar_t* name, DWORD type, const std::wstring& data, size_t chars) {
        ASSERT_EQ(RegSetValueExW(key_.get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(chars * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    std::wstring path_;
    RegKey key_;
};

TEST_F(RegKeyTest, StringsReadAsTheSystemReadsThem) {
    ASSERT_TRUE(key_.SetString(L"plain", L"C:\\LmjCs"));
    SetRaw(L"unterminated", REG_SZ, L"abc", 3);
    // The explicit length 5 keeps the characters after the null, which a plain literal would lose.
    SetRaw(L"inner null", REG_SZ, std::wstring(L"ab\0cd", 5), 5);
    SetRaw(L"expand", REG_EXPAND_SZ, L"%TEMP%", 7);
    ASSERT_TRUE(key_.SetDword(L"number", 7));
    ASSERT_TRUE(key_.SetString(L"long", std::wstring(600, L'x')));
    const struct {
        const wchar_t* name;
        size_t max_chars;
        bool ok;
        const wchar_t* text;
    } cases[] = {
        {L"plain", 520, true, L"C:\\LmjCs"}, {L"unterminated", 520, true, L"abc"}, {L"inner null", 520, true, L"ab"},
        {L"expand", 520, true, L"%TEMP%"},   {L"number", 520, false, L""},         {L"missing", 520, false, L""},
        {L"long", 520, false, L""},          {L"long", 601, true, nullptr},
    };
    // The 600 characters of "long" are refused at a limit of 520 and read whole at 601; a null
    // text in the table stands for them. A failed read must also empty the output, since
    // "untouched" may not survive.
    for (const auto& c : cases) {
        std::wstring text = L"untouched";
        EXPECT_EQ(key_.ReadString(c.name, &text, c.max_chars), c.ok) << c.name;
        EXPECT_EQ(text, c.text != nullptr ? std::wstring(c.text) : std::wstring(600, L'x')) << c.name;
    }
}

TEST_F(RegKeyTest, DeletingAMissingValueSucceedsAndAnEmptyKeyRefusesAll) {
    ASSERT_TRUE(key_.SetString(L"v", L"x"));
    EXPECT_TRUE(key_.DeleteValue(L"v"));
    EXPECT_TRUE(key_.DeleteValue(L"v"));
    std::wstring text;
    EXPECT_FALSE(key_.ReadString(L"v", &text));

    const RegKey missing = RegKey::Open(HKEY_CURRENT_USER, (path_ + L"\\absent").c_str(), KEY_READ);
    EXPECT_FALSE(missing.valid());
    // Registry calls return their error instead of setting it, so Open itself has to make it
    // available here.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(missing.SetString(L"v", L"x"));
    EXPECT_FALSE(missing.DeleteValue(L"v"));
}

}  // namespace
}  // namespace lmj
