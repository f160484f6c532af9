// The single-instance mutex: a second acquisition sees the first, and a mutex that may not be
// opened (held by an elevated instance) counts as an instance too.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include "core/text_util.h"

namespace lmj {
namespace {

std::wstring UniqueName(const wchar_t* tag) {
    return FormatW(L"Local\\lmj_shell_test_%s_%lu_%llu", tag, GetCurrentProcessId(),
                   static_cast<unsigned long long>(GetTickCount64()));
}

TEST(SingleInstance, TheSecondAcquisitionSeesTheFirst) {
    const std::wstring name = UniqueName(L"plain");
    InstanceMutex first = AcquireInstanceMutex(name);
    ASSERT_NE(first.handle, nullptr);
    EXPECT_FALSE(first.existed);
    InstanceMutex second = AcquireInstanceMutex(name);
    EXPECT_TRUE(second.existed);
    if (second.handle) CloseHandle(second.handle);
    ReleaseMutex(first.handle);
    CloseHandle(first.handle);
    // Once every handle is closed the mutex is gone and a new start is the first again.
    InstanceMutex third = AcquireInstanceMutex(name);
    EXPECT_FALSE(third.existed);
    CloseHandle(third.handle);
}

TEST(SingleInstance, AMutexThatMayNotBeOpenedCountsAsExisting) {
    const std::wstring name = UniqueName(L"denied");
    // Nobody, the creator included, may open it again: as a mutex held by an elevated process
    // looks to an unelevated one.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa = {sizeof(sa), sd, FALSE};
    HANDLE held = CreateMutexW(&sa, TRUE, name.c_str());
    LocalFree(sd);
    ASSERT_NE(held, nullptr);
    InstanceMutex second = AcquireInstanceMutex(name);
    EXPECT_EQ(second.handle, nullptr);
    EXPECT_TRUE(second.existed);
    CloseHandle(held);
}

}  // namespace
}  // namespace lmj
