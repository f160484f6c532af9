/*
 * Holds a JSON tree in memory, reads it from UTF-8 text and writes it back. A value carries a type
 * tag beside one field per kind of content, and the tag decides which field counts. Objects are
 * vectors of members in insertion order, so text that is parsed, merged and dumped keeps its key
 * order. Parse runs a recursive-descent parser that fills values in place, and Dump walks the tree
 * recursively into one string. Reads of a missing key or index yield a shared null, and the As
 * conversions fall back to the caller's default, so lookups can be chained without checks.
 */
#include "core/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "core/text_util.h"

namespace lmj {

namespace {

// Member keys compared with a key by this thread (see JsonKeyComparisonsForTesting).
thread_local unsigned long long t_key_comparisons = 0;

// Member lookups compare through here so that the counter sees them; a comparison written directly
// with == would be missing from the count.
bool SameKey(const std::string& member_key, const std::string& key) {
    ++t_key_comparisons;
    return member_key == key;
}

}  // namespace

// The counter is per thread and is not reset, so a caller takes the difference between two
// readings made on the same thread.
unsigned long long JsonKeyComparisonsForTesting() { return t_key_comparisons; }

// ---- construction -----------------------------------------------------------

JsonValue::JsonValue(bool value) : type(JsonType::Bool), boolean(value) {}
// Numbers of each width end up as a double. Integers are exact up to 2^53; beyond that they round,
// so 9007199254740993 is stored as 9007199254740992.
JsonValue::JsonValue(double value) : type(JsonType::Number), number(value) {}
JsonValue::JsonValue(int value) : type(JsonType::Number), number(value) {}
JsonValue::JsonValue(unsigned value) : type(JsonType::Number), number(value) {}
JsonValue::JsonValue(long value) : type(JsonType::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(unsigned long value) : type(JsonType::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(long long value) : type(JsonType::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(unsigned long long value) : type(JsonType::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(const std::string& utf8) : type(JsonType::String), str(utf8) {}
JsonValue::JsonValue(std::string&& utf8) : type(JsonType::String), str(std::move(utf8)) {}
// A null pointer gives an empty string value, not a JSON null; the wide overload below does the
// same.
JsonValue::JsonValue(const char* utf8) : type(JsonType::String), str(utf8 ? utf8 : "") {}
JsonValue::JsonValue(const std::wstring& text) : type(JsonType::String), str(WideToUtf8(text)) {}
JsonValue::JsonValue(const wchar_t* text) : type(JsonType::String), str(text ? WideToUtf8(text) : std::string()) {}

// Copying is deep: the items and members vectors copy their whole subtrees, so the cost grows with
// the size of the tree.
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// Both assignments go through a temporary so that assigning a value its own child
// (v = v.At(0)) never reads from storage that is being replaced.
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        // The copy is complete before this value is touched, so if it runs out of memory the old
        // content is still intact.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // For v = std::move(v.items[0]) the source lives inside this value's own items. Its
        // content is moved out first, and the old items, swapped into taken, are destroyed when
        // taken goes out of scope, after the last read.
        JsonValue taken(std::move(other));
        type = taken.type;
        boolean = taken.boolean;
        number = taken.number;
        str.swap(taken.str);
        items.swap(taken.items);
        members.swap(taken.members);
    }
    return *this;
}

JsonValue JsonValue::MakeArray() {
    JsonValue v;
    v.type = JsonType::Array;
    return v;
}

JsonValue JsonValue::MakeObject() {
    JsonValue v;
    v.type = JsonType::Object;
    return v;
}

const JsonValue& JsonValue::Null() {
    // Allocated once and not deleted, so references to it stay valid even while static objects are
    // being destroyed at exit.
    static const JsonValue* null_value = new JsonValue();
    return *null_value;
}

// ---- access -------------------------------------------------------------------

const JsonValue& JsonValue::Get(const std::string& key) const {
    // Returning the shared null for a non-object lets calls be chained, as in v.Get("a").Get("b").
    // A stored null looks the same as a missing key here; Has tells them apart. The reference
    // points into members, so adding a member or replacing the value may invalidate it.
    if (type != JsonType::Object) return Null();
    for (const JsonMember& m : members) {
        if (SameKey(m.key, key)) return m.value;
    }
    return Null();
}

const JsonValue& JsonValue::At(size_t index) const {
    // The type test comes first because items is meaningful for arrays alone; an index equal to
    // the size already counts as missing.
    if (type != JsonType::Array || index >= items.size()) return Null();
    return items[index];
}

bool JsonValue::Has(const std::string& key) const {
    // A key that holds null is present, so Has is true where Get returns a null.
    if (type != JsonType::Object) return false;
    for (const JsonMember& m : members) {
        if (SameKey(m.key, key)) return true;
    }
    return false;
}

std::vector<std::string> JsonValue::Keys() const {
    std::vector<std::string> keys;
    if (type != JsonType::Object) return keys;
    keys.reserve(members.size());
    for (const JsonMember& m : members) keys.push_back(m.key);
    return keys;
}

// Counts direct children; a string gives 0, not its length.
size_t JsonValue::Size() const {
    if (type == JsonType::Array) return items.size();
    if (type == JsonType::Object) return members.size();
    return 0;
}

// ---- number text ----------------------------------------------------------------

namespace {

// Deliberately loose: it finds where a number could end, and ConvertDecimal decides what is valid.
// The letters of "inf", "nan" and "0x" are outside the set, so a run stops before them.
inline bool IsNumberRunByte(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
}

// The set isspace has in the C locale, fixed here so the program's locale cannot change it. It
// serves the string conversions; the parser skips fewer bytes and treats '\v' and '\f' as errors
// between tokens.
inline bool IsCSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Both callers treat the two failures alike, so the difference matters inside ConvertDecimal
// alone.
enum class NumberStatus { kOk, kNoNumber, kOutOfRange };

// Converts the longest valid decimal number at the start of [p, end): an optional
// sign, digits with an optional point, an optional exponent. Only these bytes are
// ever looked at, so hexadecimal forms, "inf" and "nan" are never numbers here.
NumberStatus ConvertDecimal(const char* p, const char* end, double* out) {
    // The sign is removed by hand because from_chars accepts no leading '+'. The test for a second
    // sign is needed since from_chars does accept '-' and would otherwise read "+-5" as a number.
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = (*p == '-');
        ++p;
    }
    if (p >= end || *p == '-' || *p == '+') return NumberStatus::kNoNumber;
    // Plain integers of up to 15 digits are exact in a double: skip the general path.
    const char* q = p;
    // The loop may take a 16th digit so that the length test below can turn longer runs away. The
    // largest run accepted, 999999999999999, is below 2^53 and converts without rounding.
    uint64_t v = 0;
    while (q < end && q - p < 16 && *q >= '0' && *q <= '9') {
        v = v * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
    }
    // A point or exponent after the digits sends the text to the general path, which starts again
    // at p: "12.5" stops here after 12 and is then read whole by from_chars.
    if (q > p && q - p <= 15 && (q == end || (*q != '.' && *q != 'e' && *q != 'E' && !(*q >= '0' && *q <= '9')))) {
        const double d = static_cast<double>(v);
        *out = negative ? -d : d;
        return NumberStatus::kOk;
    }
    double d = 0.0;
    // from_chars ignores the locale, so the decimal point is '.' on a system that writes a comma.
    const std::from_chars_result r = std::from_chars(p, end, d, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || r.ptr == p) return NumberStatus::kNoNumber;
    // "1e400" does not fit a double and is reported instead of becoming infinity; out is left
    // unset, as on the other failure.
    if (r.ec == std::errc::result_out_of_range) return NumberStatus::kOutOfRange;
    *out = negative ? -d : d;
    return NumberStatus::kOk;
}

// Range-checked truncation: the casts below are only reached for values that fit.
inline bool FitsInt64(double x) { return x >= -9223372036854775808.0 && x < 9223372036854775808.0; }

void AppendInt64(std::string& out, long long v) {
    // The longest result, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no test.
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendNumber(std::string& out, double x) {
    if (!std::isfinite(x)) {
        // JSON has no text for these; "null" keeps the output parseable.
        out += "null";
        return;
    }
    // Whole numbers below 1e15 are written without point or exponent, so 2.0 becomes 2. The size
    // test stands before the cast, which is undefined for a value outside the integer range.
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
        AppendInt64(out, static_cast<long long>(x));
        return;
    }
    char buf[64];
    // Seventeen significant digits are enough for any finite double to be read back as the same
    // value, at the price of long forms: 0.1 is written as 0.10000000000000001.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, 17);
    if (r.ec == std::errc()) {
        out.append(buf, static_cast<size_t>(r.ptr - buf));
    } else {
        const int n = snprintf(buf, sizeof(buf), "%.17g", x);
        if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
    }
}

std::string NumberAsString(double x) {
    // NaN and infinity fail the range test, so the cast is not reached for them. Unlike the
    // writer, this path gives whole numbers of 1e15 and above all their digits, up to the 64-bit
    // limit.
    if (FitsInt64(x) && x == std::trunc(x)) {
        std::string s;
        AppendInt64(s, static_cast<long long>(x));
        return s;
    }
    char buf[64];
    // %g keeps six significant digits, so 3.14159265 reads as "3.14159". The result is text for
    // display or lookup and does not restore the number exactly.
    const int n = snprintf(buf, sizeof(buf), "%g", x);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
}

}  // namespace

// ---- conversions ------------------------------------------------------------------

bool JsonValue::AsBool(bool def) const {
    // The default is for null, arrays and objects. A string is a definite answer: "true" and "1"
    // are true, and other text, such as "TRUE" or "yes", is false whatever def says.
    switch (type) {
        case JsonType::Bool:
            return boolean;
        case JsonType::Number:
            return number != 0.0;  // NaN != 0 as well
        case JsonType::String:
            return str == "true" || str == "1";
        default:
            return def;
    }
}

int JsonValue::AsInt(int def) const {
    switch (type) {
        case JsonType::Bool:
            return boolean ? 1 : 0;
        case JsonType::Number:
            // -2147483648 for NaN and anything outside the int range, by an explicit test.
            if (!(number > -2147483649.0 && number < 2147483648.0)) return INT32_MIN;
            // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. The lower
            // bound in the test lies one below the int minimum so that -2147483648.5, which
            // truncates to a valid int, still passes.
            return static_cast<int>(number);
        case JsonType::String: {
            // Reads like atoi, with a range check: leading space and one sign are accepted and the
            // rest after the digits is ignored. "42px" gives 42 and "1e3" gives 1, while text
            // without a leading digit gives def.
            const char* p = str.data();
            const char* end = p + str.size();
            while (p < end && IsCSpace(static_cast<unsigned char>(*p))) ++p;
            bool negative = false;
            if (p < end && (*p == '-' || *p == '+')) {
                negative = (*p == '-');
                ++p;
            }
            if (p >= end || *p < '0' || *p > '9') return def;
            long long v = 0;
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                v = v * 10 + (*p - '0');
                // Tested after each digit, so v cannot overflow however long the text is.
                // 2147483648 itself is let through because with a minus sign it is a valid int;
                // without one, the check below rejects it.
                if (v > 2147483648LL) return def;
            }
            if (negative) v = -v;
            if (v > 2147483647LL || v < -2147483648LL) return def;
            return static_cast<int>(v);
        }
        default:
            return def;
    }
}

double JsonValue::AsDouble(double def) const {
    switch (type) {
        case JsonType::Bool:
            return boolean ? 1.0 : 0.0;
        case JsonType::Number:
            return number;
        case JsonType::String: {
            const char* p = str.data();
            const char* end = p + str.size();
            while (p < end && IsCSpace(static_cast<unsigned char>(*p))) ++p;
            // The run is cut out first so that trailing text does not spoil the number: "12.5kg"
            // gives 12.5, and "0x10" gives 0 because the run ends before the x.
            const char* run = p;
            if (run < end && (*run == '-' || *run == '+')) ++run;
            while (run < end && IsNumberRunByte(static_cast<unsigned char>(*run))) ++run;
            double v = 0.0;
            // Text with no number and numbers too large for a double both give the default.
            if (ConvertDecimal(p, run, &v) != NumberStatus::kOk) return def;
            return v;
        }
        default:
            return def;
    }
}

// An empty string value is returned as it is; the default stands in for null, arrays and objects.
std::string JsonValue::AsString(const std::string& def) const {
    switch (type) {
        case JsonType::Bool:
            return boolean ? "true" : "false";
        case JsonType::Number:
            return NumberAsString(number);
        case JsonType::String:
            return str;
        default:
            return def;
    }
}

std::wstring JsonValue::AsWString(const std::wstring& def) const {
    switch (type) {
        case JsonType::Bool:
        case JsonType::Number:
        case JsonType::String:
            // Just the scalar types get here, so AsString has a text for them and its own default
            // plays no part.
            return Utf8ToWide(AsString());
        default:
            return def;
    }
}

// ---- changes ----------------------------------------------------------------------

namespace {

// Clears each content field, not just the tag, so nothing of the old kind remains stored under the
// new type.
void BecomeEmpty(JsonValue& v, JsonType t) {
    v.type = t;
    v.boolean = false;
    v.number = 0.0;
    v.str.clear();
    v.items.clear();
    v.members.clear();
}

}  // namespace

void JsonValue::Set(const std::string& key, const JsonValue& value) {
    Set(key, JsonValue(value));  // the copy may come from inside this value
}

void JsonValue::Set(const std::string& key, JsonValue&& value) {
    // Taken out before any change: value may lie inside this tree, where BecomeEmpty or growth of
    // the vector would destroy it.
    JsonValue taken(std::move(value));
    // A value of another type is dropped without notice: Set("a", 1) on the array [1, 2] leaves
    // {"a": 1}.
    if (type != JsonType::Object) BecomeEmpty(*this, JsonType::Object);
    for (JsonMember& m : members) {
        if (SameKey(m.key, key)) {
            // A replaced member keeps its place in the order; a new key goes to the end.
            m.value = std::move(taken);
            return;
        }
    }
    members.push_back(JsonMember{key, std::move(taken)});
}

void JsonValue::Push(const JsonValue& value) { Push(JsonValue(value)); }

void JsonValue::Push(JsonValue&& value) {
    JsonValue taken(std::move(value));
    // As with Set, the first Push onto a null or any other non-array starts a fresh array and
    // discards the old content.
    if (type != JsonType::Array) BecomeEmpty(*this, JsonType::Array);
    items.push_back(std::move(taken));
}

// Where a key already stands among an object's members, while the object is parsed or merged
// into. A few members are compared directly; from kFrom on a hash index takes over, so an
// object parses and merges in time linear in its members (a manifest, a reply or a settings
// file may hold many thousands).
namespace {

class MemberIndex {
public:
    // The largest size_t, which no vector position can reach.
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // One index serves one members vector for its whole life. Between calls members may be
    // appended, with Added called after each, but not removed or reordered, as the stored
    // positions would then be wrong.
    size_t Find(const std::vector<JsonMember>& members, const std::string& key) {
        if (members.size() < kFrom) {
            for (size_t i = 0; i < members.size(); ++i) {
                if (SameKey(members[i].key, key)) return i;
            }
            return kNone;
        }
        // Built at the first lookup that finds at least kFrom members. While parsing, the 16th
        // member is still appended after a direct scan of 15; the lookup for the 17th key enters
        // all 16 at once.
        if (positions_.empty()) {
            positions_.reserve(members.size() * 2);
            for (size_t i = 0; i < members.size(); ++i) positions_.emplace(members[i].key, i);
        }
        // A hash lookup counts as one comparison whatever the number of members, so the counter
        // shows whether the work stays linear.
        ++t_key_comparisons;
        const auto found = positions_.find(key);
        return found == positions_.end() ? kNone : found->second;
    }

    // After a new member was appended under a key that Find did not find.
    void Added(const std::vector<JsonMember>& members) {
        // An empty map means the index has not started; the Find that builds it will pick this
        // member up from the vector.
        if (!positions_.empty()) positions_.emplace(members.back().key, members.size() - 1);
    }

private:
    static constexpr size_t kFrom = 16;
    // Holds copies of the keys and positions, not pointers, because the vector moves its members
    // when it grows.
    std::unordered_map<std::string, size_t> positions_;
};

}  // namespace

// Objects merge key by key; anything else replaces what was there, arrays and null included. {"a":
// {"x": 1, "y": 2}, "b": [1, 2]} merged with {"a": {"y": 3}, "b": [5]} gives {"a": {"x": 1, "y":
// 3}, "b": [5]}.
void JsonValue::MergeFrom(const JsonValue& other_in) {
    if (&other_in == this) return;  // merging a value into itself changes nothing
    if (other_in.type != JsonType::Object) {
        *this = other_in;
        return;
    }
    const JsonValue other(other_in);  // may be a part of this value
    if (type != JsonType::Object) BecomeEmpty(*this, JsonType::Object);
    MemberIndex index;
    for (const JsonMember& m : other.members) {
        const size_t at = index.Find(members, m.key);
        if (at == MemberIndex::kNone) {
            // Keys unknown to this value go to the end in the other's order, so the order of the
            // existing keys is not disturbed.
            members.push_back(m);
            index.Added(members);
        } else if (m.value.type == JsonType::Object && members[at].value.type == JsonType::Object) {
            // Recursion happens when both sides are objects; if one is not, the branch below
            // overwrites the member.
            members[at].value.MergeFrom(m.value);
        } else {
            members[at].value = m.value;
        }
    }
}

// ---- writer -------------------------------------------------------------------------

namespace {

// 1 for bytes that cannot be copied into a JSON string as they are.
struct EscapeTable {
    unsigned char needs[256];
    EscapeTable() {
        for (int i = 0; i < 256; ++i) needs[i] = (i < 0x20 || i == '"' || i == '\\') ? 1 : 0;
    }
};
const EscapeTable kEscape;

void AppendQuoted(std::string& out, const std::string& s) {
    out.push_back('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        // Stretches without special bytes are appended in one call; the loop then handles the
        // single byte that ended the stretch.
        const unsigned char* start = p;
        while (p < end && !kEscape.needs[*p]) ++p;
        if (p > start) out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        if (p >= end) break;
        const unsigned char c = *p++;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00" + HexLower(&c, 1);
                break;
        }
    }
    out.push_back('"');
}

void NewLine(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

// depth is the level of the value itself: children are indented one level deeper and the closing
// bracket returns to depth. With indent 0 there are no line breaks or spaces, as in {"a":[1,2]}.
void WriteValue(const JsonValue& v, std::string& out, int indent, int depth) {
    switch (v.type) {
        case JsonType::Null:
            out += "null";
            return;
        case JsonType::Bool:
            out += v.boolean ? "true" : "false";
            return;
        case JsonType::Number:
            AppendNumber(out, v.number);
            return;
        case JsonType::String:
            AppendQuoted(out, v.str);
            return;
        case JsonType::Array: {
            if (v.items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : v.items) {
                // The comma goes before each element but the first, so none trails before the
                // closing bracket.
                if (!first) out.push_back(',');
                first = false;
                if (indent > 0) NewLine(out, indent, depth + 1);
                WriteValue(item, out, indent, depth + 1);
            }
            if (indent > 0) NewLine(out, indent, depth);
            out.push_back(']');
            return;
        }
        case JsonType::Object: {
            // An empty object stays on one line as {} even in indented output, as an empty array
            // does.
            if (v.members.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const JsonMember& m : v.members) {
                if (!first) out.push_back(',');
                first = false;
                if (indent > 0) NewLine(out, indent, depth + 1);
                AppendQuoted(out, m.key);
                out.push_back(':');
                if (indent > 0) out.push_back(' ');
                WriteValue(m.value, out, indent, depth + 1);
            }
            if (indent > 0) NewLine(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string JsonValue::Dump(int indent) const {
    std::string out;
    out.reserve(256);
    // A negative indent is treated as 0; NewLine converts it to an unsigned size, where it would
    // become a huge count of spaces.
    WriteValue(*this, out, indent > 0 ? indent : 0, 0);
    return out;
}

// ---- parser -------------------------------------------------------------------------

namespace {

// Bounds the recursion so that deeply nested input cannot exhaust the stack. The top value is
// level 1, so 200 nested empty arrays still parse and a value inside the innermost one is refused.
constexpr int kMaxDepth = 200;

// 1 for bytes a string can copy without a closer look.
struct PlainStringTable {
    unsigned char plain[256];
    PlainStringTable() {
        // The exact opposite of the writer's table: what may be written unescaped may be read
        // without a closer look.
        for (int i = 0; i < 256; ++i) plain[i] = (i >= 0x20 && i != '"' && i != '\\') ? 1 : 0;
    }
};
const PlainStringTable kPlain;

inline int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which ParseString ensures. The lead
// byte carries the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Works on one text through the cursor p_. Each Parse method leaves p_ just after what it read, or
// returns false, upon which its callers return at once. The text is held by reference and must
// outlive the parser, and the cursor is not rewound, so a parser serves for one ParseTop.
class JsonParser {
public:
    explicit JsonParser(const std::string& text)
        : text_(text), begin_(reinterpret_cast<const unsigned char*>(text.data())), end_(begin_ + text.size()) {}

    bool ParseTop(JsonValue& out) {
        depth_ = 1;
        return ParseValue(out);
    }

    // Gives text such as "unexpected end @5", with a zero-based byte offset, not a character or
    // line number; useful after a failed parse.
    std::string ErrorText() const { return error_ + " @" + std::to_string(error_pos_); }

private:
    size_t Offset() const { return static_cast<size_t>(p_ - begin_); }

    bool Fail(const char* message, size_t at) {
        // The first failure is the one kept, as it lies closest to the cause. Returning false lets
        // callers write return Fail(...).
        if (error_.empty()) {
            error_ = message;
            error_pos_ = at;
        }
        return false;
    }

    void SkipWhitespace() {
        while (p_ < end_) {
            const unsigned char c = *p_;
            // Besides JSON's four whitespace bytes, // comments up to the end of the line are
            // skipped, so a hand-edited file may contain them. A single '/' is left in place and
            // then fails as an unexpected token.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++p_;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
                p_ += 2;
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else {
                break;
            }
        }
    }

    bool ParseNested(JsonValue& out) {
        // Skipped before the depth test so that the reported offset points at the value that is
        // too deep.
        SkipWhitespace();
        if (depth_ >= kMaxDepth) return Fail("nesting too deep", Offset());
        ++depth_;
        const bool ok = ParseValue(out);
        --depth_;
        return ok;
    }

    bool StartsWithLiteral(const char* word, size_t len) const {
        // The length is compared first so that memcmp does not read past the end of the text.
        return static_cast<size_t>(end_ - p_) >= len && std::memcmp(p_, word, len) == 0;
    }

    // Expects a newly made out: just the type and the matching field are set, and strings, items
    // and members are appended to what is there.
    bool ParseValue(JsonValue& out) {
        SkipWhitespace();
        if (p_ >= end_) return Fail("unexpected end", text_.size());
        switch (*p_) {
            case '"':
                out.type = JsonType::String;
                return ParseString(out.str);
            case '[':
                return ParseArray(out);
            case '{':
                return ParseObject(out);
            case 't':
                if (StartsWithLiteral("true", 4)) {
                    p_ += 4;
                    out.type = JsonType::Bool;
                    out.boolean = true;
                    return true;
                }
                break;
            case 'f':
                if (StartsWithLiteral("false", 5)) {
                    p_ += 5;
                    out.type = JsonType::Bool;
                    out.boolean = false;
                    return true;
                }
                break;
            case 'n':
                if (StartsWithLiteral("null", 4)) {
                    p_ += 4;
                    out.type = JsonType::Null;
                    return true;
                }
                break;
            default:
                break;
        }
        // Misspelt literals land here too: "tru" is no number, so it fails with "unexpected
        // token".
        return ParseNumber(out);
    }

    bool ParseNumber(JsonValue& out) {
        const unsigned char* start = p_;
        if (*p_ == '-' || *p_ == '+') ++p_;
        const unsigned char* run = p_;
        while (p_ < end_ && IsNumberRunByte(*p_)) ++p_;
        // No number byte after the optional sign. The run is otherwise consumed whole, and an
        // out-of-range number such as 1e400 fails as "bad number".
        if (p_ == run) return Fail("unexpected token", Offset());
        double value = 0.0;
        if (ConvertDecimal(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), &value) !=
            NumberStatus::kOk) {
            return Fail("bad number", Offset());
        }
        out.type = JsonType::Number;
        out.number = value;
        return true;
    }

    // Expects *p_ == '"'.
    bool ParseString(std::string& out) {
        ++p_;
        for (;;) {
            const unsigned char* start = p_;
            while (p_ < end_ && kPlain.plain[*p_]) ++p_;
            // Appends whole stretches; bytes from 0x80 up are copied without checking that they
            // form valid UTF-8.
            if (p_ > start) out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
            if (p_ >= end_) return Fail("unterminated string", text_.size());
            const unsigned char c = *p_++;
            if (c == '"') return true;
            // A raw line break or tab inside a string is an error; it has to be written as an
            // escape.
            if (c < 0x20) return Fail("control char in string", Offset());
            // Backslash.
            if (p_ >= end_) return Fail("bad escape", text_.size());
            const unsigned char e = *p_++;
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!ReadHex4(p_, &cp)) return Fail("bad \\u", Offset());
                    p_ += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        // Peeks without moving p_: if the next escape is not a low half it stays
                        // unread and is handled as a character of its own.
                        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && ReadHex4(p_ + 2, &low) &&
                            low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            p_ += 6;
                        }
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // unpaired surrogate
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    return Fail("unknown escape", Offset());
            }
        }
    }

    // Leaves the cursor alone, so it can be used to look ahead; the caller advances after success.
    bool ReadHex4(const unsigned char* at, uint32_t* cp) const {
        if (end_ - at < 4) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = HexValue(at[i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<uint32_t>(h);
        }
        *cp = v;
        return true;
    }

    bool ParseArray(JsonValue& out) {
        ++p_;
        out.type = JsonType::Array;
        SkipWhitespace();
        // Handled apart because the loop below requires a value first. For the same reason "[1,]"
        // fails: after the comma a value must follow.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            out.items.emplace_back();
            // The new element is filled in place. The reference stays valid because nested parsing
            // adds to the element's own vectors, not to this one.
            if (!ParseNested(out.items.back())) return false;
            SkipWhitespace();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            return Fail("expect ',' or ']'", Offset());
        }
    }

    bool ParseObject(JsonValue& out) {
        ++p_;
        out.type = JsonType::Object;
        SkipWhitespace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        out.members.reserve(4);
        MemberIndex index;
        std::string key;
        for (;;) {
            SkipWhitespace();
            // Also catches a trailing comma, as in {"a":1,}, since a key must follow it.
            if (p_ >= end_ || *p_ != '"') return Fail("expect string", Offset());
            key.clear();
            if (!ParseString(key)) return false;
            SkipWhitespace();
            if (p_ >= end_ || *p_ != ':') return Fail("expect ':'", Offset());
            ++p_;
            // A later duplicate key keeps the first one's position and takes its value.
            const size_t existing = index.Find(out.members, key);
            if (existing != MemberIndex::kNone) {
                // Parsed into a fresh value because ParseString appends: filling the existing
                // member directly would turn {"a":"x","a":"y"} into "xy".
                JsonValue value;
                if (!ParseNested(value)) return false;
                out.members[existing].value = std::move(value);
            } else {
                out.members.push_back(JsonMember{key, JsonValue()});
                // Has to follow the push_back directly, as Added takes the last member to be the
                // new one.
                index.Added(out.members);
                if (!ParseNested(out.members.back().value)) return false;
            }
            SkipWhitespace();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            return Fail("expect ',' or '}'", Offset());
        }
    }

    const std::string& text_;
    const unsigned char* begin_;
    const unsigned char* end_;
    // Initialised from begin_, so it must stay declared after it; members are initialised in
    // declaration order.
    const unsigned char* p_ = begin_;
    int depth_ = 1;
    std::string error_;
    size_t error_pos_ = 0;
};

}  // namespace

JsonValue JsonValue::Parse(const std::string& text, std::string* error) {
    JsonParser parser(text);
    JsonValue value;
    if (!parser.ParseTop(value)) {
        if (error) *error = parser.ErrorText();
        // What was read before the failure is dropped and a null returned. The text null gives the
        // same value, so error is what tells the two apart.
        return JsonValue();
    }
    // Cleared on success, so a caller can reuse one string and test it for being empty, as
    // DefaultConfig does.
    if (error) error->clear();
    return value;
}

}  // namespace lmj
