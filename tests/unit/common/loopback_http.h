// One plain HTTP exchange with a test double on 127.0.0.1 (the cloud fake, the update server).
#pragma once

#include <string>

namespace lmj {
namespace testing_util {

// Sends the request (a JSON body when not empty); the status (0 when no answer came) and
// the body in `response`.
int LoopbackExchange(int port, const std::wstring& method, const std::wstring& path, const std::string& body,
                     std::string* response);

}  // namespace testing_util
}  // namespace lmj
