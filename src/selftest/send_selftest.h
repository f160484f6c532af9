#pragma once
#include <windows.h>

#include <string>

#include "engine/engine.h"

namespace lmj {

// --send-selftest: ends other running assistants, sends one greeting into the conversation
// open in the workbench through the real send sequence, and reads the chat area back to see
// that it arrived. Writes logs\send_test.txt, logs\send_before.bmp and logs\send_after.bmp
// under base_dir. 0 when the greeting newly appeared; 2 not elevated, 3 no workbench, 4 the
// workbench became unusable, 5 not read back.
int RunSendSelfTest();
int RunSendSelfTest(const std::wstring& base_dir, const EngineOptions& options);

// The window enumeration callback that ends other assistant instances; lparam points to a
// SendSelfTestInstances record.
struct SendSelfTestInstances {
    uint32_t own_pid = 0;
    int ended = 0;
};
BOOL CALLBACK TerminateOtherInstancesProc(HWND hwnd, LPARAM param);

}  // namespace lmj
