// The two connection tests of the AI settings window, each with a client of its own configured
// from the values typed into the window (never the engine's clients). They block for the whole
// request, retries included: the window runs them on worker threads.
#pragma once

#include <functional>
#include <string>

#include "shell/settings_rules.h"

namespace lmj {

struct DeepSeekTestArgs {
    std::wstring key, endpoint, model;  // trimmed, endpoint and model defaulted
};

struct CloudTestArgs {
    std::wstring endpoint, app_id, app_secret, channel_id, channel_token;
};

// Retry waits go through the sleeper when one is given (tests skip the waits).
using TestSleeper = std::function<void(int ms)>;

// One short chat completion (15 s limit) with key, endpoint and model.
ConnectionTestResult RunDeepSeekTest(const DeepSeekTestArgs& args, const TestSleeper& sleeper = {});
// One real channel message from a fresh self-test visitor (20 s per attempt, 4 attempts).
ConnectionTestResult RunCloudTest(const CloudTestArgs& args, const TestSleeper& sleeper = {});

}  // namespace lmj
