/*
 * Sorts an update address into remote or local, turns file addresses into Windows paths, and
 * decides whether a package may come from where its manifest points. The trust check works on text
 * alone and opens nothing. It brings both local addresses to backslash paths first, so that two
 * spellings of one folder compare as equal.
 */
#include "update/update_source.h"

#include <cwctype>

#include "core/text_util.h"
#include "update/update_manifest.h"
#include "win/full_path.h"

namespace lmj {
namespace {

const wchar_t kFileScheme[] = L"file://";

bool IsSlash(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring Backslashes(std::wstring text) {
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

// Only the second character is checked for a drive, so D:x counts as absolute too.
bool IsAbsolutePath(const std::wstring& path) {
    return (path.size() >= 2 && path[1] == L':') || (!path.empty() && IsSlash(path[0]));
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Local paths and file addresses pass; of the remote schemes only https does.
bool IsSourceAllowed(const std::wstring& source) {
    if (StartsWith(source, L"http://")) return false;
    if (IsRemoteUrl(source) && !StartsWith(source, L"https://")) return false;
    return true;
}

std::wstring FileUrlToPath(const std::wstring& source) {
    std::wstring rest = StartsWith(source, kFileScheme) ? source.substr(7) : source;
    // Tested before the single slash, which would turn "//host/share" into \host\share and lose
    // the share.
    if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
        return L"\\\\" + Backslashes(rest.substr(2));  // "file:////host/share"
    }
    if (!rest.empty() && IsSlash(rest[0])) return Backslashes(rest.substr(1));
    // A host part: "localhost" is this machine, any other host is a network share.
    const size_t slash = rest.find_first_of(L"/\\");
    const std::wstring host = rest.substr(0, slash);
    if (SameTextIgnoringCase(host, L"localhost")) {
        return slash == std::wstring::npos ? std::wstring() : Backslashes(rest.substr(slash + 1));
    }
    return L"\\\\" + Backslashes(rest);
}

SourceReader ReaderFor(const std::wstring& source) {
    if (StartsWith(source, kFileScheme)) return SourceReader::kLocalFile;
    return IsRemoteUrl(source) ? SourceReader::kHttp : SourceReader::kLocalFile;
}

std::wstring LocalPathOf(const std::wstring& source) {
    return StartsWith(source, kFileScheme) ? FileUrlToPath(source) : source;
}

// A remote manifest may name only https packages, and a local one no remote package at all.
bool IsPackageSourceTrusted(const std::wstring& manifest_location, const std::wstring& package) {
    if (package.empty() || HasParentSegment(package) || !IsSourceAllowed(package)) return false;
    if (IsRemoteUrl(manifest_location)) return StartsWith(package, L"https://");
    if (IsRemoteUrl(package)) return false;
    const std::wstring package_path = Backslashes(LocalPathOf(package));
    if (!IsFullPathText(package_path)) return false;
    const std::wstring manifest_dir = DirName(Backslashes(LocalPathOf(manifest_location)));
    return !manifest_dir.empty() && SameTextIgnoringCase(manifest_dir, DirName(package_path));
}

// Only a relative path is joined to base_dir. That gives a bare "update.json" the folder the trust
// check needs, and keeps it from depending on the current directory.
std::wstring AnchorLocalSource(const std::wstring& source, const std::wstring& base_dir) {
    if (source.empty() || ReaderFor(source) != SourceReader::kLocalFile) return source;
    if (StartsWith(source, kFileScheme) || IsAbsolutePath(source)) return source;
    return PathJoin(base_dir, source);
}

}  // namespace lmj
