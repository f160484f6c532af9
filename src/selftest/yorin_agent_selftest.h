#pragma once
#include <string>

namespace lmj {

// --yorin-agent-selftest: 39 offline cases on the rules that relay human agents' replies to the
// right buyer, then one message exchanged with the cloud on a session of the test's own, with
// the settings of config_path. Writes logs\yorin_agent_test.txt under base_dir; 0 when every
// counted case passed, else 7.
int RunYorinAgentSelfTest();
int RunYorinAgentSelfTest(const std::wstring& base_dir, const std::wstring& config_path);

}  // namespace lmj
