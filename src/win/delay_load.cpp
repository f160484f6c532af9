#include "win/delay_load.h"

#include <windows.h>
// after windows.h, which it builds on
#include <delayimp.h>

#include <atomic>
#include <cstring>

namespace lmj {
namespace {

// One function without parameters stands in for a function of any signature: on x64 the caller
// passes the arguments and removes them again, and the result comes back in one register.
static_assert(sizeof(void*) == 8, "the stand-ins rely on the x64 calling convention");

constexpr LONG kEntryPointNotFound = static_cast<LONG>(0xC0000139);  // STATUS_ENTRYPOINT_NOT_FOUND

INT_PTR WINAPI FailsWithZero() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
}
LONG WINAPI FailsWithNtStatus() { return kEntryPointNotFound; }
HRESULT WINAPI FailsWithHresult() { return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND); }

template <typename F>
FARPROC AsFarProc(F function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// What each delay-loaded DLL's functions return on failure; every function the programs call
// from it returns that kind of value (tests/setup/check_dll_imports.py keeps the list of them).
// A DLL not named here gets no stand-in: the helper raises as before.
const struct {
    const char* dll;
    FARPROC stand_in;
} kStandIns[] = {
    {"bcrypt.dll", AsFarProc(&FailsWithNtStatus)}, {"uxtheme.dll", AsFarProc(&FailsWithHresult)},
    {"crypt32.dll", AsFarProc(&FailsWithZero)},    {"winhttp.dll", AsFarProc(&FailsWithZero)},
    {"comctl32.dll", AsFarProc(&FailsWithZero)},
};

std::atomic<DelayLoadReport> g_report{nullptr};

FARPROC StandInFor(const char* dll) {
    for (const auto& s : kStandIns) {
        if (dll != nullptr && _stricmp(dll, s.dll) == 0) return s.stand_in;
    }
    return nullptr;
}

std::wstring Widen(const char* ascii) {
    std::wstring out;
    for (const char* p = ascii; p != nullptr && *p != '\0'; ++p)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

void Report(const std::wstring& line) {
    if (const DelayLoadReport report = g_report.load()) report(line);
}

// This program's own module stands in for a DLL that cannot be loaded: it exports nothing, so
// each function then asked of it fails to be found and gets its stand-in below.
HMODULE OwnModule() { return GetModuleHandleW(nullptr); }

FARPROC WINAPI OnDelayLoadFailure(unsigned notify, PDelayLoadInfo info) {
    if (info == nullptr) return nullptr;
    const std::wstring dll = Widen(info->szDll);
    const std::wstring error = L"（错误 " + std::to_wstring(info->dwLastError) + L"）";
    const FARPROC stand_in = StandInFor(info->szDll);
    if (notify == dliFailLoadLib) {
        Report(L"系统组件 " + dll + L" 无法载入" + error + L"，用到它的功能将失败");
        return stand_in != nullptr ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(OwnModule())) : nullptr;
    }
    if (notify == dliFailGetProc) {
        // The DLL that could not be loaded was reported once; its functions are not.
        if (info->hmodCur != OwnModule()) {
            const std::wstring function =
                info->dlp.fImportByName ? Widen(info->dlp.szProcName) : L"#" + std::to_wstring(info->dlp.dwOrdinal);
            Report(L"系统组件 " + dll + L" 里找不到 " + function + error + L"，这项功能将失败");
        }
        return stand_in;
    }
    return nullptr;
}

}  // namespace

void HandleDelayLoadFailures(DelayLoadReport report) {
    g_report = report;
    __pfnDliFailureHook2 = &OnDelayLoadFailure;
}

}  // namespace lmj
