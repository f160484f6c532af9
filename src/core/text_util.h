// Small free helpers used everywhere: UTF-8/UTF-16 conversion, wide printf-style
// formatting, hexadecimal and Base64, white-space handling, paths and whole files,
// clocks, per-thread randomness and sleeping. None of them throws on bad input or logs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace lmj {

// ---- encoding and formatting ----------------------------------------------

// Invalid UTF-8 decodes to U+FFFD; empty input or a failed conversion gives "".
std::wstring Utf8ToWide(const std::string& bytes);
// Unpaired surrogates encode as U+FFFD; empty input or a failed conversion gives "".
std::string WideToUtf8(const std::wstring& text);

// printf-style formatting in which "%s" and "%c" take WIDE arguments ("%hs"/"%hc"
// take narrow ones, "%ls"/"%lc" wide ones). Numeric conversions follow C99
// (including ll, z, j, t, hh, h, L and the Microsoft I64/I32 forms).
// The result is cut to its first 4095 UTF-16 units.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring FormatWV(const wchar_t* format, va_list args);
// FormatW(L"%.*f", decimals, value).
std::wstring FormatFixed(double value, int decimals);
// FormatW(L"%d", value).
std::wstring FormatInt(int value);

// Standard Base64 (A-Z a-z 0-9 + /), "=" padding, no line breaks.
std::string Base64Encode(const std::string& bytes);
// Lenient decode: CR, LF and "=" are skipped wherever they stand, any other byte
// outside the alphabet fails (returns false, *out cleared); leftover bits are dropped.
bool Base64Decode(const std::string& text, std::string* out);

// Each byte as two hexadecimal digits, high nibble first: "0123456789abcdef" for digests,
// nonces and escapes, "0123456789ABCDEF" for percent-encoding.
std::string HexLower(const void* bytes, size_t count);
std::string HexUpper(const void* bytes, size_t count);

// ---- text tests and edits (UTF-16 code units, case-sensitive) --------------

// White space is exactly TAB, LF, CR, SPACE, U+00A0 and U+3000.
bool IsWhitespaceUnit(wchar_t unit);
std::wstring TrimWhitespace(const std::wstring& text);
std::wstring RemoveWhitespace(const std::wstring& text);
// True when the text holds a control character (below U+0020, NUL included, or DEL). Such a
// value must never reach a request header (it would end the header line early), a path (the
// system stops reading at a NUL) or a log line.
bool HasControlCharacter(const std::wstring& text);
std::wstring AsciiLower(const std::wstring& text);
bool StartsWith(const std::wstring& text, const std::wstring& prefix);
bool EndsWith(const std::wstring& text, const std::wstring& suffix);
// An empty needle gives false.
bool ContainsText(const std::wstring& text, const std::wstring& needle);
// True as soon as one entry occurs in the text (list order); an empty entry matches
// any text, an empty list gives false. Null entries are skipped.
bool ContainsAny(const std::wstring& text, const wchar_t* const* list, size_t count);
bool ContainsAny(const std::wstring& text, const std::vector<const wchar_t*>& list);
bool ContainsAny(const std::wstring& text, const std::vector<std::wstring>& list);
template <size_t N>
bool ContainsAny(const std::wstring& text, const wchar_t* const (&list)[N]) {
    return ContainsAny(text, list, N);
}
// Left to right, no overlaps, replacements are never searched again; an empty
// "from" leaves the text unchanged.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to);

// ---- paths and files ------------------------------------------------------

// Folder of the running executable (no trailing separator; "." when the module
// path holds no separator). Computed once and cached.
const std::wstring& GetExeDir();
// "" + r -> r; "a\" + r -> "a\r"; "a" + r -> "a\r"; r is never examined.
std::wstring PathJoin(const std::wstring& left, const std::wstring& right);
// True when the path is a directory afterwards; creates one level only.
bool EnsureDirectory(const std::wstring& path);
// True when the path exists and is not a directory.
bool FileExists(const std::wstring& path);
// Whole file (at most 64 MiB), leading UTF-8 BOM removed; "" on any failure.
std::string ReadFileBytes(const std::wstring& path);
// The same read, telling an empty file from one that could not be read: kOk with the
// bytes (an empty file gives ""), kMissing, kTooLarge (over 64 MiB), or kFailed with
// the system error of the open or the read in *error (a sharing or lock violation
// while another program holds the file).
enum class FileReadResult { kOk, kMissing, kTooLarge, kFailed };
FileReadResult ReadWholeFile(const std::wstring& path, std::string* bytes, unsigned long* error);
// Create/truncate and write all bytes in one write; true only when every byte was
// written. Not atomic: use WriteFileAtomic (win/atomic_file.h) for files that must never be
// half-written.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// ---- clocks, randomness, waiting ------------------------------------------

// Wall clock, seconds since 1970-01-01 UTC (100 ns resolution); not monotonic.
double NowSeconds();
// Local time "YYYY-MM-DD hh:mm:ss".
std::wstring NowTimestamp();
// Local time "hh:mm".
std::wstring NowHourMinute();
// Local date "YYYY-MM-DD".
std::wstring TodayDate();

// The calling thread's own generator, seeded from the performance counter on the
// thread's first call.
std::mt19937& SharedRandomEngine();
// [a, b); a when a is not below b.
double RandomUniform(double a, double b);
// [a, b], exactly uniform; a when a is not below b. Works for the full int range.
int RandomInt(int a, int b);
// Blocks for that many milliseconds; 0 or less returns at once.
void SleepMs(int milliseconds);

}  // namespace lmj
