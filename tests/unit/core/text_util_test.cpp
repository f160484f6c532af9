/*
 * Checks the text, path, file, clock and random helpers, mostly with tables of inputs and exact
 * results. Many rows exist to hold a boundary in place: the longest formatted result, the largest
 * readable file, the ends of the int range, or input that is empty or malformed. File tests work
 * in their own TempDir and mostly write with the same helpers they read with, so a fault in either
 * shows up in both. Clock and random results cannot be predicted, so those tests check form, range
 * and spread instead.
 */
#include "core/text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "core_test_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;

TEST(Utf8Conversion, RoundTripsChineseAndSupplementaryCharacters) {
    const std::wstring text = L"鹿鸣集工作台 ok \U0001F600";
    const std::string bytes = WideToUtf8(text);
    // The last character is a surrogate pair in wide text and must become one four-byte sequence,
    // not two separate three-byte ones.
    EXPECT_EQ(bytes,
              "\xE9\xB9\xBF\xE9\xB8\xA3\xE9\x9B\x86\xE5\xB7\xA5\xE4\xBD\x9C\xE5\x8F\xB0 ok "
              "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide(bytes), text);
}

// Conversion never fails as a whole: each bad unit turns into U+FFFD and its neighbours survive. A
// lone surrogate is bad in wide text, and the byte FF can never occur in UTF-8.
TEST(Utf8Conversion, BadInputBecomesReplacementCharacter) {
    static const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"empty", L"", ""},
        {"lone high surrogate", std::wstring(1, wchar_t(0xD83D)) + L"a",
         "\xEF\xBF\xBD"
         "a"},
        {"lone low surrogate", std::wstring(1, wchar_t(0xDE00)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.name;
    // The literals are split because b is a hex digit and would otherwise be read as part of the
    // \x escape.
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// In a wide format %s and %c take wide arguments, while %hs, %hc and %S take narrow ones; mixing
// them up would read memory in the wrong unit size. The h modifier cuts to 16 bits, so 70000
// prints as 70000 - 65536 = 4464.
TEST(FormatW, ConversionsFollowWideStringSemantics) {
    static const struct {
        std::wstring got;
        std::wstring want;
    } cases[] = {
        {FormatW(L"%s", L"ab"), L"ab"},
        {FormatW(L"[%s][%s] ", L"2024-01-02 03:04:05", L"info"), L"[2024-01-02 03:04:05][info] "},
        {FormatW(L"%ls|%hs|%S", L"宽", "\xE7\xAA\x84", "n"), L"宽|窄|n"},
        {FormatW(L"%5s|%-5s|%.1s", L"ab", L"cd", L"xyz"), L"   ab|cd   |x"},
        {FormatW(L"%c%c%hc", L'中', L'A', 'b'), L"中Ab"},
        {FormatW(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
        {FormatW(L"%d|%5d|%-4d|%+d|%05d", -7, 42, 3, 9, -12), L"-7|   42|3   |+9|-0012"},
        {FormatW(L"%u %x %X %08x %o", 4000000000u, 255u, 255u, 255u, 8u), L"4000000000 ff FF 000000ff 10"},
        {FormatW(L"%lld|%I64d|%llu", -1234567890123LL, 9007199254740993LL, 18446744073709551615ULL),
         L"-1234567890123|9007199254740993|18446744073709551615"},
        {FormatW(L"%zu|%ld|%hd", static_cast<size_t>(5), 70000L, 70000), L"5|70000|4464"},
        {FormatW(L"%.2f|%.*f|%g|%e", 3.14159, 1, 2.26, 1e20, 1.5), L"3.14|2.3|1e+20|1.500000e+00"},
        {FormatW(L"%*d|%-*d|", 4, 1, 3, 2), L"   1|2  |"},
        {FormatW(L"100%% %02d:%02d", 7, 5), L"100% 07:05"},
        {FormatFixed(2.5, 1), L"2.5"},
        {FormatFixed(1.0 / 3.0, 3), L"0.333"},
        {FormatInt(INT_MIN), L"-2147483648"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The corners of the conversion parser: what is copied as it stands, which arguments are
// consumed, and how widths, precisions and length modifiers combine.
TEST(FormatW, SpecParserEdgeCases) {
    // Target for %n. The conversion must still take this pointer from the argument list, or the
    // following %d would print the pointer instead of 5.
    int ignored = 0;
    // Unknown or unfinished conversions are copied as written. A star argument can be negative: as
    // a precision it means none, so all of xyz appears, and as a width it means left-aligned, so
    // -4 gives q and three spaces. INT_MIN is the hard case, because its positive counterpart does
    // not fit an int. With huge widths the output limit decides: "%99999d" yields 4095 spaces and
    // the digit itself is cut off.
    static const struct {
        const char* name;
        std::wstring got;
        std::wstring want;
    } cases[] = {
        {"unknown conversion kept", FormatW(L"%y|%-5y|%5.2y|%5%", 1), L"%y|%-5y|%5.2y|%5%"},
        {"lone percent at the end", FormatW(L"abc%"), L"abc%"},
        {"unfinished spec at the end", FormatW(L"x%-08.3l"), L"x%-08.3l"},
        {"percent pairs", FormatW(L"%%%d%%", 5), L"%5%"},
        {"null format", FormatW(static_cast<const wchar_t*>(nullptr)), L""},
        {"%n consumes and stores nothing", FormatW(L"a%nb%d", &ignored, 5), L"ab5"},
        {"string precision and star widths", FormatW(L"%.0s|%.*s|%*s|%-*s|", L"abc", -1, L"xyz", -4, L"q", 2, L"r"),
         L"|xyz|q   |r |"},
        {"zero flag pads strings with spaces", FormatW(L"%05s", L"ab"), L"   ab"},
        {"narrow and wide by modifier", FormatW(L"%C|%lc|%wc|%lS|%hS", 'n', L'宽', L'字', L"宽", "s"), L"n|宽|字|宽|s"},
        {"narrow null string", FormatW(L"%hs", static_cast<const char*>(nullptr)), L"(null)"},
        {"padded characters", FormatW(L"%-3c|%3c", L'a', L'b'), L"a  |  b"},
        {"char and short widths", FormatW(L"%hhd|%hhu|%hu", 300, 300u, 70000u), L"44|44|4464"},
        {"size modifiers",
         FormatW(L"%I32d|%Id|%jd|%td|%qd", -5, static_cast<ptrdiff_t>(-6), static_cast<intmax_t>(7),
                 static_cast<ptrdiff_t>(8), 9LL),
         L"-5|-6|7|8|9"},
        {"flags and long double", FormatW(L"%Lf|%#x|%+.3e|% d", 1.5L, 255u, 12345.678, 42),
         L"1.500000|0xff|+1.235e+04| 42"},
        {"width beyond the limit", FormatW(L"%99999d", 1), std::wstring(4095, L' ')},
        {"precision beyond the limit", FormatW(L"%.99999d", 1), std::wstring(4095, L'0')},
        {"most negative star width", FormatW(L"%*d", INT_MIN, 7), L"7" + std::wstring(4094, L' ')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The limit is 4095 units, and longer results are shortened silently, without an error or a mark.
// Callers with long text have to join strings themselves.
TEST(FormatW, ResultIsCutToFirst4095Units) {
    static const struct {
        size_t length;
        size_t expected;
    } cases[] = {{4094, 4094}, {4095, 4095}, {4096, 4095}, {20000, 4095}};
    for (const auto& c : cases) {
        std::wstring text(c.length, L'x');
        // A different first character shows that the end is cut off and not the beginning.
        text[0] = L'A';
        const std::wstring got = FormatW(L"%s", text.c_str());
        ASSERT_EQ(got.size(), c.expected) << c.length;
        EXPECT_EQ(got, text.substr(0, c.expected));
    }
    // The cut also applies when literal text and arguments together pass the limit.
    const std::wstring half(3000, L'y');
    // The full result would have 3000 + 1 + 3000 = 6001 units. The dash at index 3000 survives,
    // followed by the first 1094 units of the second half.
    const std::wstring got = FormatW(L"%s-%s", half.c_str(), half.c_str());
    EXPECT_EQ(got.size(), 4095u);
    EXPECT_EQ(got[3000], L'-');
}

// The row 0F F0 shows the order of the nibbles. Bytes from 80 up are negative where char is
// signed, so they would expose a missing conversion to unsigned.
TEST(Hex, EachByteHighNibbleFirstInEitherCase) {
    static const struct {
        std::string bytes;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"", "", ""},
        {std::string(1, '\0'), "00", "00"},
        {"\x0F\xF0", "0ff0", "0FF0"},
        {"\xA5\x5A\xFF\x01", "a55aff01", "A55AFF01"},
        {"\xE4\xB8\xAD", "e4b8ad", "E4B8AD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexLower(c.bytes.data(), c.bytes.size()), c.lower);
        EXPECT_EQ(HexUpper(c.bytes.data(), c.bytes.size()), c.upper);
    }
}

// One leftover byte is padded with two equals signs and two bytes with one. The last row has bytes
// above 7F and needs the slash from the alphabet.
TEST(Base64, EncodesStandardVectors) {
    static const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xFF\xFE\xFD", "//79"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
        std::string back;
        ASSERT_TRUE(Base64Decode(c.out, &back)) << c.out;
        EXPECT_EQ(back, c.in);
    }
}

TEST(Base64, DecodeSkipsLineBreaksAndPaddingAndRejectsOtherBytes) {
    std::string out;
    // The padding is one sign short and the text contains a line break, yet it decodes; leftover
    // bits that do not fill a byte are dropped.
    EXPECT_TRUE(Base64Decode("Zm9v\r\nYg=", &out));
    EXPECT_EQ(out, "foob");
    // An equals sign is skipped wherever it stands and does not end the input.
    EXPECT_TRUE(Base64Decode("Zm=9v", &out));
    EXPECT_EQ(out, "foo");
    out = "x";
    // A space is refused although line breaks are not. On failure the output is emptied, so
    // neither the old "x" nor the part already decoded remains.
    EXPECT_FALSE(Base64Decode("Zm9v YQ", &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Base64Decode("Zm9v-", &out));
}

// The six are space, tab, carriage return, line feed, the no-break space U+00A0 and the
// ideographic space U+3000. Form feed and vertical tab do not belong to them, so they stay and
// also protect the spaces behind them from trimming, unlike with iswspace.
TEST(Whitespace, TrimAndRemoveUseExactlySixUnits) {
    static const struct {
        std::wstring in;
        std::wstring trimmed;
        std::wstring removed;
    } cases[] = {
        {L"\x3000\x00A0 a b\t\r\n", L"a b", L"ab"},
        {L"\f", L"\f", L"\f"},
        {L"\v x \v", L"\v x \v", L"\vx\v"},
        {L" \t\x3000 ", L"", L""},
        {L"", L"", L""},
        {L"中 文", L"中 文", L"中文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimWhitespace(c.in), c.trimmed);
        EXPECT_EQ(RemoveWhitespace(c.in), c.removed);
    }
    // Only A to Z change; Ä keeps its case.
    EXPECT_EQ(AsciiLower(L"AbZ-Ä中"), L"abz-Ä中");
}

// An empty part counts as a prefix and a suffix of everything but is never contained, which
// differs from std::wstring::find, where it is found at position 0. Matching is case-sensitive.
TEST(TextTests, PrefixSuffixAndSubstring) {
    static const struct {
        std::wstring text;
        std::wstring part;
        bool starts;
        bool ends;
        bool contains;
    } cases[] = {
        {L"abc", L"", true, true, false},          {L"", L"", true, true, false},
        {L"abc", L"ab", true, false, true},        {L"abc", L"bc", false, true, true},
        {L"abc", L"abcd", false, false, false},    {L"abc", L"B", false, false, false},
        {L"请问退款", L"退款", false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartsWith(c.text, c.part), c.starts) << c.text.size() << " " << c.part.size();
        EXPECT_EQ(EndsWith(c.text, c.part), c.ends);
        EXPECT_EQ(ContainsText(c.text, c.part), c.contains);
    }
}

TEST(TextTests, ContainsAnyTriesEntriesInOrder) {
    static const wchar_t* const kWords[] = {L"退款", L"发票"};
    EXPECT_TRUE(ContainsAny(L"我要开发票", kWords));
    EXPECT_FALSE(ContainsAny(L"你好", kWords));
    // An empty entry does match here, even in an empty text, whereas ContainsText says no to an
    // empty part. An empty word in a list therefore makes the whole test true.
    EXPECT_TRUE(ContainsAny(L"", {L"x", L""}));
    EXPECT_FALSE(ContainsAny(L"abc", std::vector<const wchar_t*>{}));
    EXPECT_TRUE(ContainsAny(L"abc", std::vector<std::wstring>{L"zz", L"bc"}));
    EXPECT_FALSE(ContainsAny(L"abc", std::vector<std::wstring>{}));
}

// After a match the search goes on behind the inserted text, otherwise replacing a with aa would
// never end. Matches are taken from the left without overlap: in aaa the first two become b and
// the last a remains. An empty search text changes nothing.
TEST(TextTests, ReplaceAllNeverSearchesItsOwnReplacement) {
    static const struct {
        std::wstring text, from, to, want;
    } cases[] = {
        {L"aaa", L"a", L"aa", L"aaaaaa"}, {L"aaaa", L"aa", L"b", L"bb"}, {L"aaa", L"aa", L"b", L"ba"},
        {L"a.b.c", L".", L"", L"abc"},    {L"abc", L"", L"x", L"abc"},   {L"abc", L"z", L"x", L"abc"},
        {L"亲亲", L"亲", L"您", L"您您"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.want);
}

TEST(TextTests, ControlCharacters) {
    EXPECT_FALSE(HasControlCharacter(L"ap_test-123 密钥"));
    EXPECT_TRUE(HasControlCharacter(L"key\r\nX-Evil: 1"));
    EXPECT_TRUE(HasControlCharacter(L"a\tb"));
    // The length is given explicitly so that the zero character is really part of the string.
    EXPECT_TRUE(HasControlCharacter(std::wstring(L"a\0b", 3)));
    EXPECT_TRUE(HasControlCharacter(L"a\x7f"));
}

// A backslash is added unless the left part is empty or already ends in either kind of slash. The
// right part is not examined: one with a leading backslash yields two in a row, and an empty one
// leaves the path ending in a backslash.
TEST(Paths, PathJoinLooksOnlyAtTheLeftPart) {
    static const struct {
        std::wstring left, right, want;
    } cases[] = {
        {L"", L"x.txt", L"x.txt"},
        {L"C:\\a", L"x.txt", L"C:\\a\\x.txt"},
        {L"C:\\a\\", L"x.txt", L"C:\\a\\x.txt"},
        {L"C:/a/", L"x.txt", L"C:/a/x.txt"},
        {L"C:\\a", L"\\x.txt", L"C:\\a\\\\x.txt"},
        {L"C:\\a", L"", L"C:\\a\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathJoin(c.left, c.right), c.want);
}

TEST(Paths, ExeDirIsTheFolderOfTheRunningProgram) {
    const std::wstring& dir = GetExeDir();
    ASSERT_FALSE(dir.empty());
    // The folder comes without a trailing slash, so a file name must be joined to it and not just
    // appended.
    EXPECT_NE(dir.back(), L'\\');
    EXPECT_NE(dir.back(), L'/');
    wchar_t module[1024] = {};
    GetModuleFileNameW(nullptr, module, 1024);
    EXPECT_TRUE(StartsWith(module, dir + L"\\"));
    // Every call returns the same object, so callers may keep the reference.
    EXPECT_EQ(&GetExeDir(), &dir);
}

// The parent must already exist. A folder that is already there counts as success, but a file of
// that name does not, and FileExists in turn is false for folders.
TEST(Files, EnsureDirectoryCreatesOneLevelOnly) {
    TempDir tmp;
    const std::wstring deep = tmp.File(L"missing\\child");
    EXPECT_FALSE(EnsureDirectory(deep));
    EXPECT_EQ(GetFileAttributesW(tmp.File(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(EnsureDirectory(tmp.File(L"one")));
    EXPECT_TRUE(EnsureDirectory(tmp.File(L"one")));
    ASSERT_TRUE(WriteFileBytes(tmp.File(L"file"), "x"));
    EXPECT_FALSE(EnsureDirectory(tmp.File(L"file")));
    EXPECT_TRUE(FileExists(tmp.File(L"file")));
    EXPECT_FALSE(FileExists(tmp.File(L"one")));
    EXPECT_FALSE(FileExists(tmp.File(L"nothing")));
}

TEST(Files, ReadFileBytesDropsByteOrderMarkAndRefusesOversizedFiles) {
    TempDir tmp;
    // The limit itself, 64 MiB, is still readable; one byte more is refused and looks like an
    // empty file to ReadFileBytes.
    const size_t kLimit = 64u * 1024u * 1024u;
    static const struct {
        const char* name;
        std::string content;
        std::string want;
    } cases[] = {
        {"bom only", "\xEF\xBB\xBF", ""},
        {"bom and text", "\xEF\xBB\xBF{}\r\n", "{}\r\n"},
        {"bom in the middle stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"empty", "", ""},
        {"binary", std::string("\0\x01\xFF", 3), std::string("\0\x01\xFF", 3)},
    };
    for (const auto& c : cases) {
        // Each row reuses the same file, so a leftover from a longer row before it would also be
        // noticed.
        const std::wstring path = tmp.File(L"f.bin");
        ASSERT_TRUE(WriteFileBytes(path, c.content)) << c.name;
        EXPECT_EQ(ReadFileBytes(path), c.want) << c.name;
    }
    std::string big(kLimit, 'z');
    ASSERT_TRUE(WriteFileBytes(tmp.File(L"limit.bin"), big));
    EXPECT_EQ(ReadFileBytes(tmp.File(L"limit.bin")).size(), kLimit);
    big.push_back('z');
    ASSERT_TRUE(WriteFileBytes(tmp.File(L"over.bin"), big));
    EXPECT_EQ(ReadFileBytes(tmp.File(L"over.bin")), "");
    EXPECT_EQ(ReadFileBytes(tmp.File(L"missing.bin")), "");

    // The detailed read tells these apart from an empty file.
    std::string bytes = "stale";
    unsigned long error = 0;
    EXPECT_EQ(ReadWholeFile(tmp.File(L"over.bin"), &bytes, &error), FileReadResult::kTooLarge);
    EXPECT_EQ(ReadWholeFile(tmp.File(L"missing.bin"), &bytes, &error), FileReadResult::kMissing);
    ASSERT_TRUE(WriteFileBytes(tmp.File(L"held.bin"), "x"));
    // Share mode 0 locks out every other open while this handle exists. The file is present but
    // cannot be read, which must be reported as a failure and not as missing.
    HANDLE held = CreateFileW(tmp.File(L"held.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadWholeFile(tmp.File(L"held.bin"), &bytes, &error), FileReadResult::kFailed);
    EXPECT_EQ(error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    // Nothing of "stale" may remain after failed reads, so a caller that ignores the result does
    // not work with old data.
    EXPECT_EQ(bytes, "");
    CloseHandle(held);
    EXPECT_EQ(ReadWholeFile(tmp.File(L"held.bin"), &bytes, &error), FileReadResult::kOk);
    EXPECT_EQ(bytes, "x");
}

TEST(Files, WriteFileBytesTruncatesAndReportsFailure) {
    TempDir tmp;
    const std::wstring path = tmp.File(L"a.txt");
    ASSERT_TRUE(WriteFileBytes(path, "longer content"));
    // Without truncation the file would now read "shortr content".
    ASSERT_TRUE(WriteFileBytes(path, "short"));
    EXPECT_EQ(ReadFileBytes(path), "short");
    ASSERT_TRUE(WriteFileBytes(path, ""));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFileBytes(path), "");
    // Missing parent folders are not created; the write fails and says so.
    EXPECT_FALSE(WriteFileBytes(tmp.File(L"no\\such\\dir.txt"), "x"));
}

TEST(Clock, WallClockAndLocalTimeStrings) {
    const double now = NowSeconds();
    // time() drops the fraction of the second and is called slightly later, so an exact match
    // cannot be expected.
    EXPECT_NEAR(now, static_cast<double>(time(nullptr)), 2.0);
    const std::wstring stamp = NowTimestamp();
    // Must stop the test on a wrong length, because the loop uses the same index for the pattern.
    ASSERT_EQ(stamp.size(), 19u);
    static const wchar_t kPattern[] = L"dddd-dd-dd dd:dd:dd";
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (kPattern[i] == L'd') {
            EXPECT_TRUE(stamp[i] >= L'0' && stamp[i] <= L'9') << i;
        } else {
            EXPECT_EQ(stamp[i], kPattern[i]) << i;
        }
    }
    EXPECT_EQ(TodayDate().size(), 10u);
    EXPECT_EQ(NowHourMinute().size(), 5u);
    EXPECT_EQ(NowHourMinute()[2], L':');
}

TEST(Random, BoundsAndDegenerateRanges) {
    // A reversed range is not swapped or refused: the first argument comes back unchanged.
    static const struct { int a, b, want; } cases[] = {{5, 5, 5}, {9, 3, 9}, {INT_MAX, INT_MIN, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(RandomInt(c.a, c.b), c.want);
    EXPECT_EQ(RandomUniform(2.5, 2.5), 2.5);
    EXPECT_EQ(RandomUniform(3.0, 1.0), 3.0);

    std::set<int> seen;
    // With 2000 draws from seven values, missing one by chance is practically impossible, so the
    // count of 7 also proves that both ends, -3 and 3, can occur.
    for (int i = 0; i < 2000; ++i) {
        const int v = RandomInt(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
        const double u = RandomUniform(-1.0, 1.0);
        ASSERT_GE(u, -1.0);
        // Unlike RandomInt, the upper end is excluded here.
        ASSERT_LT(u, 1.0);
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(Random, FullIntRangeDoesNotOverflow) {
    bool negative = false;
    bool positive = false;
    for (int i = 0; i < 200; ++i) {
        // The distance between the two ends is 2^32 - 1, which does not fit an int, so computing
        // it in int would overflow. In 200 draws both signs are practically certain to appear.
        const int v = RandomInt(INT_MIN, INT_MAX);
        negative |= v < 0;
        positive |= v > 0;
        // Two-value ranges at each end of int catch an offset that wraps around to the other side.
        const int w = RandomInt(INT_MIN, INT_MIN + 1);
        ASSERT_TRUE(w == INT_MIN || w == INT_MIN + 1);
        const int x = RandomInt(INT_MAX - 1, INT_MAX);
        ASSERT_TRUE(x == INT_MAX - 1 || x == INT_MAX);
    }
    EXPECT_TRUE(negative);
    EXPECT_TRUE(positive);
}

// A std::mt19937 must not be used by several threads at once without a lock; separate engines make
// one unnecessary.
TEST(Random, EachThreadHasItsOwnGenerator) {
    std::mt19937* mine = &SharedRandomEngine();
    std::mt19937* other = nullptr;
    std::thread t([&] { other = &SharedRandomEngine(); });
    // Joining first guarantees that the other pointer has been written. Its engine may be gone by
    // then, so the pointer is only compared and never followed.
    t.join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, &SharedRandomEngine());
}

}  // namespace
}  // namespace lmj
