// Real links for the tests. Wine cannot make a junction or a symbolic link itself
// (CreateSymbolicLinkW reports success and makes nothing), but a Linux symbolic link inside a
// folder that a Wine drive maps shows as a reparse point (a link to a folder) and is followed
// when opened, as a link is on Windows. So under Wine the host's ln makes the link: a Linux
// program started from Wine cannot be waited for, so the link is awaited instead. Elsewhere the
// system's own symbolic link is made.
//
// Careful: Wine deletes what a link points at when asked to delete the link, so a HostLink is
// removed by the host's rm before its folder is cleaned up.
#pragma once

#include <windows.h>

#include <string>

#include "core/text_util.h"

namespace lmj {
namespace testing_util {

// The host's path of a path in the prefix; "" when not under Wine.
inline std::string HostPathOf(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return std::string();
    char* name = unix_name(path.c_str());
    if (name == nullptr) return std::string();
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

inline bool UnderWine() { return !HostPathOf(L"C:\\").empty(); }

// Runs a host program (under Wine) and waits until `done` holds, at most 5 s.
template <typename Done>
bool RunOnHost(const std::wstring& program, const std::wstring& arguments, Done done) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    // Wine reports a Linux program started with no process handle and, in the thread handle, a
    // value that is no handle of it (measured): closing it could close one of ours.
    for (int waited = 0; waited < 5000; waited += 20) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A symbolic link at `link` to the existing `target` (a folder or a file), removed again when
// the object goes.
class HostLink {
public:
    HostLink(const std::wstring& link, const std::wstring& target) : link_(link) {
        if (UnderWine()) {
            // The link's own host path: its folder's, and its name as the host writes it.
            const size_t slash = link.find_last_of(L'\\');
            host_link_ = HostPathOf(link.substr(0, slash)) + "/" + WideToUtf8(link.substr(slash + 1));
            const std::string host_target = HostPathOf(target);
            made_ = !host_target.empty() &&
                    RunOnHost(L"Z:\\bin\\ln",
                              L"-s -- \"" + Utf8ToWide(host_target) + L"\" \"" + Utf8ToWide(host_link_) + L"\"",
                              [&] { return Exists(link); });
        } else {
            const DWORD folder =
                (GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
            made_ = CreateSymbolicLinkW(link.c_str(), target.c_str(), folder | 0x2 /* unprivileged */) != 0;
        }
    }
    ~HostLink() { Remove(); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    bool made() const { return made_; }
    // Removes the link itself (never what it points at).
    void Remove() {
        if (!made_) return;
        made_ = false;
        if (!host_link_.empty()) {
            RunOnHost(L"Z:\\bin\\rm", L"-f -- \"" + Utf8ToWide(host_link_) + L"\"", [&] { return !Exists(link_); });
        } else if (GetFileAttributesW(link_.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(link_.c_str());
        } else {
            DeleteFileW(link_.c_str());
        }
    }

private:
    std::wstring link_;
    std::string host_link_;
    bool made_ = false;
};

}  // namespace testing_util
}  // namespace lmj
