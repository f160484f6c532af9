// Writing a whole file so that a reader (or a power cut) sees either the old file or the new
// one, never a half-written one: the bytes go to "<path>.tmp" beside the target, are flushed
// to the disk, and the temporary file is then moved over the target.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

namespace lmj {

class EntryHandle;

// True when the target now holds exactly these bytes. On false the target is as it was, the
// temporary file is removed and GetLastError says why.
bool WriteFileAtomic(const std::wstring& path, const void* data, size_t size);
bool WriteFileAtomic(const std::wstring& path, const std::string& bytes);
// The same in a folder held open (EntryHandle): the temporary file "<name>.tmp" is made there
// through the folder's handle (whatever stood at that name before, a link included, is removed
// as itself), and moved over `name` through the handles. A link at `name` is replaced, never
// written through.
bool WriteFileAtomicIn(const EntryHandle& folder, const std::wstring& name, const std::string& bytes);
// The same with what `write` writes through the temporary file's handle (false with GetLastError).
bool WriteFileAtomicIn(const EntryHandle& folder, const std::wstring& name, const std::function<bool(HANDLE)>& write);

}  // namespace lmj
