// Helpers for the self-update tests: packages that look like our program, manifests, and a
// clock the tests set.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text_util.h"
#include "update/sha256.h"

namespace lmj {
namespace testing_update {

// `size` bytes beginning with "MZ" (or "ZM" when `mz` is false), different for every `seed`.
inline std::string PackageBytes(size_t size, int seed = 1, bool mz = true) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) % 251);
    if (size >= 2) {
        bytes[0] = mz ? 'M' : 'Z';
        bytes[1] = mz ? 'Z' : 'M';
    }
    return bytes;
}

// Writes the bytes and gives their digest.
inline std::string WritePackage(const std::wstring& path, const std::string& bytes) {
    WriteFileBytes(path, bytes);
    return Sha256Hex(bytes);
}

// A flat manifest: {"version","url","sha256"[,"size"]}.
inline std::string FlatManifest(const std::string& version, const std::string& url, const std::string& sha256,
                                int64_t size = -1, const std::string& extra = "") {
    std::string json = "{\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" + sha256 + "\"";
    if (size >= 0) json += ",\"size\":" + std::to_string(size);
    return json + extra + "}";
}

// A JSON string literal's content for a Windows path (backslashes escaped).
inline std::string JsonPath(const std::wstring& path) {
    std::string out;
    for (char c : WideToUtf8(path)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The words a started program reads from its command line, split as the system splits them.
inline std::vector<std::wstring> CommandLineWords(const std::wstring& line) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    if (words == nullptr) return {};
    std::vector<std::wstring> out(words, words + count);
    LocalFree(words);
    return out;
}

// Opening for writing, deleting and renaming: what a program of the same user would try in
// order to swap a file. ERROR_SUCCESS when all three worked (and were undone where possible).
inline DWORD TrySwap(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    if (!MoveFileW(path.c_str(), (path + L".moved").c_str())) return GetLastError();
    MoveFileW((path + L".moved").c_str(), path.c_str());
    return ERROR_SUCCESS;
}

// The clock of the tests that need one.
inline double& FakeClock() {
    static double now = 1.7e9;
    return now;
}
inline double FakeNow() { return FakeClock(); }

}  // namespace testing_update
}  // namespace lmj
