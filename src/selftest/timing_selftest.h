#pragma once
#include <string>

#include "engine/engine_rules.h"
#include "workbench/chat_blocks.h"

namespace lmj {

// The engine's timing rule the self-test's failure path can be exercised with; the real one
// unless a caller swaps it.
struct TimingSelfTestFunctions {
    int (*clamp_settle_ms)(double, int) = ClampSettleMs;
};

// --timing-selftest: the small decision functions of the reply engine (reply delay, relogin
// schedule, pause lifted at start, preview cleaning and keys, identity, repeat suppression,
// interface-text filters, knowledge match and parsers, the LLM check gate, the fallback text),
// 220 fixed cases. Needs no screen, network or configuration. Writes logs\timing_test.txt
// under base_dir; 0 when every case passed, else 9.
int RunTimingSelfTest();
int RunTimingSelfTest(const std::wstring& base_dir, const TimingSelfTestFunctions& fns = {});

// A chat block with the given side (0 buyer, 1 seller, 2 undecided) and text, no box, no lines.
ChatBlock MakeChatBubble(int side, const std::wstring& text);

}  // namespace lmj
