// Test-side client of the loopback update server (tests/sim/update_server/update_server.py):
// publishes releases and files under a prefix of the test's own, reads the request log, and
// makes this Wine prefix trust the server's test CA.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.h"

namespace lmj {
namespace testing_util {

class UpdateServerClient {
public:
    UpdateServerClient(int port, int tls_port) : port_(port), tls_port_(tls_port) {}

    bool Ping();
    // A path prefix no other test (or test process) uses: "/" + stem + "_" + pid + "_" + counter.
    static std::string UniquePrefix(const std::string& stem);
    // "http://127.0.0.1:<port><path>" and "https://127.0.0.1:<tls port><path>".
    std::wstring HttpUrl(const std::string& path) const;
    std::wstring HttpsUrl(const std::string& path) const;

    // Publishes a release (manifest <prefix>/update.json and its package); `arg` holds the
    // release's members besides the prefix (version, package_size, switches, ...). The answer
    // carries "sha256" and "size" of the real package and the manifest "entry" as published;
    // null when the call failed.
    JsonValue Release(const std::string& prefix, JsonValue arg);
    // Serves `body` at `path` with the status, after a delay, optionally cut in half.
    bool PutFile(const std::string& path, const std::string& body, int status = 200, int delay_ms = 0,
                 bool short_read = false);
    // The logged requests whose path begins with the prefix, oldest first.
    std::vector<JsonValue> Requests(const std::string& prefix);

private:
    JsonValue Control(const std::wstring& method, const std::string& name, const JsonValue& arg);
    int port_;
    int tls_port_;
};

// Adds the test CA (DER file) to the current user's root store of this Wine prefix, so the
// server's certificate passes WinHTTP's ordinary checks. True when the CA is trusted now.
bool TrustTestCa(const std::wstring& der_path);

}  // namespace testing_util
}  // namespace lmj
