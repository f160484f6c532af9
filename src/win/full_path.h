// Full paths: telling a full path from the text alone, and making a path taken from outside the
// program (command line, wizard, command file, registry) into the one the system will use.
#pragma once

#include <string>

namespace lmj {

// "X:\..." or "\\server\share..." (either slash). Not relative ("a", "..\a"), drive-relative
// ("C:a"), rooted ("\a"), a server without a share ("\\srv", "\\srv\"), nor a device path
// ("\\?\", "\\.\"), which would skip the system's normalising.
bool IsFullPathText(const std::wstring& path);
// True when a segment between slashes of either kind is exactly "..".
bool HasParentSegment(const std::wstring& path);
// The path as the system resolves it (GetFullPathNameW, no length limit): "/" read as "\", "."
// and ".." segments applied, the trailing dots and spaces of the last name dropped, a relative
// path taken from the current folder. The path unchanged when the system cannot resolve it.
std::wstring ResolveFullPath(const std::wstring& path);
// ResolveFullPath of a path that must already be full: false when the text holds a control
// character (a NUL would end it early for the system but not for our checks) or is no full
// path text, before or after resolving (the system may read a name of dots as a step up).
bool NormalizeFullPath(const std::wstring& raw, std::wstring* full);

}  // namespace lmj
