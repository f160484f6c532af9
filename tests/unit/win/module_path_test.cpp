#include "win/module_path.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace lmj {
namespace {

// A module name of the length the test sets, given as the system gives it: cut short (and
// the buffer's size returned) when it does not fit.
std::wstring g_name;
DWORD FakeReader(HMODULE, wchar_t* buffer, DWORD size) {
    if (g_name.empty()) return 0;
    const size_t copied = g_name.size() < size ? g_name.size() : size;
    wmemcpy(buffer, g_name.data(), copied);
    if (copied < size) buffer[copied] = L'\0';
    return static_cast<DWORD>(copied);
}

TEST(ModuleFileName, LongInstallFoldersAreReadWhole) {
    const std::wstring folder = L"C:\\Users\\店主\\AppData\\Local\\";
    const struct {
        size_t length;
        bool whole;  // false: refused ("")
    } cases[] = {{40, true},   {519, true},   {520, true},    {521, true},
                 {1500, true}, {32767, true}, {32768, false}, {0, false}};
    for (const auto& c : cases) {
        g_name = c.length == 0 ? std::wstring() : folder + std::wstring(c.length - folder.size() - 4, L'x') + L".exe";
        EXPECT_EQ(ModuleFileName(nullptr, FakeReader), c.whole ? g_name : std::wstring()) << c.length;
    }
}

TEST(ModuleFileName, TheRunningTestProgram) {
    const std::wstring path = ExecutablePath();
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), L".exe");
    EXPECT_EQ(path, ModuleFileName(nullptr));
}

}  // namespace
}  // namespace lmj
