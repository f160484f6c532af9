/*
 * Keeps the display and system awake in two independent ways: a power-request handle shared by the
 * whole process, and the execution state of the calling thread. PowerRequest::Set works under the
 * mutex and reaches the system through small wrappers that pick either the installed api's member
 * or the system function. The handle outlives the call that made it, so repeated "on" calls share
 * it until "off" closes it.
 */
#include "workbench/power_request.h"

#include <windows.h>

#include <mutex>

namespace lmj {
namespace {

using PowerCreateRequestFn = HANDLE(WINAPI*)(PREASON_CONTEXT);
using PowerSetRequestFn = BOOL(WINAPI*)(HANDLE, POWER_REQUEST_TYPE);

// Everything under one mutex: the bound entry points, the held handle and the test api.
std::mutex g_mutex;
PowerCreateRequestFn g_create = nullptr;
PowerSetRequestFn g_set = nullptr;
HANDLE g_handle = nullptr;
const PowerRequestApi* g_api = nullptr;

// The lookup is repeated on each call until both pointers are bound. RealCreate and RealSet call
// them unchecked, so this must have returned true first.
bool RealAvailable() {
    if (!g_create || !g_set) {
        // kernel32 is loaded in every process; older systems simply lack the two functions.
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return false;
        g_create = reinterpret_cast<PowerCreateRequestFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "PowerCreateRequest")));
        g_set = reinterpret_cast<PowerSetRequestFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "PowerSetRequest")));
    }
    return g_create && g_set;
}

void* RealCreate(uint32_t* last_error) {
    // SimpleReasonString points to non-const text, hence a writable array instead of a literal.
    static wchar_t reason_text[] = L"LmjCsAssistant auto-reply needs the display on";
    REASON_CONTEXT reason = {};
    reason.Version = POWER_REQUEST_CONTEXT_VERSION;
    reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    reason.Reason.SimpleReasonString = reason_text;
    HANDLE h = g_create(&reason);
    *last_error = GetLastError();
    return h;
}

bool RealSet(void* handle, int type, uint32_t* last_error) {
    const BOOL ok = g_set(handle, static_cast<POWER_REQUEST_TYPE>(type));
    *last_error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

void RealClose(void* handle) { CloseHandle(handle); }

bool Available() { return g_api && g_api->available ? g_api->available() : RealAvailable(); }
void* Create(uint32_t* err) { return g_api && g_api->create ? g_api->create(err) : RealCreate(err); }
bool SetType(void* h, int type, uint32_t* err) {
    return g_api && g_api->set ? g_api->set(h, type, err) : RealSet(h, type, err);
}
void Close(void* h) {
    if (g_api && g_api->close) {
        g_api->close(h);
    } else {
        RealClose(h);
    }
}

void Fail(std::wstring* error, const std::wstring& text) {
    if (error) *error = text;
}

}  // namespace

bool PowerRequest::Set(bool on, std::wstring* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (error) error->clear();
    if (!on) {
        if (g_handle) {
            // Closing the handle ends every request type set on it.
            Close(g_handle);
            g_handle = nullptr;
        }
        return true;
    }
    if (!Available()) {
        Fail(error, L"系统不支持 PowerCreateRequest");
        return false;
    }
    // A handle kept from an earlier call is reused, so a second "on" just sets the two types
    // again.
    if (!g_handle) {
        uint32_t err = 0;
        void* h = Create(&err);
        // g_handle is assigned only past this check; a failed creation leaves it null and the next
        // "on" tries again.
        if (!h || h == INVALID_HANDLE_VALUE) {
            Fail(error, L"PowerCreateRequest 失败 err=" + std::to_wstring(err));
            return false;
        }
        g_handle = h;
    }
    uint32_t err = 0;
    // The second type is tried only once the first is set, so err belongs to the call that failed.
    // The handle stays held after a failure, for the next "on" to reuse or "off" to close.
    if (!SetType(g_handle, PowerRequestDisplayRequired, &err) || !SetType(g_handle, PowerRequestSystemRequired, &err)) {
        Fail(error, L"PowerSetRequest 失败 err=" + std::to_wstring(err));
        return false;
    }
    return true;
}

bool SetAwakeExecutionState(bool on, uint32_t* error_code) {
    // ES_CONTINUOUS makes the state last until the next such call; alone it clears the other two.
    // The state belongs to the calling thread, so "off" must come from the thread that asked for
    // "on".
    const EXECUTION_STATE state = on ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
    // The return value is the previous state, and 0 means failure.
    if (SetThreadExecutionState(state) != 0) {
        if (error_code) *error_code = 0;
        return true;
    }
    if (error_code) *error_code = GetLastError();
    return false;
}

ScopedPowerRequestApi::ScopedPowerRequestApi(const PowerRequestApi& api) {
    // Runs before the lock because Set takes the same non-recursive mutex, and before the swap so
    // that a held handle is closed by the functions that created it.
    PowerRequest::Set(false);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_api = new PowerRequestApi(api);
}

ScopedPowerRequestApi::~ScopedPowerRequestApi() {
    // The api is still installed here, so a handle it created goes to its own close.
    PowerRequest::Set(false);
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_api;
    g_api = nullptr;
}

}  // namespace lmj
