/*
 * Judges paths by their text and lets the system resolve them, without opening anything or keeping
 * state between calls. NormalizeFullPath checks the raw text, resolves it, then puts the result
 * through the same check. HasParentSegment is useful only before resolving, which applies the ".."
 * segments.
 */
#include "win/full_path.h"

#include <windows.h>

#include <algorithm>

namespace lmj {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool IsFullPathText(const std::wstring& path) {
    if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
    if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
    if (path[2] == L'?' || path[2] == L'.') return false;
    // For "\\srv\a" the slash is at 5 and 6 < 7 passes; for "\\srv\" 6 < 6 fails.
    const size_t server_end = path.find_first_of(L"\\/", 2);
    return server_end != std::wstring::npos && server_end + 1 < path.size();
}

bool HasParentSegment(const std::wstring& path) {
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        // Compares the whole segment, so "a..b" and "..." don't count.
        if (path.compare(start, end - start, L"..") == 0) return true;
        if (end >= path.size()) return false;
        start = end + 1;
    }
}

std::wstring ResolveFullPath(const std::wstring& path) {
    if (path.empty()) return path;
    std::wstring buffer(520, L'\0');
    // Bounded, since another thread may change the current folder and so the size needed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), &buffer[0], nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        // Too small: n is the size needed, terminator included.
        buffer.assign(n, L'\0');
    }
    return path;
}

bool NormalizeFullPath(const std::wstring& raw, std::wstring* full) {
    if (std::any_of(raw.begin(), raw.end(), IsControl) || !IsFullPathText(raw)) return false;
    *full = ResolveFullPath(raw);
    // On false, *full may already be overwritten.
    return IsFullPathText(*full);
}

}  // namespace lmj
