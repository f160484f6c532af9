#include "core/version.h"

#include "core/text_util.h"

namespace lmj {

// A build may carry another version (the update tests build a "newer" copy of the program);
// the product is built without these definitions.
#ifndef LMJ_VERSION_OVERRIDE
#define LMJ_VERSION_OVERRIDE L"1.2.40"
#endif
#ifndef LMJ_BUILD_OVERRIDE
#define LMJ_BUILD_OVERRIDE 51
#endif

namespace {
constexpr int kBuildNumber = LMJ_BUILD_OVERRIDE;
}

const std::wstring& CurrentVersion() {
    static const std::wstring version = LMJ_VERSION_OVERRIDE;
    return version;
}

std::wstring VersionLabel() { return L"v" + CurrentVersion() + FormatW(L" (build %d)", kBuildNumber); }

}  // namespace lmj
