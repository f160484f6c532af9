// Versions and the update manifest (update.json): version comparison, the manifest's entry
// with its channel rule and required fields, and the package address resolved against the
// manifest's own location. Pure functions: no files, no network, no shared state.
#pragma once

#include <string>
#include <vector>

#include "update/update_settings.h"

namespace lmj {

// Up to four numbers of at most 100000 each: "1.10.0" -> 1,10,0; "v1.2" -> 1,2;
// "1.2.3-rc4" -> 1,2,3,4; "beta" -> none.
std::vector<int> ParseVersion(const std::wstring& text);
// -1 when a is lower, 0 when equal, 1 when higher; missing numbers count as 0.
int CompareVersions(const std::wstring& a, const std::wstring& b);

// Reads the entry of the manifest bytes fetched from `location`: the root itself when it
// has a "version" member, else the object under the channel's name. On false `error` holds
// the reason and `info` is to be ignored; `error` is written only on failure. The package
// address must be as trusted as the manifest (see IsPackageSourceTrusted).
bool ParseManifest(const std::string& bytes, const std::wstring& location, const std::wstring& channel,
                   UpdateInfo* info, std::wstring* error);

// The package address to download: absolute addresses stay, a relative one is joined to
// the manifest's folder, one beginning with '/' to a remote manifest's scheme and host.
std::wstring ResolvePackageUrl(const std::wstring& location, const std::wstring& url);

// Contains "://" and does not begin with "file://".
bool IsRemoteUrl(const std::wstring& text);
// Exactly 64 characters of 0-9, a-f, A-F.
bool IsSha256Hex(const std::string& text);
// A-Z to a-z, every other byte unchanged.
std::string ToLowerAscii(const std::string& text);
// The text before the last '\' or '/'; empty when there is none.
std::wstring DirName(const std::wstring& path);

// The manifest's failure texts.
extern const wchar_t kManifestNotJson[];    // "update.json 不是合法 JSON：" + parse error
extern const wchar_t kManifestNoVersion[];  // "清单缺少 version"
extern const wchar_t kManifestNoUrl[];      // "清单缺少 url（新版 exe 的地址）"
extern const wchar_t kManifestBadSha256[];
extern const wchar_t kManifestUntrustedUrl[];  // + the package address as displayed
extern const wchar_t kManifestControlCharacter[];

}  // namespace lmj
