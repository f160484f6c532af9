// JsonValue: a tagged JSON value with insertion-ordered objects, its writer and a
// tolerant parser. Lookups never fail: a missing member or element reads as one
// shared null value, so lookups chain and end in a typed conversion with a default.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lmj {

enum class JsonType : int {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

struct JsonMember;

class JsonValue {
public:
    // Fields in this order; only the one matching `type` is meaningful.
    JsonType type = JsonType::Null;
    bool boolean = false;
    double number = 0.0;
    std::string str;                  // UTF-8 bytes; may hold NUL
    std::vector<JsonValue> items;     // array elements
    std::vector<JsonMember> members;  // object members in insertion order

    JsonValue() = default;
    JsonValue(bool value);
    JsonValue(double value);
    // Integers are held as doubles.
    JsonValue(int value);
    JsonValue(unsigned value);
    JsonValue(long value);
    JsonValue(unsigned long value);  // DWORD
    JsonValue(long long value);
    JsonValue(unsigned long long value);
    // UTF-8 bytes, kept unchanged.
    JsonValue(const std::string& utf8);
    JsonValue(std::string&& utf8);
    JsonValue(const char* utf8);
    // Stored as WideToUtf8 of the text.
    JsonValue(const std::wstring& text);
    JsonValue(const wchar_t* text);
    JsonValue(std::nullptr_t) = delete;

    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    static JsonValue MakeArray();
    static JsonValue MakeObject();
    // The process-wide immutable null every failed lookup refers to.
    static const JsonValue& Null();

    bool IsNull() const { return type == JsonType::Null; }
    bool IsBool() const { return type == JsonType::Bool; }
    bool IsNumber() const { return type == JsonType::Number; }
    bool IsString() const { return type == JsonType::String; }
    bool IsArray() const { return type == JsonType::Array; }
    bool IsObject() const { return type == JsonType::Object; }

    // First member with that key (byte-exact); the shared null when this is not an
    // object or the key is missing.
    const JsonValue& Get(const std::string& key) const;
    // The element; the shared null when this is not an array or out of range.
    const JsonValue& At(size_t index) const;
    // True for an object holding the key, also when its value is null.
    bool Has(const std::string& key) const;
    std::vector<std::string> Keys() const;
    // Elements of an array or members of an object; 0 otherwise.
    size_t Size() const;

    // Conversions; each gives the caller's default where the value does not convert.
    // Strings: AsBool is true only for "true" or "1" (never the default);
    // AsInt/AsDouble take the leading decimal number. Numbers: AsInt truncates toward
    // zero and gives -2147483648 when out of range or NaN; AsString writes "%lld" for
    // integral values and "%g" otherwise.
    bool AsBool(bool def = false) const;
    int AsInt(int def = 0) const;
    double AsDouble(double def = 0.0) const;
    std::string AsString(const std::string& def = std::string()) const;
    std::wstring AsWString(const std::wstring& def = std::wstring()) const;

    // Makes this an object first when it is not one; replaces an existing member in
    // place, else appends.
    void Set(const std::string& key, const JsonValue& value);
    void Set(const std::string& key, JsonValue&& value);
    // Makes this an array first when it is not one; appends.
    void Push(const JsonValue& value);
    void Push(JsonValue&& value);
    // Deep merge: objects member by member (recursively), anything else replaces.
    void MergeFrom(const JsonValue& other);

    // Compact when indent <= 0, else pretty with `indent` spaces per level. Non-finite
    // numbers are written as null. No trailing line break.
    std::string Dump(int indent = 0) const;
    // Parses exactly one value (text after it is ignored). On failure returns null
    // and sets *error to "<message> @<byte offset>"; on success clears *error.
    static JsonValue Parse(const std::string& text, std::string* error = nullptr);
};

// Tests only: how many member keys this thread's lookups, changes, merges and parses have
// compared with a key so far. Objects are searched through an index once they are large, so
// loading a document compares a number of keys that grows with its members, not their square.
unsigned long long JsonKeyComparisonsForTesting();

struct JsonMember {
    std::string key;  // UTF-8
    JsonValue value;
};

}  // namespace lmj
