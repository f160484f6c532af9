/*
 * Supplies the program's basic text, encoding, file, clock and random helpers on top of Win32. The
 * largest part is a wide printf: FormatWV walks the format, ParseConversion turns each conversion
 * into a ConversionSpec, and AppendConversion fetches the value and appends it. These steps share
 * one argument list by pointer, so arguments have to be fetched in exactly the order the format
 * names them. Most other helpers stand alone and report failure through an empty result or false
 * rather than an exception of their own. The shared state is small: the executable's folder,
 * computed once, and one random engine per thread.
 */
#include "core/text_util.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win/module_path.h"
#include "win/unique_handle.h"

namespace lmj {

// ---- encoding ---------------------------------------------------------------

std::wstring Utf8ToWide(const std::string& bytes) {
    // The Windows call takes its length as an int and fails on length 0, so both cases end here
    // with an empty result.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int in_len = static_cast<int>(bytes.size());
    // The first call, without a buffer, only measures. Passing the length explicitly keeps
    // embedded NULs and leaves the terminator out of the count. With flags 0, malformed UTF-8
    // decodes to U+FFFD instead of failing the call.
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in_len, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in_len, &out[0], n);
    if (written <= 0) return std::wstring();
    out.resize(static_cast<size_t>(written));
    return out;
}

// Mirrors Utf8ToWide: measure, allocate, convert. One unit can need three bytes, as U+20AC becomes
// E2 82 AC, so the size has to come from the measuring call.
std::string WideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::string();
    const int in_len = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, &out[0], n, nullptr, nullptr);
    if (written <= 0) return std::string();
    out.resize(static_cast<size_t>(written));
    return out;
}

// ---- formatting -------------------------------------------------------------
//
// The C library's wide printf family reads "%s" as a narrow string here, while the
// whole program passes wide strings to it; so the conversions are parsed by hand.
// Numbers go through the narrow snprintf (C99 semantics), strings and characters
// are copied wide.

namespace {

// Longest result in UTF-16 units; FormatWV cuts off the rest.
constexpr size_t kFormatLimit = 4095;
// Widths and precisions beyond the result limit cannot change what is kept.
constexpr int kFieldLimit = 8192;

// kBigL matters only to floating conversions; the integer readers treat it, like kI32, as a plain
// int.
enum class LengthMod { kNone, kHH, kH, kL, kLL, kBigL, kZ, kJ, kT, kI64, kI32, kISize };

// One conversion as written after its '%'.
struct ConversionSpec {
    std::string flags;  // as written, plus '-' for a negative "*" width
    // -1 means "not given", which differs from 0: "%.0f" prints no decimals, while "%f" prints
    // six.
    int width = -1;
    int precision = -1;
    LengthMod mod = LengthMod::kNone;
    wchar_t conv = 0;  // 0 when the format ended inside the conversion

    bool LeftAligned() const { return flags.find('-') != std::string::npos; }
    // The narrow printf conversion up to its length modifier: "%" flags width "." precision.
    std::string NarrowPrefix() const {
        // Rebuilt from the parsed fields, so "*" is already replaced by its number: "%*.2f" with
        // width -8 gives "%-8.2". The caller adds the length modifier and the letter.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        return spec;
    }
    // "%c"/"%s" take wide arguments unless marked h or hh; "%C"/"%S" narrow ones unless l or w.
    bool NarrowArgument() const {
        // So "%hs" and "%S" read a char string, "%s", "%ls" and "%lS" a wide one.
        if (conv == L'c' || conv == L's') return mod == LengthMod::kH || mod == LengthMod::kHH;
        return mod != LengthMod::kL;
    }
};

// A decimal field; values past 100000 stop growing (they are clamped later anyway).
int ReadDecimal(const wchar_t*& p) {
    // Digits are still consumed after the value stops growing, so the parser ends up behind the
    // whole number: 123456789 is read to its end and yields 123456. Without the stop, a long run
    // of digits would overflow. No digits at all yield 0.
    long long value = 0;
    while (*p >= L'0' && *p <= L'9') {
        if (value < 100000) value = value * 10 + (*p - L'0');
        ++p;
    }
    return static_cast<int>(value);
}

// Each "*" takes its int from the list here, before the value itself is fetched: "%*.*f" reads
// width, precision and then the double.
const wchar_t* ParseWidthAndPrecision(const wchar_t* p, va_list* args, ConversionSpec* spec) {
    if (*p == L'*') {
        int width = va_arg(*args, int);
        if (width < 0) {
            spec->flags.push_back('-');
            // INT_MIN has no positive counterpart in an int, so negating it would overflow;
            // INT_MAX is clamped below anyway.
            width = (width == INT_MIN) ? INT_MAX : -width;
        }
        spec->width = width;
        ++p;
    } else if (*p >= L'0' && *p <= L'9') {
        spec->width = ReadDecimal(p);
    }
    if (*p == L'.') {
        ++p;
        if (*p == L'*') {
            const int precision = va_arg(*args, int);
            // As in C, a negative "*" precision counts as not given.
            spec->precision = precision < 0 ? -1 : precision;
            ++p;
        } else {
            // A bare "." has no digits to read and so means precision 0.
            spec->precision = ReadDecimal(p);
        }
    }
    if (spec->width > kFieldLimit) spec->width = kFieldLimit;
    if (spec->precision > kFieldLimit) spec->precision = kFieldLimit;
    return p;
}

// Looks at the two- and three-character forms before the short ones, or "lld" would be read as "l"
// with a stray "ld" left over. The lookahead cannot pass the terminator, because each further unit
// is read only after the one before it matched. With no modifier, both p and *mod stay as they
// are.
const wchar_t* ParseLengthMod(const wchar_t* p, LengthMod* mod) {
    switch (*p) {
        case L'h':
            if (p[1] == L'h') {
                *mod = LengthMod::kHH;
                return p + 2;
            }
            *mod = LengthMod::kH;
            return p + 1;
        case L'l':
            if (p[1] == L'l') {
                *mod = LengthMod::kLL;
                return p + 2;
            }
            *mod = LengthMod::kL;
            return p + 1;
        case L'w':
            *mod = LengthMod::kL;
            return p + 1;
        case L'L':
            *mod = LengthMod::kBigL;
            return p + 1;
        case L'q':
            *mod = LengthMod::kLL;
            return p + 1;
        case L'z':
            *mod = LengthMod::kZ;
            return p + 1;
        case L'j':
            *mod = LengthMod::kJ;
            return p + 1;
        case L't':
            *mod = LengthMod::kT;
            return p + 1;
        case L'I':
            if (p[1] == L'6' && p[2] == L'4') {
                *mod = LengthMod::kI64;
                return p + 3;
            }
            if (p[1] == L'3' && p[2] == L'2') {
                *mod = LengthMod::kI32;
                return p + 3;
            }
            *mod = LengthMod::kISize;
            return p + 1;
        default:
            return p;
    }
}

// Parses the conversion that follows a '%' (p points after it); returns the position after
// the conversion letter, or the end of the format when it ends first (spec->conv is then 0).
const wchar_t* ParseConversion(const wchar_t* p, va_list* args, ConversionSpec* spec) {
    while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
        spec->flags.push_back(static_cast<char>(*p));
        ++p;
    }
    p = ParseWidthAndPrecision(p, args, spec);
    p = ParseLengthMod(p, &spec->mod);
    // Stored without a check; AppendConversion decides whether the letter is known.
    spec->conv = *p;
    // At the end of the format p stays on the terminator, so the caller's loop stops there.
    return *p ? p + 1 : p;
}

// Width counts UTF-16 units and never shortens the text: "ab" at width 5 gets three spaces.
// Padding is with spaces even if the conversion had a "0" flag.
void AppendPadded(std::wstring& out, const wchar_t* text, size_t len, int width, bool left_align) {
    const size_t pad = (width > 0 && static_cast<size_t>(width) > len) ? static_cast<size_t>(width) - len : 0;
    if (!left_align) out.append(pad, L' ');
    out.append(text, len);
    if (left_align) out.append(pad, L' ');
}

// Formats one number with vsnprintf and widens the result. The variable argument has to have
// exactly the type that spec names, which is why the callers convert integers to 64 bits and add
// "ll".
void AppendNarrowNumber(std::wstring& out, const char* spec, ...) {
    char small[128];
    va_list args;
    va_start(args, spec);
    va_list copy;
    // The first vsnprintf uses up args, so a second attempt needs its own copy.
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof(small), spec, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminator, so 127 characters still fit. Longer output, such as "%f" of
    // 1e300 with its 301 digits before the point, is formatted again into a heap buffer.
    if (static_cast<size_t>(n) < sizeof(small)) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(small[i])));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&big[0], big.size(), spec, copy);
        for (int i = 0; i < n; ++i) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(big[i])));
    }
    va_end(copy);
}

// Fetches a signed integer by the type the caller passed and widens it to 64 bits. A mismatch
// between modifier and argument is undefined behaviour in C++, so each case names its exact type.
long long SignedArgument(LengthMod mod, va_list* args) {
    switch (mod) {
        case LengthMod::kHH:
            // Variable arguments narrower than int arrive promoted to int, so they are read as int
            // and cut back: 300 under "%hhd" becomes 44.
            return static_cast<signed char>(va_arg(*args, int));
        case LengthMod::kH:
            return static_cast<short>(va_arg(*args, int));
        case LengthMod::kL:
            return va_arg(*args, long);
        case LengthMod::kLL:
        case LengthMod::kI64:
            return va_arg(*args, long long);
        case LengthMod::kZ:
        case LengthMod::kT:
        case LengthMod::kISize:
            return va_arg(*args, ptrdiff_t);
        case LengthMod::kJ:
            return static_cast<long long>(va_arg(*args, intmax_t));
        default:
            return va_arg(*args, int);
    }
}

// Zero-extends where SignedArgument sign-extends, so "%x" of -1 prints ffffffff and not sixteen
// digits.
unsigned long long UnsignedArgument(LengthMod mod, va_list* args) {
    switch (mod) {
        case LengthMod::kHH:
            return static_cast<unsigned char>(va_arg(*args, unsigned));
        case LengthMod::kH:
            return static_cast<unsigned short>(va_arg(*args, unsigned));
        case LengthMod::kL:
            return va_arg(*args, unsigned long);
        case LengthMod::kLL:
        case LengthMod::kI64:
            return va_arg(*args, unsigned long long);
        case LengthMod::kZ:
        case LengthMod::kT:
        case LengthMod::kISize:
            return va_arg(*args, size_t);
        case LengthMod::kJ:
            return static_cast<unsigned long long>(va_arg(*args, uintmax_t));
        default:
            return va_arg(*args, unsigned);
    }
}

// A float argument arrives as a double, so only "L" changes the type to read; other modifiers are
// dropped from the narrow format.
void AppendFloating(std::wstring& out, const ConversionSpec& spec, va_list* args) {
    if (spec.mod == LengthMod::kBigL) {
        const long double v = va_arg(*args, long double);
        AppendNarrowNumber(out, (spec.NarrowPrefix() + "L" + static_cast<char>(spec.conv)).c_str(), v);
    } else {
        const double v = va_arg(*args, double);
        AppendNarrowNumber(out, (spec.NarrowPrefix() + static_cast<char>(spec.conv)).c_str(), v);
    }
}

void AppendCharacter(std::wstring& out, const ConversionSpec& spec, va_list* args) {
    // Both char and wchar_t are promoted to int when passed as variable arguments.
    const int v = va_arg(*args, int);
    const wchar_t ch =
        spec.NarrowArgument() ? static_cast<wchar_t>(static_cast<unsigned char>(v)) : static_cast<wchar_t>(v);
    AppendPadded(out, &ch, 1, spec.width, spec.LeftAligned());
}

// The precision counts bytes of a narrow string (before it is decoded) and units of a wide one.
void AppendString(std::wstring& out, const ConversionSpec& spec, va_list* args) {
    // SIZE_MAX stands for "no limit".
    const size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    if (spec.NarrowArgument()) {
        const char* s = va_arg(*args, const char*);
        // The precision applies to this substitute too: "%.3s" of a null pointer prints "(nu".
        if (!s) s = "(null)";
        size_t n = 0;
        while (s[n] && n < limit) ++n;
        // Decoding comes before padding, because the width counts decoded units: a two-byte "é" at
        // width 3 gets two spaces.
        const std::wstring converted = Utf8ToWide(std::string(s, n));
        AppendPadded(out, converted.c_str(), converted.size(), spec.width, spec.LeftAligned());
    } else {
        const wchar_t* s = va_arg(*args, const wchar_t*);
        if (!s) s = L"(null)";
        size_t n = 0;
        while (s[n] && n < limit) ++n;
        AppendPadded(out, s, n, spec.width, spec.LeftAligned());
    }
}

// Formats one argument; false (nothing consumed) for a conversion letter it does not know.
bool AppendConversion(std::wstring& out, const ConversionSpec& spec, va_list* args) {
    // The letter picks the argument's type and the narrow format. Integers of all sizes go through
    // one 64-bit form, so "%5hd" is formatted as "%5lld" after the value was cut to a short.
    switch (spec.conv) {
        case L'd':
        case L'i':
            AppendNarrowNumber(out, (spec.NarrowPrefix() + "lld").c_str(), SignedArgument(spec.mod, args));
            return true;
        case L'u':
        case L'o':
        case L'x':
        case L'X':
            AppendNarrowNumber(out, (spec.NarrowPrefix() + "ll" + static_cast<char>(spec.conv)).c_str(),
                               UnsignedArgument(spec.mod, args));
            return true;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            AppendFloating(out, spec, args);
            return true;
        case L'p':
            AppendNarrowNumber(out, (spec.NarrowPrefix() + "p").c_str(), va_arg(*args, void*));
            return true;
        case L'c':
        case L'C':
            AppendCharacter(out, spec, args);
            return true;
        case L's':
        case L'S':
            AppendString(out, spec, args);
            return true;
        case L'n':
            // Writing through a caller's pointer is never wanted from a log format;
            // the argument is consumed and nothing is stored.
            (void)va_arg(*args, void*);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Appends literal runs and converted arguments in turn until the format ends or the limit is
// passed. A null format gives an empty string.
std::wstring FormatWV(const wchar_t* format, va_list args_in) {
    std::wstring out;
    if (!format) return out;
    va_list args;
    // Working on a copy leaves the caller's list unread. It also gives a real va_list object to
    // point to; a va_list parameter decays to a pointer on platforms where the type is an array.
    va_copy(args, args_in);
    const wchar_t* p = format;
    // One piece can carry the text past the limit, so the loop only stops adding more and the
    // final resize makes the exact cut.
    while (*p && out.size() <= kFormatLimit) {
        if (*p != L'%') {
            const wchar_t* start = p;
            while (*p && *p != L'%') ++p;
            out.append(start, static_cast<size_t>(p - start));
        } else if (p[1] == L'%') {
            out.push_back(L'%');
            p += 2;
        } else {
            // A conversion that is unfinished or unknown is copied as it stands.
            const wchar_t* spec_start = p;
            ConversionSpec spec;
            p = ParseConversion(p + 1, &args, &spec);
            // "%y" therefore prints as "%y" and a trailing "100%" as "100%". A "*" inside such a
            // conversion has still used its argument.
            if (!spec.conv || !AppendConversion(out, spec, &args)) {
                out.append(spec_start, static_cast<size_t>(p - spec_start));
            }
            if (!spec.conv) break;
        }
    }
    va_end(args);
    if (out.size() > kFormatLimit) out.resize(kFormatLimit);
    return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatWV(format, args);
    va_end(args);
    return out;
}

// FormatFixed(3.14159, 2) gives "3.14"; negative decimals count as no precision and give six
// digits.
std::wstring FormatFixed(double value, int decimals) { return FormatW(L"%.*f", decimals, value); }

std::wstring FormatInt(int value) { return FormatW(L"%d", value); }

// ---- hexadecimal ---------------------------------------------------------------

namespace {

// Writes the high half of each byte first: 0x5C gives digits 5 and 12, "5c". Reading through
// unsigned char keeps bytes from 0x80 up from becoming negative indexes.
std::string HexWith(const char* digits, const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string HexLower(const void* bytes, size_t count) { return HexWith("0123456789abcdef", bytes, count); }

std::string HexUpper(const void* bytes, size_t count) { return HexWith("0123456789ABCDEF", bytes, count); }

// ---- Base64 -------------------------------------------------------------------

namespace {
// Indexed by a six-bit value; the ranges in Base64Decode have to follow the same order.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Packs three bytes into 24 bits and writes them as four six-bit digits: "Man" is 0x4D616E, digits
// 19, 22, 5 and 46, so "TWFu".
std::string Base64Encode(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    const size_t n = bytes.size();
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{d[i]} << 16) | (uint32_t{d[i + 1]} << 8) | d[i + 2];
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    // One or two bytes remain at most. They are padded with zero bits and "=" fills the group: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (n - i == 1) {
        const uint32_t v = uint32_t{d[i]} << 16;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t{d[i]} << 16) | (uint32_t{d[i + 1]} << 8);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are ready. Line breaks and "="
// are skipped wherever they stand, so "TQ" decodes like "TQ=="; anything else outside the
// alphabet, a space included, fails the whole text. A null out just tests the text.
bool Base64Decode(const std::string& text, std::string* out) {
    std::string result;
    result.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '=') continue;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else {
            if (out) out->clear();
            return false;
        }
        // Old bits run off the top of the unsigned value without effect, since no more than 12
        // pending bits are ever needed.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            // Bits left over at the end are dropped: "TQ" carries 12, of which 8 form "M" and 4
            // are padding.
            bits -= 8;
            result.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (out) *out = std::move(result);
    return true;
}

// ---- text tests and edits -----------------------------------------------------

bool IsWhitespaceUnit(wchar_t c) {
    // Besides tab, line breaks and space this covers the no-break space (U+00A0) and the
    // ideographic space (U+3000) of Chinese text.
    return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ' || c == 0x00A0 || c == 0x3000;
}

// Narrows the range [b, e) from both ends; text made only of whitespace leaves it empty.
std::wstring TrimWhitespace(const std::wstring& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsWhitespaceUnit(text[b])) ++b;
    while (e > b && IsWhitespaceUnit(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool HasControlCharacter(const std::wstring& text) {
    for (wchar_t c : text) {
        // Tabs and line breaks count as control characters here; U+0080 to U+009F do not.
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Removes whitespace inside the text as well, unlike TrimWhitespace.
std::wstring RemoveWhitespace(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        if (!IsWhitespaceUnit(c)) out.push_back(c);
    }
    return out;
}

std::wstring AsciiLower(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        // Touches only A to Z, so the result does not depend on the locale and Chinese text stays
        // as it is.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    // The size test has to come first: with a longer suffix the unsigned subtraction would wrap
    // and compare would throw. An empty suffix matches.
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ContainsText(const std::wstring& text, const std::wstring& needle) {
    // An empty needle is never found here, whereas an empty entry in ContainsAny matches every
    // text.
    return !needle.empty() && text.find(needle) != std::wstring::npos;
}

bool ContainsAny(const std::wstring& text, const wchar_t* const* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Null entries are skipped; an empty string matches even an empty text.
        if (!list[i]) continue;
        if (!*list[i] || text.find(list[i]) != std::wstring::npos) return true;
    }
    return false;
}

bool ContainsAny(const std::wstring& text, const std::vector<const wchar_t*>& list) {
    return ContainsAny(text, list.data(), list.size());
}

bool ContainsAny(const std::wstring& text, const std::vector<std::wstring>& list) {
    for (const std::wstring& entry : list) {
        if (entry.empty() || text.find(entry) != std::wstring::npos) return true;
    }
    return false;
}

// Makes one pass from left to right and does not search inserted text again: replacing "aa" by "b"
// in "aaa" gives "ba".
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // An empty needle would be found at every position without moving forward, so the loop would
    // not end.
    if (from.empty()) return text;
    std::wstring out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::wstring::npos) break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::wstring::npos);
    return out;
}

// ---- paths and files ------------------------------------------------------------

namespace {

std::wstring ComputeExeDir() {
    const std::wstring exe = ExecutablePath();
    const size_t cut = exe.find_last_of(L"\\/");
    // Without a separator in the path, the current directory stands in.
    if (cut == std::wstring::npos) return L".";
    return exe.substr(0, cut);
}

// Also keeps the size within the 32-bit length that ReadFile takes.
constexpr unsigned long long kMaxReadBytes = 0x4000000;  // 64 MiB

}  // namespace

const std::wstring& GetExeDir() {
    // Computed on the first call, and only once even if several threads arrive together; the
    // returned reference stays usable afterwards.
    static const std::wstring dir = ComputeExeDir();
    return dir;
}

std::wstring PathJoin(const std::wstring& left, const std::wstring& right) {
    // Putting a backslash before right would turn a relative path into one from the drive's root.
    if (left.empty()) return right;
    const wchar_t last = left.back();
    if (last == L'\\' || last == L'/') return left + right;
    return left + L"\\" + right;
}

bool EnsureDirectory(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attr = GetFileAttributesW(path.c_str());
    // A file that already has this name gives false. Only the last level is created below, so the
    // parent has to exist.
    if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool FileExists(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Sets bytes and error before anything else, so neither pointer may be null. Only a file or path
// that was not found counts as missing; a sharing conflict, for example, is kFailed with its
// system code.
FileReadResult ReadWholeFile(const std::wstring& path, std::string* bytes, unsigned long* error) {
    bytes->clear();
    *error = 0;
    // Sharing only reads makes the open fail while another handle has write access, and keeps new
    // writers out during the read.
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        *error = GetLastError();
        return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND ? FileReadResult::kMissing
                                                                                : FileReadResult::kFailed;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.get(), &size)) {
        *error = GetLastError();
        return FileReadResult::kFailed;
    }
    // An empty file is a success with empty bytes.
    if (size.QuadPart <= 0) return FileReadResult::kOk;
    // Leaves *error at 0, because no system call failed.
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxReadBytes) return FileReadResult::kTooLarge;
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(f.get(), &data[0], static_cast<DWORD>(data.size()), &got, nullptr)) {
        *error = GetLastError();
        return FileReadResult::kFailed;
    }
    // ReadFile may deliver fewer bytes than asked for; the unread zeros are cut off.
    data.resize(got);
    // Drops a UTF-8 byte order mark, so parsers see the first real character.
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
        static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF) {
        data.erase(0, 3);
    }
    *bytes = std::move(data);
    return FileReadResult::kOk;
}

// An empty file and every kind of failure look the same here; ReadWholeFile tells them apart.
std::string ReadFileBytes(const std::wstring& path) {
    std::string data;
    unsigned long error = 0;
    ReadWholeFile(path, &data, &error);
    return data;
}

namespace {

bool WriteAllToHandle(HANDLE h, const std::string& bytes) {
    if (bytes.empty()) return true;
    // A larger size would lose its high bits in the cast to DWORD.
    if (bytes.size() > 0xFFFFFFFFull) return false;
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    // A short write counts as failure even though the call succeeded.
    return written == bytes.size();
}

}  // namespace

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file before the first byte is written, and share mode 0
    // keeps other handles out until this one is closed.
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return f && WriteAllToHandle(f.get(), bytes);
}

// ---- clocks -------------------------------------------------------------------------

double NowSeconds() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // FILETIME comes as two 32-bit halves, which the union joins into one 64-bit tick count.
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // 100 ns ticks between 1601-01-01 and 1970-01-01.
    const long long since_1970 = static_cast<long long>(v.QuadPart) - 116444736000000000LL;
    // The epoch is subtracted while the value is still an integer, so no digits are lost; 15000000
    // ticks then give 1.5 seconds.
    return static_cast<double>(since_1970) / 10000000.0;
}

// Local time with fixed-width, zero-padded fields, so stamps sort as text in order of time while
// the clock is not set back. The WORD fields are promoted to int, as "%d" expects.
std::wstring NowTimestamp() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FormatW(L"%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

std::wstring NowHourMinute() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FormatW(L"%02d:%02d", st.wHour, st.wMinute);
}

std::wstring TodayDate() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FormatW(L"%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
}

// ---- randomness -------------------------------------------------------------------------

std::mt19937& SharedRandomEngine() {
    // Each thread has its own engine, so drawing needs no lock; the returned reference should stay
    // on the calling thread.
    thread_local bool seeded = false;
    thread_local std::mt19937 engine;
    if (!seeded) {
        seeded = true;
        LARGE_INTEGER counter;
        LARGE_INTEGER freq;
        QueryPerformanceCounter(&counter);
        QueryPerformanceFrequency(&freq);
        unsigned long long ns = 0;
        if (freq.QuadPart > 0) {
            const unsigned long long c = static_cast<unsigned long long>(counter.QuadPart);
            const unsigned long long f = static_cast<unsigned long long>(freq.QuadPart);
            // Splitting into whole seconds and a rest avoids overflow, because counter times 10^9
            // can exceed 64 bits. At 10,000,000 ticks per second, 25,000,003 ticks give
            // 2,000,000,000 + 500,000,300 ns.
            ns = (c / f) * 1000000000ULL + (c % f) * 1000000000ULL / f;
        }
        engine.seed(static_cast<uint32_t>(ns & 0xFFFFFFFFu));
    }
    return engine;
}

double RandomUniform(double a, double b) {
    // Written as a negation so that a NaN bound also returns a.
    if (!(a < b)) return a;
    std::mt19937& g = SharedRandomEngine();
    // Two separate statements fix the order of the draws, which a single expression would leave
    // open.
    const uint64_t x = g();
    const uint64_t y = g();
    // The 32 bits of y sit above the top 21 bits of x, 53 in all, which is what a double can hold
    // exactly.
    const uint64_t bits53 = (y << 21) | (x >> 11);
    // Dividing by 2^53 gives u from 0 up to but not including 1; u = 0.5 between 2 and 6 gives 4.
    const double u = static_cast<double>(bits53) * (1.0 / 9007199254740992.0);
    return a + u * (b - a);
}

// Both ends are included. The high half of a 64-bit product maps a draw onto the range, and a few
// draws are rejected so that every result is equally likely.
int RandomInt(int a, int b) {
    if (a >= b) return a;
    std::mt19937& g = SharedRandomEngine();
    // Computed in 64 bits, because b - a can overflow an int.
    const int64_t span = static_cast<int64_t>(b) - static_cast<int64_t>(a) + 1;  // 2 .. 2^32
    // The full int range would become 0 in 32 bits and divide by zero below; here each draw
    // already maps to one result.
    if (span == (int64_t{1} << 32)) {
        return static_cast<int>(static_cast<int64_t>(a) + static_cast<int64_t>(g()));
    }
    const uint32_t n = static_cast<uint32_t>(span);
    // Unsigned wrap-around makes 0 - n equal 2^32 - n, which has the same remainder; for n = 6 the
    // threshold is 4.
    const uint32_t threshold = static_cast<uint32_t>(0u - n) % n;  // 2^32 mod n
    for (;;) {
        // For RandomInt(1, 6) a draw of 3,000,000,000 gives m = 18,000,000,000: the high half is
        // 4, the low half 820,130,816 passes the threshold, and the result is 5.
        const uint64_t m = static_cast<uint64_t>(g()) * n;
        if (static_cast<uint32_t>(m) >= threshold) {
            return static_cast<int>(static_cast<int64_t>(a) + static_cast<int64_t>(m >> 32));
        }
    }
}

void SleepMs(int milliseconds) {
    // A negative value cast to DWORD would be a very long sleep, and -1 an endless one.
    if (milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace lmj
