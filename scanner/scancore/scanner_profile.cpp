/*
 * Turns a ScannerProfile into its JSON text and back. writeProfile fills a table of keys and
 * finished JSON values and joins the rows. On the way back loadProfile calls readProfile, which
 * runs a one-pass reader over the text: for each member it reads a key, then a value with its
 * kind, and apply stores the value if a field takes that key and kind. The two directions share no
 * table, so a new field needs a row in writeProfile and a branch in apply under the same key.
 */
#include "scanner/scancore/scanner_profile.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace scancore {

std::string transportName(ScannerTransport transport) {
    switch (transport) {
    case ScannerTransport::Hid:
        return "hid";
    case ScannerTransport::Serial:
        return "serial";
    case ScannerTransport::Sim:
        return "sim";
    // None and values outside the enum share this word, which parseTransport turns back into None.
    default:
        return "none";
    }
}

ScannerTransport parseTransport(std::string_view word) {
    if (word == "hid")
        return ScannerTransport::Hid;
    if (word == "serial")
        return ScannerTransport::Serial;
    if (word == "sim")
        return ScannerTransport::Sim;
    return ScannerTransport::None;
}

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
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
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass for
            // control characters without the cast. With it they reach the else branch and are
            // copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                // Six characters and the closing zero take 7 of the 8 bytes.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Strings go through quoted, while numbers and booleans stand bare. The reader depends on this:
// apply looks at the kind of a value, so a number written in quotes would be ignored on loading.
std::string writeProfile(const ScannerProfile& p) {
    const std::pair<const char*, std::string> members[] = {
        {"transport", quoted(transportName(p.transport))},
        {"deviceId", quoted(p.deviceId)},
        {"deviceName", quoted(p.deviceName)},
        {"prefix", quoted(p.prefix)},
        {"suffix", quoted(p.suffix)},
        {"terminator", quoted(p.terminator)},
        {"gsSubstitute", quoted(p.gsSubstitute)},
        {"gsMissing", boolText(p.gsMissing)},
        {"aimId", boolText(p.aimId)},
        {"burstGapMs", std::to_string(p.burstGapMs)},
        {"frameTimeoutMs", std::to_string(p.frameTimeoutMs)},
        {"minLength", std::to_string(p.minLength)},
        {"maxGapMs", std::to_string(p.maxGapMs)},
        {"baud", std::to_string(p.baud)},
        {"dataBits", std::to_string(p.dataBits)},
        {"parity", quoted(std::string(1, p.parity))},
        {"stopBits", std::to_string(p.stopBits)},
        {"rtsCts", boolText(p.rtsCts)},
        {"configured", boolText(p.configured)},
        {"exclusiveCapture", boolText(p.exclusiveCapture)},
    };
    std::string out = "{\n";
    for (size_t i = 0; i < std::size(members); ++i) {
        // JSON allows no comma after the last member, so the last row gets a bare line feed.
        out += "    \"";
        out += members[i].first;
        out += "\": " + members[i].second + (i + 1 < std::size(members) ? ",\n" : "\n");
    }
    return out + "}\n";
}

namespace {

// 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
int32_t clampToInt32(double value) {
    // Truncation toward zero within the 32-bit range; a plain cast of a
    // value outside it is undefined.
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that isHex accepts. Setting bit 0x20 folds capitals to small letters: 'B'
// becomes 'b', and 'b' - 'a' + 10 is 11.
int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Four hex digits reach at most 0xFFFF, so three bytes are enough. For 0x416 the two-byte branch
// gives 0xC0 | 0x10 and 0x80 | 0x16, that is D0 96.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Gathers a run loosely and leaves its grammar to readDecimal. The letters of "inf" and "nan",
// which from_chars would accept, are not in the set, so neither can get in as a number.
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Whether a decimal text that from_chars found out of range is too large
// (rather than too small): where its first significant digit stands,
// shifted by the exponent.
bool beyondLargest(std::string_view number) {
    // "1e400" has its first digit at place 0, and 0 + 400 is not negative, so it is too large;
    // "1e-400" gives -400, so it is too small.
    size_t i = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, i);
    long long exponent = 0;
    if (i != std::string_view::npos) {
        size_t j = i + 1;
        const bool negative = j < number.size() && number[j] == '-';
        if (j < number.size() && (number[j] == '-' || number[j] == '+'))
            ++j;
        // The bound stops the loop once the exponent reaches a million, so a long row of digits
        // cannot overflow it; the sign of the sum is settled long before that.
        for (; j < number.size() && exponent < 1000000; ++j)
            exponent = exponent * 10 + (number[j] - '0');
        exponent = negative ? -exponent : exponent;
    }
    long long place = 0; // the power of ten of the first significant digit
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return false;
    // In "12" the digit 1 stands at 2 - 0 - 1 = 1, the tens; in "0.001" it stands at -(4 - 1) =
    // -3. A minus sign shifts point and first alike and so changes nothing.
    place = first < point ? (long long)(point - first) - 1 : -(long long)(first - point);
    return place + exponent >= 0;
}

// The longest start of the run that forms a decimal number; 0 when none does.
double readDecimal(std::string_view run) {
    // from_chars takes a leading minus but no plus, so the plus is removed here. A second sign
    // after it makes the text no number; otherwise "+-5" would be read as -5.
    if (!run.empty() && run[0] == '+') {
        run.remove_prefix(1);
        if (!run.empty() && (run[0] == '+' || run[0] == '-'))
            return 0;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // from_chars leaves value untouched when the result is out of range, so the text itself must
    // tell which side it fell off. end marks where the number stopped, which keeps the rest of the
    // run out of that test.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = run[0] == '-';
        if (!beyondLargest(std::string_view(run.data(), size_t(end - run.data()))))
            return 0;
        // The largest double stands in for the true value; clampToInt32 then brings it to the
        // 32-bit limit of the same sign.
        return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    }
    return ec == std::errc() ? value : 0;
}

// One member value as the reader sees it.
struct Value {
    // kind tells which of the members below holds the value: text for String, flag for Bool,
    // number for Number, none for Null and Skipped.
    enum Kind { String, Bool, Null, Number, Skipped } kind = Null;
    std::string text;
    bool flag = false;
    double number = 0;
};

class ProfileReader {
public:
    explicit ProfileReader(std::string_view text) : s_(text) {}

    // Members are taken until the closing brace, and whatever follows it is not looked at. Commas
    // are skipped wherever a member may start, so missing, doubled and trailing ones are accepted.
    bool read(ScannerProfile& profile) {
        skipSpace();
        if (!take('{'))
            return false;
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size())
                return false;
            const char c = s_[pos_];
            if (c == '}')
                return true;
            if (c == ',') {
                ++pos_;
                continue;
            }
            // Both are made anew for each member because readString appends to the string it is
            // given.
            std::string key;
            Value value;
            if (c != '"' || !readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!readValue(value))
                return false;
            apply(profile, key, value);
        }
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ >= s_.size() || s_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    // pos_ moves only on a full match, so readValue can try one word after another from the same
    // place. pos_ must not exceed the size of the text, or substr throws.
    bool takeWord(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // At the opening quote.
    bool readString(std::string& out) {
        ++pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size())
                return false;
            switch (const char e = s_[pos_++]) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // pos_ is at most the size here, so the unsigned difference cannot wrap.
                if (s_.size() - pos_ < 4)
                    return false;
                unsigned code = 0;
                for (size_t i = 0; i < 4 && isHex(s_[pos_ + i]); ++i)
                    code = code * 16 + unsigned(hexValue(s_[pos_ + i]));
                pos_ += 4;
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // An object or array skipped to its matching bracket; only brackets of
    // its own kind count, and strings inside are passed over.
    bool skipNested(char open, char close) {
        // The scan starts on the opening bracket itself, so depth is 1 before a closing one can be
        // met. "[[1],2]" takes it through 1, 2, 1, 0.
        int depth = 0;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. If the text stops right after a backslash, pos_ lands one past the
                // size, which is why the test below uses >=.
                while (pos_ < s_.size() && s_[pos_] != '"')
                    pos_ += s_[pos_] == '\\' ? 2 : 1;
                if (pos_ >= s_.size())
                    return false;
                ++pos_;
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    // The first character decides the kind. A run of number characters that forms no number, such
    // as a lone "-", is not an error but reads as 0.
    bool readValue(Value& v) {
        if (pos_ >= s_.size())
            return false;
        const char c = s_[pos_];
        if (c == '"') {
            v.kind = Value::String;
            return readString(v.text);
        }
        for (const bool flag : {true, false}) {
            if (takeWord(flag ? "true" : "false")) {
                v.kind = Value::Bool;
                v.flag = flag;
                return true;
            }
        }
        if (takeWord("null")) {
            v.kind = Value::Null;
            return true;
        }
        if (isNumberChar(c)) {
            const size_t start = pos_;
            while (pos_ < s_.size() && isNumberChar(s_[pos_]))
                ++pos_;
            v.kind = Value::Number;
            v.number = readDecimal(s_.substr(start, pos_ - start));
            return true;
        }
        if (c == '{' || c == '[') {
            v.kind = Value::Skipped;
            return skipNested(c, c == '{' ? '}' : ']');
        }
        return false;
    }

    // An unknown key, or a known key with a value of another kind, is passed over without failing
    // the read, so null leaves a field as it was. When a key occurs twice, the later value wins.
    static void apply(ScannerProfile& p, const std::string& key, const Value& v) {
        if (v.kind == Value::String) {
            std::string* text = key == "deviceId"       ? &p.deviceId
                                : key == "deviceName"   ? &p.deviceName
                                : key == "prefix"       ? &p.prefix
                                : key == "suffix"       ? &p.suffix
                                : key == "terminator"   ? &p.terminator
                                : key == "gsSubstitute" ? &p.gsSubstitute
                                                        : nullptr;
            if (text)
                *text = v.text;
            else if (key == "transport")
                p.transport = parseTransport(v.text);
            else if (key == "parity" && (v.text == "N" || v.text == "E" || v.text == "O"))
                p.parity = v.text[0];
        } else if (v.kind == Value::Bool) {
            bool* flag = key == "gsMissing"          ? &p.gsMissing
                         : key == "aimId"            ? &p.aimId
                         : key == "configured"       ? &p.configured
                         : key == "exclusiveCapture" ? &p.exclusiveCapture
                         : key == "rtsCts"           ? &p.rtsCts
                                                     : nullptr;
            if (flag)
                *flag = v.flag;
        } else if (v.kind == Value::Number) {
            int32_t* number = key == "burstGapMs"       ? &p.burstGapMs
                              : key == "frameTimeoutMs" ? &p.frameTimeoutMs
                              : key == "minLength"      ? &p.minLength
                              : key == "maxGapMs"       ? &p.maxGapMs
                              : key == "baud"           ? &p.baud
                              : key == "dataBits"       ? &p.dataBits
                              : key == "stopBits"       ? &p.stopBits
                                                        : nullptr;
            if (number)
                *number = clampToInt32(v.number);
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

} // namespace

bool readProfile(std::string_view text, ScannerProfile& profile) {
    return ProfileReader(text).read(profile);
}

// Members absent from an accepted text end up at their defaults, not at what profile held before.
bool loadProfile(std::string_view text, ScannerProfile& profile) {
    ScannerProfile fresh;
    if (!readProfile(text, fresh))
        return false;
    profile = std::move(fresh);
    return true;
}

} // namespace scancore
