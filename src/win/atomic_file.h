// Writing a whole file so that a reader (or a power cut) sees either the old file or the new
// one, never a half-written one: the bytes go to "<path>.tmp" beside the target, are flushed
// to the disk, and the temporary file is then moved over the target.
#pragma once

#include <cstddef>
#include <string>

namespace lmj {

// True when the target now holds exactly these bytes. On false the target is as it was, the
// temporary file is removed and GetLastError says why.
bool WriteFileAtomic(const std::wstring& path, const void* data, size_t size);
bool WriteFileAtomic(const std::wstring& path, const std::string& bytes);

}  // namespace lmj
