#pragma once
#include <string>

namespace lmj {

// --yorin-reconnect-selftest: retryable statuses, back-off, the retry bound, retries against a
// closed loopback port (twice, so the second runs over a rebuilt connection) and the refusal
// of an unsafe address. Writes logs\yorin_reconnect_test.txt under base_dir; 0 when all 19
// cases pass, else 9. Blocks for the client's real back-off waits (a few seconds).
int RunYorinReconnectSelfTest();
int RunYorinReconnectSelfTest(const std::wstring& base_dir);

}  // namespace lmj
