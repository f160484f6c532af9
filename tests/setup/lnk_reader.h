// Reads the few fields of a shell link file the setup tests look at, straight from its bytes
// (header, item list skipped, link info's local path, the string data), so the check does
// not go through the same shell object that wrote the file.
#pragma once

#include <cstdint>
#include <string>

namespace lmj {
namespace testing_util {

struct LinkFields {
    bool ok = false;
    std::wstring target;  // the link info's local base path (with its common suffix)
    std::wstring description;
    std::wstring relative_path;
    std::wstring working_dir;
    std::wstring arguments;
    std::wstring icon_location;
    int icon_index = 0;
};

LinkFields ParseShellLink(const std::string& bytes);

}  // namespace testing_util
}  // namespace lmj
