// Which update sources the program accepts and how a source is read. A source is an
// https URL, a file URL, or a local or network-share path; plain http never.
#pragma once

#include <string>

#include "core/url_parts.h"

namespace lmj {

// Refuses "http://" and every remote scheme but "https://" (prefixes compared exactly, so
// capitalised schemes are refused too); allows https URLs, file URLs and paths.
bool IsSourceAllowed(const std::wstring& source);

// "file:///D:/a/b" -> "D:\a\b"; "file://host/share/f" -> "\\host\share\f" (a network
// share, never a path relative to the current folder); "file://localhost/D:/f" -> "D:\f".
std::wstring FileUrlToPath(const std::wstring& source);

// How a source is read.
enum class SourceReader { kLocalFile, kHttp };
// File URLs and paths are read from disk; any other "scheme://" address over HTTP.
SourceReader ReaderFor(const std::wstring& source);
// The path a local source names: a file URL converted, a path unchanged.
std::wstring LocalPathOf(const std::wstring& source);

// A package must come from a source at least as trusted as its manifest: an https manifest
// names an https package; a local manifest names a file in its own folder (compared without
// regard to case), given as a full path. No ".." segments, and always a source
// IsSourceAllowed accepts.
bool IsPackageSourceTrusted(const std::wstring& manifest_location, const std::wstring& package);

// ParseUrl, the split every download connects by, and DisplayAddress, how a source appears in
// logs and messages (never with its user information, query or fragment): core/url_parts.h.

// A local source given relative to nothing is taken relative to `base_dir` (the program's
// folder), never to whatever the current folder happens to be. Others stay as they are.
std::wstring AnchorLocalSource(const std::wstring& source, const std::wstring& base_dir);

}  // namespace lmj
