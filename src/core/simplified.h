#pragma once
#include <string>

namespace lmj {

// Character classes of recognised text, on single UTF-16 units (no surrogate handling).
inline bool IsCjkUnit(wchar_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }
inline bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
inline bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
inline bool IsWordUnit(wchar_t c) { return IsAsciiDigit(c) || IsAsciiLetter(c) || IsCjkUnit(c); }

// Repairs what OCR typically gets wrong in the workbench's Chinese text: traditional forms,
// a character split into radical and rest, look-alike misreadings of product words, and a
// stray "0"/"O" read from the buyer's avatar in front of the first character. Ordinary text
// comes back unchanged. Thread-safe; the tables are built once on first use.
std::wstring ToSimplified(const std::wstring& text);

}  // namespace lmj
