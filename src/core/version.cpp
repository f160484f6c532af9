#include "core/version.h"

#include "core/text_util.h"

namespace lmj {

namespace {
constexpr int kBuildNumber = 51;
}

const std::wstring& CurrentVersion() {
    static const std::wstring version = L"1.2.40";
    return version;
}

std::wstring VersionLabel() {
    return L"v" + CurrentVersion() + FormatW(L" (build %d)", kBuildNumber);
}

}  // namespace lmj
