/*
 * Runs one connection test per call with a client that lives on the stack, so the client ends with
 * the call, and turns its reply into the window's result through DeepSeekOutcome or CloudOutcome.
 */
#include "shell/connection_tests.h"

#include "services/llm_client.h"
#include "services/yorin_client.h"

namespace lmj {

ConnectionTestResult RunDeepSeekTest(const DeepSeekTestArgs& args, const TestSleeper& sleeper) {
    LlmClient client;
    // An empty sleeper leaves the client's own waiting in place.
    if (sleeper) client.SetSleeper(sleeper);
    client.Configure(args.key, args.endpoint, args.model, 0, 8, L"", 15);
    const LlmResult result = client.TestConnection();
    return DeepSeekOutcome(result.ok, args.model, result.text, result.error);
}

ConnectionTestResult RunCloudTest(const CloudTestArgs& args, const TestSleeper& sleeper) {
    YorinClient client;
    if (sleeper) client.SetSleeper(sleeper);
    client.Configure(args.endpoint, args.app_id, args.app_secret, args.channel_id, L"lmj", 20, args.channel_token, 4,
                     L"auto");
    const ChannelReply reply = client.TestConnection();
    return CloudOutcome(reply.ok, reply.taken_over, reply.reply, reply.error);
}

}  // namespace lmj
