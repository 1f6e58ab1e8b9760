#pragma once
// The core's one JSON document type: a plain value of six kinds, a compact
// writer and a recursive-descent parser with exact error texts and positions.
// Objects keep insertion order; a repeated key replaces the earlier value in
// place. Every number is held as a double.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace edo {

class JsonValue;
struct JsonMember;

class JsonValue {
public:
    enum Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    JsonValue() = default;
    JsonValue(bool value);
    JsonValue(double value);
    // Every integer type converts to a double (so qint64 and size_t work too).
    JsonValue(int value);
    JsonValue(long value);
    JsonValue(long long value);
    JsonValue(unsigned value);
    JsonValue(unsigned long value);
    JsonValue(unsigned long long value);
    JsonValue(std::string value);
    JsonValue(const char* value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    static JsonValue array();
    static JsonValue object();

    // Reading. get/at give the shared null when nothing is found, so chains
    // such as v.get("a").get("b").asString() are always safe.
    const JsonValue& get(const std::string& key) const;
    const JsonValue& get(const char* key) const;
    const JsonValue& at(size_t index) const;
    bool has(const std::string& key) const;
    size_t size() const;
    const std::vector<JsonValue>& items() const;
    const std::vector<JsonMember>& members() const;
    bool asBool(bool defaultValue = false) const;
    double asNumber(double defaultValue = 0.0) const;
    // asNumber truncated toward zero when it is a number within the 64-bit
    // range; defaultValue otherwise (NaN, infinities and absurd values
    // included).
    int64_t asInt64(int64_t defaultValue = 0) const;
    std::string asString() const;
    std::string dump() const;

    bool isNull() const { return kind == Null; }
    bool isObject() const { return kind == Object; }
    bool isArray() const { return kind == Array; }
    bool isString() const { return kind == String; }
    bool isNumber() const { return kind == Number; }
    bool isBool() const { return kind == Bool; }

    // Changing. set turns a non-object into an empty object first, push a
    // non-array into an empty array.
    JsonValue& set(const std::string& key, JsonValue value);
    void push(JsonValue value);

    // The shared, never modified null.
    static const JsonValue& null();

    int32_t kind = Null;
    bool flag = false;
    double number = 0.0;
    std::string text;

private:
    friend class JsonParser;
    std::vector<JsonValue> items_;
    std::vector<JsonMember> members_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// The JSON string literal of a byte string, quotes included.
std::string quoteJson(const std::string& text);
// The same literal without its two quotes, for JSON written as text.
std::string jsonEscape(const std::string& text);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// Text of a number as the writer puts it: integral values up to 2^53 exactly,
// any other value in the shortest form that reads back to the same double.
std::string jsonNumberText(double value);

// Parses the whole text. On failure returns null and sets *error (when given)
// to the message with its byte position; on success sets *error to "".
JsonValue parseJson(const std::string& text, std::string* error = nullptr);

} // namespace edo
