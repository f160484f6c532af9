// Junctions for the setup tests. Wine cannot create one (CreateSymbolicLinkW reports success
// and makes nothing), so plain folders stand in: while a LinkStandIns lives, the setup code
// reads the named paths' attributes with FILE_ATTRIBUTE_REPARSE_POINT added, as a junction's
// attributes read on Windows. A folder standing in cannot be removed while it holds files, so
// whatever is still inside after an uninstall shows that nothing went into the "link".
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "setup/setup_paths.h"

namespace lmj {
namespace testing_util {

class LinkStandIns {
public:
    explicit LinkStandIns(std::vector<std::wstring> links) {
        Links() = std::move(links);
        SetPathAttributesForTesting(&Attributes);
    }
    ~LinkStandIns() {
        SetPathAttributesForTesting(nullptr);
        Links().clear();
    }
    LinkStandIns(const LinkStandIns&) = delete;
    LinkStandIns& operator=(const LinkStandIns&) = delete;

private:
    static std::vector<std::wstring>& Links() {
        static std::vector<std::wstring> links;
        return links;
    }
    static unsigned long Attributes(const std::wstring& path) {
        DWORD a = GetFileAttributesW(path.c_str());
        for (const std::wstring& link : Links()) {
            if (a != INVALID_FILE_ATTRIBUTES && SamePathText(path, link)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
        return a;
    }
};

}  // namespace testing_util
}  // namespace lmj
