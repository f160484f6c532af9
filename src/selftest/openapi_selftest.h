#pragma once
#include <string>

#include "services/cloud_signing.h"

namespace lmj {

// The signing functions the offline cloud self-test exercises; the real ones unless a test
// swaps one in to see the report and the exit code change.
struct OpenApiSigningFunctions {
    std::string (*build_canonical)(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&) = BuildCanonicalRequest;
    SignedAuth (*sign_v3)(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                          const std::string&, const std::string&, const std::string&) = SignV3Request;
    AuthMode (*parse_auth_mode)(const std::wstring&) = ParseAuthMode;
};

// --openapi-selftest: the cloud client's protocol logic offline (string to sign, HMAC,
// header sets, 401 upgrade, error details, field cuts, /me and knowledge replies).
// Writes logs\openapi_test.txt under base_dir; 0 when all 27 cases pass, else 8.
int RunOpenApiSelfTest();
int RunOpenApiSelfTest(const std::wstring& base_dir, const OpenApiSigningFunctions& fns = {});

}  // namespace lmj
