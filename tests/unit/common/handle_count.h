// The number of handles a process holds, as the system's handle list tells it. Under Wine
// `GetProcessHandleCount` always reports 0, while the system-wide list is kept exactly, so
// both the tests and the benchmark count the process's entries in that list.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

namespace lmj {
namespace testing_util {

// -1 when the list cannot be read.
inline long ProcessHandleCount(DWORD pid) {
    struct Entry {
        ULONG_PTR object;
        ULONG_PTR pid;
        ULONG_PTR handle;
        ULONG access;
        USHORT creator_back_trace;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    struct List {
        ULONG_PTR count;
        ULONG_PTR reserved;
        Entry entries[1];
    };
    const auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
    const NTSTATUS kTooSmall = static_cast<NTSTATUS>(0xC0000004L);
    std::vector<uint8_t> buffer(1 << 20);
    for (int tries = 0; tries < 8; ++tries) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(kExtendedHandleInformation, buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &needed);
        if (status == kTooSmall) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return -1;
        const auto* list = reinterpret_cast<const List*>(buffer.data());
        long count = 0;
        for (ULONG_PTR i = 0; i < list->count; ++i) {
            if (list->entries[i].pid == pid) ++count;
        }
        return count;
    }
    return -1;
}

}  // namespace testing_util
}  // namespace lmj
