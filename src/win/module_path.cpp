#include "win/module_path.h"

namespace lmj {

namespace {

constexpr DWORD kFirstBuffer = 520;
constexpr DWORD kLongestPath = 32768;  // the system's limit for a path, terminator included

}  // namespace

std::wstring ModuleFileName(HMODULE module, ModuleFileNameReader read) {
    std::wstring buffer(kFirstBuffer, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = read(module, &buffer[0], size);
        if (n == 0) return std::wstring();
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
        // Cut short: try again with room for more.
        if (size >= kLongestPath) return std::wstring();
        buffer.assign(size * 2 > kLongestPath ? kLongestPath : size * 2, L'\0');
    }
}

std::wstring ExecutablePath() { return ModuleFileName(nullptr); }

}  // namespace lmj
