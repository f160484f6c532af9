#include "win/delay_load.h"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <delayimp.h>
#include <uxtheme.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <functional>
#include <string>
#include <vector>

namespace lmj {
namespace {

template <typename F>
F As(FARPROC stand_in) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(stand_in));
}

std::vector<std::wstring> g_lines;
void Collect(const std::wstring& line) { g_lines.push_back(line); }

// What the loader's helper hands the hook about a DLL.
DelayLoadInfo FailureInfo(const char* dll, DWORD error) {
    DelayLoadInfo info = {};
    info.cb = sizeof(info);
    info.szDll = dll;
    info.dwLastError = error;
    return info;
}

// ... when a function cannot be found in a DLL it loaded.
FARPROC MissingFunction(const char* dll, const char* function, HMODULE module) {
    DelayLoadInfo info = FailureInfo(dll, ERROR_PROC_NOT_FOUND);
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = function;
    info.hmodCur = module;
    return __pfnDliFailureHook2(dliFailGetProc, &info);
}

// Each stand-in is called through the real function's signature, as the program calls it, and
// fails the way that function reports a failure.
TEST(DelayLoadFailures, TheCallFailsAsTheFunctionWould) {
    HandleDelayLoadFailures(&Collect);
    const struct {
        const char* dll;
        const char* function;
        std::function<bool(FARPROC)> fails;
    } cases[] = {
        {"crypt32.dll", "CryptUnprotectData",
         [](FARPROC f) {
             DATA_BLOB in = {}, out = {};
             SetLastError(0);
             return !As<decltype(&CryptUnprotectData)>(f)(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) &&
                    GetLastError() == ERROR_PROC_NOT_FOUND;
         }},
        {"winhttp.dll", "WinHttpOpen",
         [](FARPROC f) {
             return As<decltype(&WinHttpOpen)>(f)(L"ua", 0, nullptr, nullptr, 0) == nullptr &&
                    GetLastError() == ERROR_PROC_NOT_FOUND;
         }},
        {"bcrypt.dll", "BCryptOpenAlgorithmProvider",
         [](FARPROC f) {
             BCRYPT_ALG_HANDLE alg = nullptr;
             return As<decltype(&BCryptOpenAlgorithmProvider)>(f)(&alg, L"SHA256", nullptr, 0) < 0;
         }},
        {"BCRYPT.DLL", "BCryptGenRandom",
         [](FARPROC f) {
             UCHAR bytes[4];
             return As<decltype(&BCryptGenRandom)>(f)(nullptr, bytes, 4, 0) < 0;
         }},
        {"uxtheme.dll", "SetWindowTheme",
         [](FARPROC f) { return FAILED(As<decltype(&SetWindowTheme)>(f)(nullptr, L"", L"")); }},
        {"comctl32.dll", "InitCommonControlsEx",
         [](FARPROC f) { return As<BOOL(WINAPI*)(const void*)>(f)(nullptr) == FALSE; }},
    };
    for (const auto& c : cases) {
        g_lines.clear();
        const FARPROC stand_in = MissingFunction(c.dll, c.function, GetModuleHandleW(L"kernel32.dll"));
        ASSERT_NE(stand_in, nullptr) << c.dll;
        EXPECT_TRUE(c.fails(stand_in)) << c.function;
        ASSERT_EQ(g_lines.size(), 1u) << c.function;
        const std::wstring function(c.function, c.function + strlen(c.function));
        EXPECT_NE(g_lines[0].find(L" 里找不到 " + function + L"（错误 127），这项功能将失败"), std::wstring::npos);
    }
}

// A DLL that cannot be loaded: this program's own module stands in for it (the helper then
// asks it for each function, finds none and takes the stand-in), with one line for the DLL and
// none for each of its functions.
TEST(DelayLoadFailures, AMissingDllIsReportedOnce) {
    HandleDelayLoadFailures(&Collect);
    g_lines.clear();
    DelayLoadInfo info = FailureInfo("crypt32.dll", ERROR_MOD_NOT_FOUND);
    const FARPROC module = __pfnDliFailureHook2(dliFailLoadLib, &info);
    ASSERT_EQ(reinterpret_cast<HMODULE>(module), GetModuleHandleW(nullptr));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(module), "CryptProtectData"), nullptr);
    EXPECT_NE(MissingFunction("crypt32.dll", "CryptProtectData", reinterpret_cast<HMODULE>(module)), nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], L"系统组件 crypt32.dll 无法载入（错误 126），用到它的功能将失败");
}

// A DLL the programs do not delay-load has no known failure value: the helper raises as it
// would without the hook, after the line.
TEST(DelayLoadFailures, AnUnknownDllGetsNoStandIn) {
    HandleDelayLoadFailures(&Collect);
    g_lines.clear();
    DelayLoadInfo info = FailureInfo("other.dll", ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(__pfnDliFailureHook2(dliFailLoadLib, &info), nullptr);
    EXPECT_EQ(MissingFunction("other.dll", "Anything", GetModuleHandleW(L"kernel32.dll")), nullptr);
    EXPECT_EQ(g_lines.size(), 2u);
}

}  // namespace
}  // namespace lmj
