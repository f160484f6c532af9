// Test-side client of the loopback cloud/LLM fake (tests/sim/cloud_fake/cloud_fake.py):
// registers apps and LLM keys, queues canned responses, and reads the request log.
// Every test should register its own app id / key (UniqueName) because tests run in
// parallel against one fake.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.h"

namespace lmj {
namespace testing_util {

// The port of the fake a test talks to: LMJ_FAKE_PORT from the environment (the desktop slot's
// own fake for a windowed test, else the build's, which ctest starts); 0 when it is not set.
int CloudFakePort();

class CloudFakeClient {
public:
    explicit CloudFakeClient(int port) : port_(port) {}

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the prefix (e.g. "/gw").
    std::wstring BaseUrl(const std::wstring& prefix = std::wstring()) const;
    // True when the fake answers.
    bool Ping();
    // A name no other test (or test process) uses: stem + "_" + pid + "_" + counter.
    static std::string UniqueName(const std::string& stem);

    // One control call; the parsed answer (null when the call failed or did not parse).
    JsonValue Control(const std::wstring& method, const std::string& name, const JsonValue& arg);
    // Status of the last control call (0 when no answer came).
    int last_status() const { return last_status_; }

    void AddApp(const std::string& app_id, const std::string& secret, const std::string& profile,
                const std::string& token = std::string());
    void AddLlmKey(const std::string& key);
    void AddLlmKey(const std::string& key, const std::string& fixed_content);
    // Appends canned responses (a JSON array) for a cloud route of the app.
    void QueueForApp(const std::string& app_id, const std::string& route, const JsonValue& responses);
    // Appends canned responses for the chat route of an LLM key.
    void QueueForKey(const std::string& key, const JsonValue& responses);
    void SetChannel(const std::string& app_id, const JsonValue& settings);
    void SetKnowledge(const std::string& app_id, const JsonValue& items, int total = -1, bool bare_array = false);
    void SetMe(const std::string& app_id, const JsonValue& members);
    bool AddSessionMessage(const std::string& session_id, const std::string& sender, const std::string& content);
    // Several messages of one sender, in order, in one call.
    bool AddSessionMessages(const std::string& session_id, const std::string& sender,
                            const std::vector<std::string>& contents);
    // The logged requests of an app (or of an LLM key when app_id is empty), oldest first.
    std::vector<JsonValue> Requests(const std::string& app_id, const std::string& key = "",
                                    const std::string& route = "");
    JsonValue Sessions(const std::string& app_id);

private:
    int port_;
    int last_status_ = 0;
};

// A request header from a logged request ("" when absent; names compared ignoring case).
std::string LoggedHeader(const JsonValue& request, const std::string& name);
// One canned response: {"status":status} plus, when given, a JSON or raw body.
JsonValue Canned(int status);
JsonValue CannedJson(int status, const JsonValue& json);
JsonValue CannedBody(int status, const std::string& body);
// A JSON array of the given values.
JsonValue JsonList(std::initializer_list<JsonValue> items);
// An object from key/value pairs.
JsonValue JsonObject(std::initializer_list<std::pair<const char*, JsonValue>> members);

}  // namespace testing_util
}  // namespace lmj
