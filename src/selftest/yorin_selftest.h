#pragma once
#include <string>

namespace lmj {

// --yorin-selftest: the configured cloud credentials and channel, live, with a client of its
// own: the settings found (never the app secret or the channel token), the credential and
// quota check (for information) and one test buyer message to the channel, which decides.
// Writes logs\yorin_test.txt; 0 when the channel test was ok, else 7.
int RunYorinSelfTest();
// The same with config.json and the logs folder under base_dir.
int RunYorinSelfTest(const std::wstring& base_dir);

}  // namespace lmj
