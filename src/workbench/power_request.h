#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace lmj {

// The one process-wide request that keeps the display and the system awake, through the
// system's power-request interface (visible in its power diagnostics).
class PowerRequest {
public:
    // on: create the request once and set display-required and system-required on it;
    // off: release it (true also when none was held). On failure false and one error text.
    static bool Set(bool on, std::wstring* error);
    static bool Set(bool on) { return Set(on, nullptr); }
};

// Keeps the display and system awake through the thread execution state (on), or restores the
// system's own policy (off). Works where the power-request interface is missing or refuses,
// as under Wine. On failure false and, when given, the system error number.
bool SetAwakeExecutionState(bool on, uint32_t* error_code);

// The power-request entry points and handle closing, replaceable by tests. An empty member keeps
// the system's. create returns a handle or null/INVALID_HANDLE_VALUE with last_error set.
struct PowerRequestApi {
    std::function<bool()> available;  // both entry points bound
    std::function<void*(uint32_t* last_error)> create;
    std::function<bool(void* handle, int request_type, uint32_t* last_error)> set;
    std::function<void(void* handle)> close;
};

// Installs an api for its lifetime (tests); drops any request held before and after.
class ScopedPowerRequestApi {
public:
    explicit ScopedPowerRequestApi(const PowerRequestApi& api);
    ~ScopedPowerRequestApi();
    ScopedPowerRequestApi(const ScopedPowerRequestApi&) = delete;
    ScopedPowerRequestApi& operator=(const ScopedPowerRequestApi&) = delete;
};

}  // namespace lmj
