/*
 * Tests the display and system power request against a fake interface that writes each create, set
 * and close into one list, so a test can compare the exact order of calls. ScopedPowerRequestApi
 * puts the fake in place for the length of a scope, and the fake is declared before it so that it
 * outlives the callbacks pointing into it. The last test installs no fake and goes through the
 * interface of the machine it runs on, so it accepts both success and a named failure.
 */
#include "workbench/power_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// A power-request interface that records calls; each created request gets its own address.
struct FakeApi {
    bool available = true;
    uint32_t create_error = 0;  // non-zero: creation fails with it
    uint32_t set_error = 0;     // non-zero: setting a type fails with it
    std::vector<std::string> calls;
    int handles[4] = {};
    int created = 0;

    // The callbacks keep a pointer to this object and read its fields when called, so a test may
    // change set_error after installing the fake.
    PowerRequestApi Api() {
        PowerRequestApi api;
        api.available = [this] { return available; };
        api.create = [this](uint32_t* err) -> void* {
            // Recorded before the outcome is decided, so a failed creation is in the list too.
            calls.push_back("create");
            *err = create_error;
            // A failure uses up no index: the next creation that succeeds takes the next free
            // slot.
            return create_error ? nullptr : &handles[created++];
        };
        api.set = [this](void* h, int type, uint32_t* err) {
            calls.push_back("set " + std::to_string(Index(h)) + " " + std::to_string(type));
            *err = set_error;
            return set_error == 0;
        };
        api.close = [this](void* h) { calls.push_back("close " + std::to_string(Index(h))); };
        return api;
    }
    int Index(void* h) const { return static_cast<int>(static_cast<int*>(h) - handles); }
};

using Calls = std::vector<std::string>;

TEST(PowerRequest, OffWithoutRequestDoesNothing) {
    FakeApi fake;
    ScopedPowerRequestApi scope(fake.Api());
    // Starts with text in it to show that success clears it.
    std::wstring error = L"old";
    EXPECT_TRUE(PowerRequest::Set(false, &error));
    EXPECT_EQ(error, L"");
    EXPECT_TRUE(fake.calls.empty());
}

TEST(PowerRequest, OneHandleIsSetAgainThenReleased) {
    FakeApi fake;
    ScopedPowerRequestApi scope(fake.Api());
    EXPECT_TRUE(PowerRequest::Set(true));
    EXPECT_TRUE(PowerRequest::Set(true));
    EXPECT_TRUE(PowerRequest::Set(false));
    EXPECT_TRUE(PowerRequest::Set(true));
    // Display-required is type 0, system-required type 1.
    const Calls want = {"create",  "set 0 0", "set 0 1", "set 0 0", "set 0 1",
                        "close 0", "create",  "set 1 0", "set 1 1"};
    EXPECT_EQ(fake.calls, want);
}

TEST(PowerRequest, FailuresAndTheirTexts) {
    {
        FakeApi fake;
        fake.available = false;
        ScopedPowerRequestApi scope(fake.Api());
        std::wstring error;
        EXPECT_FALSE(PowerRequest::Set(true, &error));
        EXPECT_EQ(error, L"系统不支持 PowerCreateRequest");
        EXPECT_TRUE(fake.calls.empty());
    }
    {
        FakeApi fake;
        fake.create_error = 120;
        ScopedPowerRequestApi scope(fake.Api());
        std::wstring error;
        EXPECT_FALSE(PowerRequest::Set(true, &error));
        EXPECT_EQ(error, L"PowerCreateRequest 失败 err=120");
        EXPECT_TRUE(PowerRequest::Set(false, &error));
        const Calls want = {"create"};  // nothing held, nothing to close
        EXPECT_EQ(fake.calls, want);
    }
    {
        FakeApi fake;
        fake.set_error = 5;
        ScopedPowerRequestApi scope(fake.Api());
        std::wstring error;
        EXPECT_FALSE(PowerRequest::Set(true, &error));
        EXPECT_EQ(error, L"PowerSetRequest 失败 err=5");
        fake.set_error = 0;
        EXPECT_TRUE(PowerRequest::Set(true, &error));
        EXPECT_EQ(error, L"");
        // The first "set 0 0" failed, so type 1 was not tried; the second call starts again from
        // type 0.
        const Calls want = {"create", "set 0 0", "set 0 0", "set 0 1"};  // the held handle is reused
        EXPECT_EQ(fake.calls, want);
    }
}

TEST(PowerRequest, ExecutionStateKeepsTheDisplayOnWhereRequestsFail) {
    // The real interface (under Wine PowerCreateRequest fails): a failure is named, never hidden.
    std::wstring error;
    if (!PowerRequest::Set(true, &error)) {
        EXPECT_TRUE(StartsWith(error, L"PowerCreateRequest 失败 err=") ||
                    StartsWith(error, L"PowerSetRequest 失败 err=") || error == L"系统不支持 PowerCreateRequest")
            << WideToUtf8(error);
    }
    // Must succeed whichever way the call above went, with a handle held or without one.
    EXPECT_TRUE(PowerRequest::Set(false));
    // Starts non-zero, so the zero checked below must have been written by the call.
    uint32_t code = 99;
    EXPECT_TRUE(SetAwakeExecutionState(true, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(SetAwakeExecutionState(false, nullptr));
}

}  // namespace
}  // namespace lmj
