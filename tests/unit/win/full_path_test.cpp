/*
 * Pins down how path text is judged and resolved: two yes-or-no checks on the text, a normalizer
 * that accepts full paths only, and a resolver that starts relative paths from the current folder.
 * The tables feed literal strings, so the files they name need not exist. Only the last test
 * depends on the state of the process, through its current directory.
 */
#include "win/full_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace lmj {
namespace {

// Full means an ASCII letter, a colon and a separator, or two separators with a server and a
// share, using either slash. C:LmjCsAssistant.exe fails because it depends on the current folder
// of drive C, and \LmjCs\a.exe because it depends on the current drive.
TEST(IsFullPathText, Table) {
    const struct {
        const wchar_t* path;
        bool full;
    } cases[] = {
        {L"C:\\LmjCs\\LmjCsAssistant.exe", true},
        {L"c:/LmjCs/a.exe", true},
        {L"C:\\", true},
        {L"\\\\srv\\share\\a.exe", true},
        {L"//srv/share/a.exe", true},
        {L"LmjCsAssistant.exe", false},
        {L"LmjCs\\LmjCsAssistant.exe", false},
        {L"..\\LmjCsAssistant.exe", false},
        {L"C:LmjCsAssistant.exe", false},
        {L"\\LmjCs\\a.exe", false},
        {L"/LmjCs", false},
        {L"\\\\srv", false},
        {L"\\\\srv\\", false},
        {L"\\\\.\\C:\\a.exe", false},
        {L"\\\\?\\C:\\a.exe", false},
        {L"//?/C:/LmjCs", false},
        {L"\\\\.srv\\share\\a.exe", false},
        {L"1:\\a.exe", false},
        {L"\u00e9:\\a.exe", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFullPathText(c.path), c.full) << c.path;
}

// Only a segment of exactly two dots counts, so b..c.exe and a segment of three dots are ordinary
// names.
TEST(HasParentSegment, Table) {
    const struct {
        const wchar_t* path;
        bool parent;
    } cases[] = {
        {L"../a.exe", true},
        {L"C:\\a\\..\\b.exe", true},
        {L"https://h/x/../y.exe", true},
        {L"..", true},
        {L"C:\\Tools\\LmjCs\\..", true},
        {L"C:\\a\\b..c.exe", false},
        {L"https://h/x/.../y.exe", false},
        {L"./a.exe", false},
        {L"C:\\a\\...\\b", false},
        {L"C:\\a\\.\\b", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasParentSegment(c.path), c.parent) << c.path;
}

TEST(NormalizeFullPath, FullPathsOnlyAndResolved) {
    const struct {
        std::wstring raw;
        const wchar_t* full;  // nullptr: refused
    } cases[] = {
        {L"C:\\LmjCs\\sub\\..\\.\\LmjCsAssistant.exe", L"C:\\LmjCs\\LmjCsAssistant.exe"},
        {L"C:/LmjCs/LmjCsAssistant.exe", L"C:\\LmjCs\\LmjCsAssistant.exe"},
        {L"C:\\LmjCs\\LmjCsAssistant.exe\\..\\x.dll", L"C:\\LmjCs\\x.dll"},
        {L"C:\\Tools\\LmjCsDesk. ", L"C:\\Tools\\LmjCsDesk"},
        {L"C:\\x.dll" + std::wstring(1, L'\0') + L"\\LmjCsAssistant.exe", nullptr},
        {L"C:\\LmjCs\\a\r\nb.exe", nullptr},
        {L"LmjCsAssistant.exe", nullptr},
        {L"..\\LmjCsAssistant.exe", nullptr},
        {L"C:LmjCsAssistant.exe", nullptr},
        {L"\\\\.\\C:\\LmjCsAssistant.exe", nullptr},
    };
    for (const auto& c : cases) {
        // On a refusal only the result is checked, not what is left in the output.
        std::wstring full = L"untouched";
        EXPECT_EQ(NormalizeFullPath(c.raw, &full), c.full != nullptr) << c.raw;
        if (c.full != nullptr) {
            EXPECT_EQ(full, c.full);
        }
    }
    // Past MAX_PATH: resolved whole, never cut short.
    const std::wstring deep = L"C:\\" + std::wstring(600, L'a') + L"\\b";
    std::wstring full;
    // The expected text has 3 + 600 + 2 = 605 characters, well past the 260 of MAX_PATH.
    EXPECT_TRUE(NormalizeFullPath(deep + L"\\.", &full));
    EXPECT_EQ(full, deep);
}

TEST(ResolveFullPath, RelativeToTheCurrentFolder) {
    wchar_t current[1024] = {};
    ASSERT_GT(GetCurrentDirectoryW(1024, current), 0u);
    std::wstring folder = current;
    if (folder.back() != L'\\') folder += L'\\';
    EXPECT_EQ(ResolveFullPath(L"LmjCs\\.\\a.exe"), folder + L"LmjCs\\a.exe");
    EXPECT_EQ(ResolveFullPath(L""), L"");
}

}  // namespace
}  // namespace lmj
