/*
 * Turns JSON text into a JsonValue tree and back. parseJson runs one JsonParser over the text:
 * readValue looks at the next byte and hands over to the reader for that kind, and arrays and
 * objects call readValue again one level deeper. The readers share a position and an error text;
 * the first failure is recorded there, and each level checks it before using a value, since a null
 * result may also be a real null. While an object is read, KeyIndex finds repeated keys. Writing
 * goes the other way, appendDump recursing over the tree and appending to one string.
 */
#include "edo/core/json.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string_view>

namespace edo {

namespace {

// The "C" locale, so that reading numbers never follows the process locale
// (Qt sets it from the environment, and a comma-decimal locale would break
// strtod).
locale_t cLocale() {
    // Made once on first use and kept for the life of the process, so no number read pays for
    // creating a locale.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// As strtod: `end` is set just past the last byte used, or to `text` itself when no number starts
// there. Both callers rely on this to tell how much was read.
double strtodC(const char* text, char** end) {
    return strtod_l(text, end, cLocale());
}

// Shared by the writer and jsonNumberText, so a number looks the same in dump() and asString():
// 5.0 gives "5", 0.1 gives "0.1".
void appendNumber(std::string& out, double x) {
    char buf[64];
    // Integral values up to 2^53 are exact in a double and written as integers;
    // everything else gets the shortest text that reads back to the same double.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) <= 9007199254740992.0) {
        // The range test above also keeps this cast defined: a double beyond the range of long
        // long must not be converted.
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
        out.append(buf, r.ptr);
        return;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

// Copies unescaped bytes in runs rather than one by one. For a, newline, b: at i = 1 the run "a"
// is copied, run becomes 2 and \n is written; the "b" is copied after the loop.
void appendQuoted(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
        // negative, pass for control characters and be escaped. As it is they go out unchanged.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != '"' && b != '\\')
            continue;
        // The pending run has to go out before the escape, or the output would lose its order.
        out.append(text, run, i - run);
        run = i + 1;
        switch (b) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

// Appends to the caller's string at every level, so nested values build no strings of their own.
// The recursion is as deep as the value is nested.
void appendDump(std::string& out, const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Bool:
        out += v.flag ? "true" : "false";
        break;
    case JsonValue::Number:
        appendNumber(out, v.number);
        break;
    case JsonValue::String:
        appendQuoted(out, v.text);
        break;
    case JsonValue::Array: {
        out.push_back('[');
        bool first = true;
        for (const JsonValue& item : v.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendDump(out, item);
        }
        out.push_back(']');
        break;
    }
    case JsonValue::Object: {
        out.push_back('{');
        bool first = true;
        for (const JsonMember& m : v.members()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendQuoted(out, m.key);
            out.push_back(':');
            appendDump(out, m.value);
        }
        out.push_back('}');
        break;
    }
    // Null, and also a number outside the enum, since `kind` is a public integer field.
    default:
        out += "null";
    }
}

// Lets items() return a reference even for a value that is not an array; it must outlive every
// caller, hence the static.
const std::vector<JsonValue>& emptyItems() {
    static const std::vector<JsonValue> empty;
    return empty;
}

const std::vector<JsonMember>& emptyMembers() {
    static const std::vector<JsonMember> empty;
    return empty;
}

} // namespace

// ---- JsonValue ----

JsonValue::JsonValue(bool value) : kind(Bool), flag(value) {}
JsonValue::JsonValue(double value) : kind(Number), number(value) {}
JsonValue::JsonValue(int value) : kind(Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(long value) : kind(Number), number(static_cast<double>(value)) {}
// A double holds every integer only up to 2^53 in magnitude; larger ones may be rounded,
// 9007199254740993 becoming 9007199254740992.
JsonValue::JsonValue(long long value) : kind(Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(unsigned value) : kind(Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(unsigned long value) : kind(Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(unsigned long long value) : kind(Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(std::string value) : kind(String), text(std::move(value)) {}
// A null pointer becomes an empty string, not a JSON null. Without this overload a string literal
// would pick the bool constructor, as pointer to bool is a built-in conversion and is preferred to
// one through std::string.
JsonValue::JsonValue(const char* value) : kind(String), text(value ? value : "") {}
JsonValue::JsonValue(const JsonValue& other) = default;
// The source keeps its kind but ends up without content: a moved-from array is an empty array. The
// clears are needed because a moved-from std::string may hold anything.
JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind(other.kind), flag(other.flag), number(other.number), text(std::move(other.text)),
      items_(std::move(other.items_)), members_(std::move(other.members_)) {
    other.text.clear();
    other.items_.clear();
    other.members_.clear();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        // The copy is complete before anything here changes, so a failed allocation leaves this
        // value as it was, and `other` may be an element of this very value.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        kind = other.kind;
        flag = other.flag;
        number = other.number;
        text = std::move(other.text);
        items_ = std::move(other.items_);
        members_ = std::move(other.members_);
        other.text.clear();
        other.items_.clear();
        other.members_.clear();
    }
    return *this;
}

// Defined here, where JsonMember is complete; inside the class it is only declared, and destroying
// a vector needs the full element type.
JsonValue::~JsonValue() = default;

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind = Array;
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind = Object;
    return v;
}

const JsonValue& JsonValue::null() {
    static const JsonValue shared;
    return shared;
}

// Scans the members in order. The reference points into this object, so adding a member with set
// may leave it dangling.
const JsonValue& JsonValue::get(const std::string& key) const {
    if (kind == Object) {
        for (const JsonMember& m : members_) {
            if (m.key == key)
                return m.value;
        }
    }
    return null();
}

// Compares against the bytes directly, so a lookup by literal builds no std::string. A null key
// finds nothing.
const JsonValue& JsonValue::get(const char* key) const {
    if (kind == Object && key) {
        const size_t len = std::strlen(key);
        for (const JsonMember& m : members_) {
            if (m.key.size() == len && std::memcmp(m.key.data(), key, len) == 0)
                return m.value;
        }
    }
    return null();
}

// An index past the end, or a value that is not an array, gives the shared null; object members
// are not reachable by index.
const JsonValue& JsonValue::at(size_t index) const {
    if (kind == Array && index < items_.size())
        return items_[index];
    return null();
}

// Tells a member whose value is null from a missing one, which get cannot.
bool JsonValue::has(const std::string& key) const {
    if (kind != Object)
        return false;
    for (const JsonMember& m : members_) {
        if (m.key == key)
            return true;
    }
    return false;
}

// The count of elements or members; a string counts as 0, whatever its length.
size_t JsonValue::size() const {
    if (kind == Array)
        return items_.size();
    if (kind == Object)
        return members_.size();
    return 0;
}

const std::vector<JsonValue>& JsonValue::items() const {
    return kind == Array ? items_ : emptyItems();
}

const std::vector<JsonMember>& JsonValue::members() const {
    return kind == Object ? members_ : emptyMembers();
}

// A number is true unless it is zero, so NaN is true as well. Strings are not interpreted: "true"
// gives defaultValue.
bool JsonValue::asBool(bool defaultValue) const {
    if (kind == Bool)
        return flag;
    if (kind == Number)
        return !(number == 0.0);
    return defaultValue;
}

// Also reads numbers kept as strings, but not booleans.
double JsonValue::asNumber(double defaultValue) const {
    if (kind == Number)
        return number;
    if (kind == String && !text.empty()) {
        char* end = nullptr;
        const double v = strtodC(text.c_str(), &end);
        // The whole string has to be used up: "12.5" gives 12.5, while "12 kg" stops at the blank
        // and gives defaultValue. A zero byte inside the text stops the reading in the same way.
        if (end == text.c_str() + text.size() && end != text.c_str())
            return v;
    }
    return defaultValue;
}

int64_t JsonValue::asInt64(int64_t defaultValue) const {
    // NaN stands for "no number here", so one range test below covers both missing and unusable
    // values. The upper bound is exclusive because 2^63 is a double but does not fit int64_t.
    const double value = asNumber(std::numeric_limits<double>::quiet_NaN());
    // -2^63 <= value < 2^63; NaN fails both.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return defaultValue;
    return static_cast<int64_t>(value);
}

// Strings come back without quotes or escapes. Null, arrays and objects give an empty string;
// their JSON text comes from dump().
std::string JsonValue::asString() const {
    switch (kind) {
    case String:
        return text;
    case Number:
        return jsonNumberText(number);
    case Bool:
        return flag ? "true" : "false";
    default:
        return {};
    }
}

std::string JsonValue::dump() const {
    std::string out;
    appendDump(out, *this);
    return out;
}

// Returns this value, so calls can be chained. Each call scans all members for the key, so
// building an object costs time quadratic in its size; the parser uses KeyIndex instead.
JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
    if (kind != Object) {
        *this = object();
    }
    for (JsonMember& m : members_) {
        if (m.key == key) {
            m.value = std::move(value);
            return *this;
        }
    }
    members_.push_back(JsonMember{key, std::move(value)});
    return *this;
}

// The value is taken by copy or move before the array grows, so an element of this same array may
// be pushed.
void JsonValue::push(JsonValue value) {
    if (kind != Array) {
        *this = array();
    }
    items_.push_back(std::move(value));
}

std::string quoteJson(const std::string& text) {
    std::string out;
    // Exact when nothing needs escaping; otherwise the string grows as it is filled.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

std::string jsonEscape(const std::string& text) {
    std::string quoted = quoteJson(text);
    // quoteJson gives at least the two quotes, so the length cannot wrap below zero; empty text
    // gives "".
    return quoted.substr(1, quoted.size() - 2);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string jsonNumberText(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

// Open-addressing table of member positions, keyed by the members' own keys
// (no copies). Used only once an object has grown past a handful of members.
class KeyIndex {
public:
    // With fewer members than this no table is built, and find simply compares the keys in turn.
    static constexpr size_t kFrom = 16;

    // Position of the member with this key, or members.size() when there is none.
    size_t find(const std::vector<JsonMember>& members, const std::string& key) const {
        if (slots_.empty()) {
            for (size_t i = 0; i < members.size(); ++i) {
                if (members[i].key == key)
                    return i;
            }
            return members.size();
        }
        // The table size is 64 or that times a power of 4, always a power of two, so the mask does
        // the work of a remainder. At least half of the slots are free, which guarantees that the
        // probe below ends.
        const size_t mask = slots_.size() - 1;
        for (size_t s = hashOf(key) & mask;; s = (s + 1) & mask) {
            const uint32_t slot = slots_[s];
            // Entries are never removed one by one, so a key in the table cannot lie beyond an
            // empty slot of its probe.
            if (slot == 0)
                return members.size();
            // Different keys may share a slot or a hash, so the key itself decides.
            if (members[slot - 1].key == key)
                return slot - 1;
        }
    }

    // The last member was just appended.
    void added(const std::vector<JsonMember>& members) {
        if (members.size() < kFrom)
            return;
        // Keeps the table at most half full. The 16th member creates 64 slots, the 33rd (66 > 64)
        // grows them to 256, the 129th to 1024. Growth drops all entries and enters every member
        // again, the new one included.
        if (members.size() * 2 > slots_.size()) {
            slots_.assign(std::max<size_t>(64, slots_.size() * 4), 0);
            for (size_t i = 0; i < members.size(); ++i)
                insert(members[i].key, i);
        } else {
            insert(members.back().key, members.size() - 1);
        }
    }

private:
    static size_t hashOf(const std::string& key) { return std::hash<std::string_view>()(key); }

    // The key must not be in the table yet, and a free slot must exist; added() sees to the
    // second, its caller to the first by calling find beforehand.
    void insert(const std::string& key, size_t position) {
        const size_t mask = slots_.size() - 1;
        size_t s = hashOf(key) & mask;
        while (slots_[s] != 0)
            s = (s + 1) & mask;
        // A position stays right when the member vector moves to larger storage; a pointer to the
        // key would not.
        slots_[s] = static_cast<uint32_t>(position + 1);
    }

    std::vector<uint32_t> slots_; // member position + 1; 0 is an empty slot
};

// ---- Parser ----

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text), n_(text.size()) {}

    // Exactly one value, with white space allowed on both sides. Empty text is an error, not a
    // null.
    JsonValue parseDocument() {
        JsonValue v = readValue(0);
        if (!error_.empty())
            return JsonValue();
        skipWhite();
        if (pos_ < n_) {
            error_ = "лишние данные после JSON в позиции " + std::to_string(pos_);
            return JsonValue();
        }
        return v;
    }

    const std::string& error() const { return error_; }

private:
    // Limits the recursion, and so the stack used by deeply nested text. The outermost value is at
    // depth 0: 65 nested arrays are read if the innermost is empty, but an element inside it would
    // be at depth 65 and fails.
    static constexpr int kMaxDepth = 65;

    // Only the first failure is kept, as it is the one nearest the cause. Positions are byte
    // offsets counted from 0.
    void fail(const char* message, size_t at) {
        if (error_.empty())
            error_ = std::string(message) + " в позиции " + std::to_string(at);
    }

    bool failed() const { return !error_.empty(); }

    void skipWhite() {
        while (pos_ < n_) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                break;
            ++pos_;
        }
    }

    // pos_ never exceeds n_, so the subtraction cannot wrap. What follows the word is not checked
    // here: in "truex" the value is read and the caller then stops at the x.
    bool literal(const char* word, size_t len) {
        return n_ - pos_ >= len && std::memcmp(text_.data() + pos_, word, len) == 0;
    }

    // On success pos_ is just past the value. On failure the result means nothing, and the caller
    // must ask failed().
    JsonValue readValue(int depth) {
        if (depth >= kMaxDepth) {
            fail("слишком глубокая вложенность", pos_);
            return JsonValue();
        }
        skipWhite();
        if (pos_ >= n_) {
            fail("неожиданный конец", n_);
            return JsonValue();
        }
        const char c = text_[pos_];
        if (c == '{')
            return readObject(depth);
        if (c == '[')
            return readArray(depth);
        if (c == '"') {
            JsonValue v;
            v.kind = JsonValue::String;
            // The result can be ignored: a failure is already in the error text, which every
            // caller of readValue checks.
            readString(v.text);
            return v;
        }
        if (c == 't' && literal("true", 4)) {
            pos_ += 4;
            return JsonValue(true);
        }
        if (c == 'f' && literal("false", 5)) {
            pos_ += 5;
            return JsonValue(false);
        }
        if (c == 'n' && literal("null", 4)) {
            pos_ += 4;
            return JsonValue();
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber();
        fail("неожиданный символ", pos_);
        return JsonValue();
    }

    JsonValue readNumber() {
        // strtod needs a terminated text, which c_str() provides, and finds the end of the number
        // itself. In "[12,5]" it stops at the comma and gives 12; with a decimal comma from the
        // process locale it would swallow "12,5".
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        const double v = strtodC(start, &end);
        if (end == start) {
            fail("неверное число", pos_);
            return JsonValue();
        }
        pos_ += static_cast<size_t>(end - start);
        return JsonValue(v);
    }

    // Reads four hex digits at from; -1 after recording the failure.
    long readHex4(size_t from) {
        // The caller makes sure that four bytes are there. The position reported is the one just
        // past the bad digit.
        long v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int d = hexDigitValue(text_[from + k]);
            if (d < 0) {
                fail("неверный \\u", from + k + 1);
                return -1;
            }
            v = v * 16 + d;
        }
        return v;
    }

    // The lead byte tells the length and each following byte carries six bits. 0x416 takes two
    // bytes: 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96.
    static void appendUtf8(std::string& out, unsigned long cp) {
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

    // Starts at the opening quote and ends just past the closing one, appending the decoded text
    // to `out`. After a failure `out` may hold the part read so far.
    bool readString(std::string& out) {
        if (pos_ >= n_ || text_[pos_] != '"') {
            fail("ожидалась строка", pos_);
            return false;
        }
        ++pos_;
        while (true) {
            // Copy the plain run up to the next quote or backslash in one go.
            size_t run = pos_;
            while (run < n_ && text_[run] != '"' && text_[run] != '\\')
                ++run;
            out.append(text_, pos_, run - pos_);
            pos_ = run;
            if (pos_ >= n_) {
                fail("незакрытая строка", n_);
                return false;
            }
            if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
            ++pos_; // the backslash
            if (pos_ >= n_) {
                fail("незакрытая строка", n_);
                return false;
            }
            const char e = text_[pos_++];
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
                if (n_ - pos_ < 4) {
                    fail("обрыв \\u", pos_);
                    return false;
                }
                const long first = readHex4(pos_);
                if (first < 0)
                    return false;
                pos_ += 4;
                unsigned long cp = static_cast<unsigned long>(first);
                // A high surrogate is half of a character. pos_ is past its digits by now, and six
                // more bytes are needed for a second escape: backslash, u and four digits.
                if (cp >= 0xD800 && cp <= 0xDBFF && n_ - pos_ >= 6 && text_[pos_] == '\\' &&
                    text_[pos_ + 1] == 'u') {
                    // pos_ stays put until the second half proves to fit, so that otherwise the
                    // main loop can read this escape again.
                    const long second = readHex4(pos_ + 2);
                    if (second < 0)
                        return false;
                    // Only a low surrogate completes the pair; otherwise the high
                    // one stands alone and the second escape is read on its own.
                    if (second >= 0xDC00 && second <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(second) - 0xDC00);
                        pos_ += 6;
                    }
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                fail("неизвестная escape-последовательность", pos_);
                return false;
            }
        }
    }

    // pos_ is at the opening bracket, as readValue has just seen it.
    JsonValue readArray(int depth) {
        JsonValue arr = JsonValue::array();
        ++pos_; // '['
        skipWhite();
        if (pos_ < n_ && text_[pos_] == ']') {
            ++pos_;
            return arr;
        }
        while (true) {
            JsonValue item = readValue(depth + 1);
            if (failed())
                return JsonValue();
            arr.items_.push_back(std::move(item));
            skipWhite();
            if (pos_ < n_ && text_[pos_] == ',') {
                // A value must follow the comma: in "[1,]" readValue meets the bracket and fails.
                ++pos_;
                continue;
            }
            if (pos_ < n_ && text_[pos_] == ']') {
                ++pos_;
                return arr;
            }
            fail("ожидалось «,» или «]»", pos_ < n_ ? pos_ : n_);
            return JsonValue();
        }
    }

    JsonValue readObject(int depth) {
        JsonValue obj = JsonValue::object();
        ++pos_; // '{'
        skipWhite();
        if (pos_ < n_ && text_[pos_] == '}') {
            ++pos_;
            return obj;
        }
        // Large objects get a key index while they are read, so that a repeated
        // key is found without scanning every member (no quadratic parse).
        KeyIndex index;
        // Filled directly rather than through set, which would scan all members for every key.
        auto& members = obj.members_;
        while (true) {
            if (pos_ >= n_) {
                fail("ожидался ключ", n_);
                return JsonValue();
            }
            std::string key;
            if (!readString(key))
                return JsonValue();
            skipWhite();
            if (pos_ >= n_ || text_[pos_] != ':') {
                fail("ожидалось «:»", pos_ < n_ ? pos_ : n_);
                return JsonValue();
            }
            ++pos_;
            JsonValue value = readValue(depth + 1);
            if (failed())
                return JsonValue();

            // Looked up only after the value is read. Objects nested in that value have used an
            // index of their own, so this one still matches `members`.
            const size_t found = index.find(members, key);
            if (found < members.size()) {
                // The member keeps its first place: {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
                members[found].value = std::move(value);
            } else {
                members.push_back(JsonMember{std::move(key), std::move(value)});
                // Must come right after the append, as it enters the last member.
                index.added(members);
            }

            skipWhite();
            if (pos_ < n_ && text_[pos_] == ',') {
                ++pos_;
                // readString expects the quote at once and skips nothing. It also turns down a
                // comma before the closing brace, since a key must follow.
                skipWhite();
                continue;
            }
            if (pos_ < n_ && text_[pos_] == '}') {
                ++pos_;
                return obj;
            }
            fail("ожидалось «,» или «}»", pos_ < n_ ? pos_ : n_);
            return JsonValue();
        }
    }

    // Held by reference, so the text must outlive the parser; the values returned own copies of
    // their strings.
    const std::string& text_;
    const size_t n_;
    size_t pos_ = 0;
    std::string error_;
};

JsonValue parseJson(const std::string& text, std::string* error) {
    JsonParser parser(text);
    // The error is read only after this call, which fills it. An empty error text is the one sign
    // of success, since a null value may be the document itself.
    JsonValue v = parser.parseDocument();
    if (error)
        *error = parser.error();
    if (!parser.error().empty())
        return JsonValue();
    return v;
}

} // namespace edo
