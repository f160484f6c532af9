/*
 * Feeds JSON text and hand-built values through JsonValue and compares the results with exact
 * expectations. Parsing is checked through the error text with its byte offset or through the
 * compact dump, which shows member order as well as content. The conversion tests pass a default
 * that stands out from the real result, so a fallback is recognisable. The tests are independent
 * of each other; the merge cost test also reads a running counter of key comparisons, so it works
 * with the difference between two readings.
 */
#include "core/json_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace lmj {
namespace {

// Parses text that must fail and returns the message. A failed parse has to yield null rather than
// the part read so far, and the "unset" start value shows up if Parse never writes the error.
std::string ParseError(const std::string& text) {
    std::string error = "unset";
    const JsonValue v = JsonValue::Parse(text, &error);
    EXPECT_TRUE(v.IsNull()) << text;
    return error;
}

// The offset is where the parser stood when it gave up, which is not always where the bad token
// begins. "tru" is reported at its start, 0, but a number is first consumed and then converted: in
// "[1e400]" the digits fill offsets 1 to 5 and the error says 6. Likewise a control character or
// an unknown escape letter is reported one past itself.
TEST(JsonParse, ErrorMessagesAndOffsets) {
    // In "[0x10]" the number ends after the 0, so the complaint is about the x at offset 2 and
    // asks for a comma or bracket. Comments are accepted only in the "//" form, and one that runs
    // to the end of the text counts as no value at all.
    static const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "unexpected end @0"},
        {"  \r\n", "unexpected end @4"},
        {"// only a comment", "unexpected end @17"},
        {"[1,", "unexpected end @3"},
        {"{\"a\":", "unexpected end @5"},
        {"x", "unexpected token @0"},
        {"tru", "unexpected token @0"},
        {"[1,]", "unexpected token @3"},
        {"-", "unexpected token @1"},
        {"+x", "unexpected token @1"},
        {"/* c */ 1", "unexpected token @0"},
        {"[/1]", "unexpected token @1"},
        {".", "bad number @1"},
        {"--5", "bad number @3"},
        {"[1e400]", "bad number @6"},
        {"e5", "bad number @2"},
        {"{1:2}", "expect string @1"},
        {"{/* c */}", "expect string @1"},
        {"{\"a\":1,}", "expect string @7"},
        {"{\"a\":1,", "expect string @7"},
        {"{\"a\" 1}", "expect ':' @5"},
        {"{\"a\"", "expect ':' @4"},
        {"[1 2]", "expect ',' or ']' @3"},
        {"[1", "expect ',' or ']' @2"},
        {"[0x10]", "expect ',' or ']' @2"},
        {"{\"a\":1 \"b\":2}", "expect ',' or '}' @7"},
        {"{\"a\":1", "expect ',' or '}' @6"},
        {"\"a\x01z\"", "control char in string @3"},
        {"\"tab\there\"", "control char in string @5"},
        {"\"a\\", "bad escape @3"},
        {"\"\\x\"", "unknown escape @3"},
        {"\"\\U0041\"", "unknown escape @3"},
        {"\"\\u12\"", "bad \\u @3"},
        {"\"\\u12G4\"", "bad \\u @3"},
        {"\"\\u", "bad \\u @3"},
        {"\"abc", "unterminated string @4"},
        {"[\"abc", "unterminated string @5"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
}

TEST(JsonParse, NestingStopsAtTwoHundredLevels) {
    // Two hundred brackets are the deepest accepted input, and only because the innermost array is
    // empty.
    const std::string empty200 = std::string(200, '[') + std::string(200, ']');
    std::string error = "unset";
    const JsonValue v = JsonValue::Parse(empty200, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(v.IsArray());

    // A plain value counts as a level too: the 1 inside 200 arrays would be level 201, so it fails
    // at its own offset, 200.
    EXPECT_EQ(ParseError(std::string(200, '[') + "1" + std::string(200, ']')), "nesting too deep @200");
    EXPECT_EQ(ParseError(std::string(201, '[') + std::string(201, ']')), "nesting too deep @200");
    // Deeply nested input never exhausts the stack.
    EXPECT_EQ(ParseError(std::string(100000, '[')), "nesting too deep @200");
}

// Records how lenient the parser is. It stops after the first complete value and ignores what
// follows, so "truex" is true and a top-level "0x10" is 0, although the same digits inside an
// array are an error. A run of number characters is taken as a whole but only its valid beginning
// counts: "[1.2.3]" gives 1.2 and "[5-3]" gives 5.
TEST(JsonParse, AcceptedFormsAndTheirCompactDump) {
    static const struct {
        std::string text;
        std::string dump;
    } cases[] = {
        {"  {\"a\":1} trailing text", "{\"a\":1}"},
        {"{// note\n\"a\" : // more\n 1}", "{\"a\":1}"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        {"truex", "true"},
        {"nullify", "null"},
        {"[1.2.3]", "[1.2]"},
        {"[5-3]", "[5]"},
        {"[1e5e5]", "[100000]"},
        {"+1", "1"},
        {"0012", "12"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1E2", "100"},
        {"-0", "0"},
        {"0x10", "0"},
        {"\"\\/\\\"\\\\\\b\\f\\n\\r\\t\"", "\"/\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"\\u00e9\\u4E2D\"", "\"\xC3\xA9\xE4\xB8\xAD\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ ]", "[]"},
        {"[[],{},\"\",0]", "[[],{},\"\",0]"},
    };
    for (const auto& c : cases) {
        std::string error = "unset";
        const JsonValue v = JsonValue::Parse(c.text, &error);
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(v.Dump(), c.dump) << c.text;
    }
    // Underflow is refused just like overflow instead of becoming 0. The offset is the end of the
    // six-character number.
    EXPECT_EQ(ParseError("1e-400"), "bad number @6");
}

// "m<from>":<from>, ... "m<to-1>":<to-1>, joined by commas.
std::string NumberedMembers(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) {
        // The comma goes before each member except the first, so the text has no comma at either
        // end and callers add their own when joining ranges. NumberedMembers(0, 2) gives
        // "m0":0,"m1":1.
        if (i > from) out += ",";
        out += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return out;
}

// A repeated key overwrites the value in the slot of its first appearance, and the old value is
// dropped, not merged: x first holds an object, then 4, and ends as 4. The dump reveals both the
// slot and the value, so an index pointing at the wrong member would show up here.
TEST(JsonParse, DuplicateKeysKeepTheFirstPositionAndTheLastValue) {
    // Objects below and above the size where the parser starts indexing keys behave alike.
    const std::string m20 = NumberedMembers(0, 20);
    const std::string m40 = NumberedMembers(0, 40);
    // The expected form of m40 followed by a second m30: the new value sits between m29 and m31,
    // not at the end.
    const std::string m40_without_30 = NumberedMembers(0, 30) + ",\"m30\":\"last\"," + NumberedMembers(31, 40);
    const struct {
        std::string text;
        std::string dump;
    } cases[] = {
        {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        {"{\"a\":1,\"a\":2,\"b\":0,\"a\":3}", "{\"a\":3,\"b\":0}"},
        {"{\"A\":1,\"a\":2}", "{\"A\":1,\"a\":2}"},  // keys compare byte for byte
        {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},    // an escaped key is the same key
        {"{\"a\\u0000b\":1,\"a\":2,\"a\\u0000b\":3}", "{\"a\\u0000b\":3,\"a\":2}"},
        {"{\"x\":{\"a\":1},\"a\":{\"a\":2,\"a\":3},\"x\":4}", "{\"x\":4,\"a\":{\"a\":3}}"},
        // The 16th member is the first one looked up through the index.
        {"{" + NumberedMembers(0, 15) + ",\"m0\":\"x\"}", "{\"m0\":\"x\"," + NumberedMembers(1, 15) + "}"},
        {"{" + NumberedMembers(0, 16) + ",\"m0\":\"x\",\"m15\":\"y\"}",
         "{\"m0\":\"x\"," + NumberedMembers(1, 15) + ",\"m15\":\"y\"}"},
        {"{" + m20 + ",\"m3\":{},\"m19\":[]," + NumberedMembers(20, 22) + ",\"m3\":null}",
         "{" + NumberedMembers(0, 3) + ",\"m3\":null," + NumberedMembers(4, 19) + ",\"m19\":[]," +
             NumberedMembers(20, 22) + "}"},
        {"{" + m40 + ",\"m30\":\"last\"}", "{" + m40_without_30 + "}"},
        {"{" + m40 + "," + m40 + "}", "{" + m40 + "}"},
    };
    for (const auto& c : cases) {
        std::string error = "unset";
        const JsonValue v = JsonValue::Parse(c.text, &error);
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(v.Dump(), c.dump) << c.text;
    }
    // A duplicate whose new value is broken fails the parse like any other member.
    EXPECT_EQ(ParseError("{" + m20 + ",\"m5\":tru}"), "unexpected token @" + std::to_string(m20.size() + 7));
}

TEST(JsonParse, UnicodeEscapesAndSurrogates) {
    static const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83dx\"",
         "\xEF\xBF\xBD"
         "x"},
        {"\"\\ud83d\\u0041\"",
         "\xEF\xBF\xBD"
         "A"},
        {"\"\\ud83d\\n\"", "\xEF\xBF\xBD\n"},
        {"\"\\ude00\"", "\xEF\xBF\xBD"},
        {"\"\\u0000z\"", std::string("\0z", 2)},
        {"\"\\u007f\\u0080\\u07ff\\u0800\\uffff\"", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\"\xE4\xB8\xAD\xFF\"", "\xE4\xB8\xAD\xFF"},  // bytes are copied, not validated
    };
    for (const auto& c : cases) {
        const JsonValue v = JsonValue::Parse(c.text);
        // Stops here on a failed parse, since str only has meaning for a string value.
        ASSERT_TRUE(v.IsString()) << c.text;
        EXPECT_EQ(v.str, c.bytes) << c.text;
    }
}

// Fractions are written with 17 significant digits, enough to read back the identical double,
// which is why 0.1 becomes 0.10000000000000001. Whole numbers such as 1e15 come out as plain
// digits, while 1e20 keeps an exponent. Negative zero loses its sign, and NaN and the infinities
// become null because JSON has no notation for them.
TEST(JsonDump, NumberForms) {
    static const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {0.1, "0.10000000000000001"},
        {0.4, "0.40000000000000002"},
        {0.30, "0.29999999999999999"},
        {-0.0, "0"},
        {-12.0, "-12"},
        {1e20, "1e+20"},
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {1234567.5, "1234567.5"},
        {-2.5e-7, "-2.4999999999999999e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonValue(c.value).Dump(), c.text) << c.text;
}

TEST(JsonDump, StringEscapesAndPrettyLayout) {
    // The explicit length 13 covers the characters from q to \x7f. The zero byte is appended as a
    // string of its own, and the dump must escape it rather than end there.
    const std::string raw = std::string("q\"b\\\b\f\n\r\t\x01\x1f/\x7f", 13) + "\xE4\xB8\xAD" + std::string(1, '\0');
    EXPECT_EQ(JsonValue(raw).Dump(), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xE4\xB8\xAD\\u0000\"");

    JsonValue obj = JsonValue::MakeObject();
    obj.Set("a", JsonValue::MakeArray());
    // The argument is the number of spaces per level. Empty arrays and objects stay on one line
    // even in this layout.
    EXPECT_EQ(obj.Dump(2), "{\n  \"a\": []\n}");

    JsonValue nested = JsonValue::Parse("{\"k\":[1,{\"x\":true}],\"e\":{}}");
    EXPECT_EQ(nested.Dump(2), "{\n  \"k\": [\n    1,\n    {\n      \"x\": true\n    }\n  ],\n  \"e\": {}\n}");
    EXPECT_EQ(nested.Dump(0), "{\"k\":[1,{\"x\":true}],\"e\":{}}");
    // A negative indent means compact, the same as 0.
    EXPECT_EQ(nested.Dump(-3), nested.Dump(0));
}

TEST(JsonDump, RoundTripKeepsOrderAndBytes) {
    // This text is already in the exact form Dump writes, with no spaces and with -1.5, which a
    // double holds exactly. That is what allows a byte-for-byte comparison with the source.
    const std::string text =
        "{\"z\":1,\"a\":[\"\\u0000\",\"\xE4\xB8\xAD\",null,false],\"m\":{\"b\":-1.5,\"a\":\"\\\"\"}}";
    const JsonValue v = JsonValue::Parse(text);
    EXPECT_EQ(v.Dump(), text);
    EXPECT_EQ(JsonValue::Parse(v.Dump(2)).Dump(), text);
}

// The default is used only for null and containers here. Strings are matched exactly: "true" and
// "1" are true, and other text such as "yes" or "TRUE" is false even when the default is true. NaN
// counts as true because it is not equal to zero. Wherever a real conversion is expected, def is
// the opposite of want, so returning the default would fail.
TEST(JsonConvert, AsBool) {
    static const struct {
        JsonValue value;
        bool def;
        bool want;
    } cases[] = {
        {JsonValue(), true, true},        {JsonValue::MakeArray(), true, true}, {JsonValue(false), true, false},
        {JsonValue(2.0), false, true},    {JsonValue(0.0), true, false},        {JsonValue(std::nan("")), false, true},
        {JsonValue("true"), false, true}, {JsonValue("1"), false, true},        {JsonValue("yes"), true, false},
        {JsonValue("TRUE"), true, false}, {JsonValue(""), true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.AsBool(c.def), c.want) << c.value.Dump();
}

// Numbers and strings treat overflow differently. A number out of range, or NaN, gives INT_MIN,
// while a string out of range gives the default, 77. The range applies after cutting off the
// fraction: 2147483647.9 is still INT_MAX, but 2147483648.0 is too large. The explicit check
// matters because casting an out-of-range double to int is undefined in C++. Strings are read up
// to the first character that does not fit, so "3.9" gives 3.
TEST(JsonConvert, AsIntChecksRangesExplicitly) {
    static const struct {
        JsonValue value;
        int want;
    } cases[] = {
        {JsonValue(), 77},
        {JsonValue::MakeObject(), 77},
        {JsonValue(true), 1},
        {JsonValue(2.9), 2},
        {JsonValue(-2.9), -2},
        {JsonValue(2147483647.0), INT_MAX},
        {JsonValue(2147483647.9), INT_MAX},
        {JsonValue(-2147483648.9), INT_MIN},
        {JsonValue(2147483648.0), INT_MIN},
        {JsonValue(3e9), INT_MIN},
        {JsonValue(-1e300), INT_MIN},
        {JsonValue(std::nan("")), INT_MIN},
        {JsonValue(std::numeric_limits<double>::infinity()), INT_MIN},
        {JsonValue("42abc"), 42},
        {JsonValue("  -7"), -7},
        {JsonValue("+5"), 5},
        {JsonValue("\t\v12"), 12},
        {JsonValue("abc"), 77},
        {JsonValue(""), 77},
        {JsonValue("-"), 77},
        {JsonValue("2147483647"), INT_MAX},
        {JsonValue("-2147483648"), INT_MIN},
        {JsonValue("2147483648"), 77},
        {JsonValue("99999999999999999999"), 77},
        {JsonValue("3.9"), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.AsInt(77), c.want) << c.value.Dump();
}

// A string is read as far as it forms a decimal number: "2.5x" is 2.5 and "0x10" stops at the x
// and gives 0. A plain strtod would read the latter as 16 and would also accept "inf" and "nan",
// which must give the default here. Overflow gives the default as well.
TEST(JsonConvert, AsDoubleReadsOnlyDecimalNumbers) {
    static const struct {
        JsonValue value;
        double want;
    } cases[] = {
        {JsonValue(), -1.0},
        {JsonValue(false), 0.0},
        {JsonValue(2.5), 2.5},
        {JsonValue("2.5x"), 2.5},
        {JsonValue(" 3"), 3.0},
        {JsonValue("-1e2"), -100.0},
        {JsonValue("x"), -1.0},
        {JsonValue("1e999"), -1.0},
        {JsonValue("0x10"), 0.0},
        {JsonValue("inf"), -1.0},
        {JsonValue("nan"), -1.0},
        {JsonValue(std::string("5\0"
                               "9",
                               3)),
         5.0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.AsDouble(-1.0), c.want) << c.value.Dump();
}

// Whole numbers that fit a signed 64-bit integer are written in full; everything else gets six
// significant digits. So -2^63 is exact, while 2^63, one past the top, becomes 9.22337e+18. Unlike
// Dump this loses digits: 1234567.5 turns into 1.23457e+06. The value ending in 993 is 2^53 + 1,
// which a double cannot hold, so it is already 992 before the conversion.
TEST(JsonConvert, AsStringAndAsWString) {
    static const struct {
        JsonValue value;
        std::string want;
    } cases[] = {
        {JsonValue(), "dflt"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(0.5), "0.5"},
        {JsonValue(3.0), "3"},
        {JsonValue(-0.0), "0"},
        {JsonValue(1e20), "1e+20"},
        {JsonValue(1234567.5), "1.23457e+06"},
        {JsonValue(9007199254740993.0), "9007199254740992"},
        {JsonValue(-9223372036854775808.0), "-9223372036854775808"},
        {JsonValue(9223372036854775808.0), "9.22337e+18"},
        {JsonValue("\xE4\xB8\xAD"), "\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.AsString("dflt"), c.want) << c.want;
    EXPECT_EQ(JsonValue(7.0).AsWString(L"d"), L"7");
    EXPECT_EQ(JsonValue(L"中文").AsWString(L"d"), L"中文");
    EXPECT_EQ(JsonValue::MakeArray().AsWString(L"d"), L"d");
    EXPECT_EQ(JsonValue(true).AsWString(L"d"), L"true");
}

TEST(JsonValueAccess, LookupsNeverFail) {
    const JsonValue arr = JsonValue::Parse("[1,{\"a\":null}]");
    EXPECT_TRUE(arr.Get("a").IsNull());
    // A failed lookup returns a reference to one shared null value, so the caller never receives a
    // dangling or temporary object.
    EXPECT_EQ(&arr.Get("a"), &JsonValue::Null());
    EXPECT_TRUE(arr.At(5).IsNull());
    // Has asks whether the key is present, so a member that holds null still counts.
    EXPECT_TRUE(arr.At(1).Has("a"));
    EXPECT_FALSE(arr.At(1).Has("b"));
    EXPECT_TRUE(arr.At(1).At(0).IsNull());
    // Each step after "a" runs on null and yields null again, until AsInt falls back to its
    // default 9. This is what lets callers chain lookups without checking every level.
    EXPECT_EQ(arr.At(1).Get("a").Get("b").At(3).AsInt(9), 9);
    EXPECT_EQ(arr.Size(), 2u);
    // Size counts elements or members, not the characters of a string.
    EXPECT_EQ(JsonValue("abc").Size(), 0u);
    EXPECT_TRUE(JsonValue("abc").Keys().empty());
}

TEST(JsonValueAccess, ConstructorsPickTheRightType) {
    EXPECT_TRUE(JsonValue("abc").IsString());  // not converted to bool
    EXPECT_TRUE(JsonValue(L"中").IsString());
    EXPECT_EQ(JsonValue(L"中").str, "\xE4\xB8\xAD");
    EXPECT_TRUE(JsonValue(5).IsNumber());
    EXPECT_TRUE(JsonValue(5LL).IsNumber());
    // The value is above INT_MAX, so a detour through a 32-bit int would turn it negative.
    EXPECT_EQ(JsonValue(static_cast<unsigned long>(4000000000u)).number, 4e9);
    EXPECT_EQ(JsonValue(static_cast<size_t>(7)).number, 7.0);
    EXPECT_TRUE(JsonValue(true).IsBool());
    EXPECT_EQ(JsonValue(std::string("a\0b", 3)).str.size(), 3u);
}

TEST(JsonValueChange, SetAndPushConvertTheValue) {
    JsonValue v("text");
    // Set on something that is not an object first turns it into an empty object, so the text is
    // lost without an error. Push does the same with arrays further down.
    v.Set("k", JsonValue(1));
    EXPECT_EQ(v.Dump(), "{\"k\":1}");
    v.Set("j", JsonValue(2));
    v.Set("k", JsonValue(3));
    // Setting k again changes its value but not its place before j.
    EXPECT_EQ(v.Keys(), (std::vector<std::string>{"k", "j"}));
    EXPECT_EQ(v.Dump(), "{\"k\":3,\"j\":2}");
    v.Push(JsonValue("x"));
    EXPECT_EQ(v.Dump(), "[\"x\"]");

    // A value may be set from a part of itself.
    JsonValue w = JsonValue::Parse("{\"a\":{\"b\":[1,2]}}");
    // Get returns a reference into w itself, and adding a member may move the storage it points
    // to. The value has to be secured before w changes.
    w.Set("c", w.Get("a"));
    // Here the argument is the very object that Push turns into an array; the result must still
    // contain its former content.
    w.Push(w);
    EXPECT_EQ(w.Dump(), "[{\"a\":{\"b\":[1,2]},\"c\":{\"b\":[1,2]}}]");
    // The source is a part of the array that this assignment replaces.
    w = w.At(0);
    EXPECT_EQ(w.Dump(), "{\"a\":{\"b\":[1,2]},\"c\":{\"b\":[1,2]}}");
    w = JsonValue(w.Get("a"));
    EXPECT_EQ(w.Dump(), "{\"b\":[1,2]}");
}

// Only when both sides are objects are they merged member by member. Any other pairing lets the
// second side win completely: an empty array replaces [1,2,3], and null overwrites a section
// instead of being skipped or removing the key.
TEST(JsonValueChange, MergeFromIsDeepForObjectsOnly) {
    static const struct {
        const char* base;
        const char* other;
        const char* want;
    } cases[] = {
        {"{\"a\":{\"x\":1,\"y\":2},\"b\":3}", "{\"a\":{\"y\":5,\"z\":6},\"c\":7}",
         "{\"a\":{\"x\":1,\"y\":5,\"z\":6},\"b\":3,\"c\":7}"},
        {"{\"l\":[1,2,3]}", "{\"l\":[]}", "{\"l\":[]}"},
        {"{\"a\":{\"x\":1}}", "{\"a\":null}", "{\"a\":null}"},
        {"{\"a\":5}", "{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1}}"},
        {"[1]", "{\"a\":1}", "{\"a\":1}"},
        {"{\"a\":1}", "[2]", "[2]"},
        {"{\"a\":1}", "\"s\"", "\"s\""},
    };
    for (const auto& c : cases) {
        JsonValue base = JsonValue::Parse(c.base);
        base.MergeFrom(JsonValue::Parse(c.other));
        EXPECT_EQ(base.Dump(), c.want) << c.base << " + " << c.other;
    }
    JsonValue self = JsonValue::Parse("{\"a\":{\"b\":1}}");
    self.MergeFrom(self);
    EXPECT_EQ(self.Dump(), "{\"a\":{\"b\":1}}");
    // The source lives inside the target, and adding "b" to the target must not disturb it while
    // it is being read.
    self.MergeFrom(self.Get("a"));
    EXPECT_EQ(self.Dump(), "{\"a\":{\"b\":1},\"b\":1}");
}

// A settings file may hold tens of thousands of keys: the merge finds each member through an
// index instead of comparing its key with every member already there.
TEST(JsonValueChange, MergeComparesKeysInLinearNumber) {
    const int n = 4000;
    JsonValue base = JsonValue::MakeObject();
    JsonValue other = JsonValue::MakeObject();
    for (int i = 0; i < n; ++i) {
        JsonValue section = JsonValue::MakeObject();
        section.Set("kept", JsonValue(i));
        // Each base value is an object, so the merge meets both cases: even keys are merged into
        // it, and odd keys replace it with a number.
        base.Set("k" + std::to_string(i), section);
    }
    // Every existing key again from the back, half as sections and half as plain values, then
    // as many new keys.
    for (int i = n - 1; i >= 0; --i) {
        JsonValue value = JsonValue(-i);
        if (i % 2 == 0) {
            value = JsonValue::MakeObject();
            value.Set("added", JsonValue(i));
        }
        other.Set("k" + std::to_string(i), value);
    }
    for (int i = 0; i < n; ++i) other.Set("new" + std::to_string(i), JsonValue(i));

    // Read only now, so that the comparisons made while building the two objects are not counted.
    const unsigned long long before = JsonKeyComparisonsForTesting();
    base.MergeFrom(other);
    const unsigned long long compared = JsonKeyComparisonsForTesting() - before;
    // The bound allows 160,000 comparisons for n = 4000; scanning all members for each key would
    // need about 32 million.
    EXPECT_LT(compared, 40ull * n) << "quadratic would be about " << 2ull * n * n;

    ASSERT_EQ(base.Size(), static_cast<size_t>(2 * n));
    // The other object lists the keys in reverse, yet the base order must survive: k0 stays first,
    // k3999 is at index 3999, and the new keys follow from index 4000 on.
    EXPECT_EQ(base.members[0].key, "k0");
    EXPECT_EQ(base.Get("k0").Dump(), "{\"kept\":0,\"added\":0}");
    EXPECT_EQ(base.Get("k1").Dump(), "-1");
    EXPECT_EQ(base.members[n - 1].key, "k" + std::to_string(n - 1));
    EXPECT_EQ(base.members[n].key, "new0");
    EXPECT_EQ(base.members[2 * n - 1].key, "new" + std::to_string(n - 1));
}

}  // namespace
}  // namespace lmj
