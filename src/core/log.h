// The process-wide text log: logs\native.log beside the executable, UTF-8, one
// "[time][level] text" line per entry, with a single older generation
// native.old.log once the file has grown past 2 MiB. Safe from any thread; never
// throws and never reports failure (an entry that cannot be written is dropped).
#pragma once

#include <string>

namespace lmj {

// Creates the "logs" folder beside the executable when missing (one level).
void EnsureLogDir();

// Appends one entry; the level is normally "info", "warn" or "error".
void LogWrite(const std::wstring& level, const std::wstring& text);
void LogInfo(const std::wstring& text);
void LogWarn(const std::wstring& text);
void LogError(const std::wstring& text);

// Like LogWrite, but gives up at once (returns false) when another thread holds
// the log lock. For code that must never wait on it, such as a crash handler.
bool TryLogWrite(const std::wstring& level, const std::wstring& text);

// Size above which native.log is moved to native.old.log before the next entry.
constexpr long long kLogRotateBytes = 0x200000;

// Folder the log is written to: "<exe dir>\logs" unless a test redirected it.
std::wstring LogDirectory();

// Tests only: write into another folder ("" restores the folder beside the
// executable). Closes the open file so the test may inspect or prepare it.
void SetLogDirectoryForTesting(const std::wstring& folder);

// Tests only: holds the log lock from construction to destruction (on one thread), so a test
// can show that a writer which must never wait for it, such as a crash handler, does not.
class ScopedLogLockForTesting {
public:
    ScopedLogLockForTesting();
    ~ScopedLogLockForTesting();
    ScopedLogLockForTesting(const ScopedLogLockForTesting&) = delete;
    ScopedLogLockForTesting& operator=(const ScopedLogLockForTesting&) = delete;
};

}  // namespace lmj
