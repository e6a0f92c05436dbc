/*
 * Decides what a YAML scalar means from its tag, its quoting and its text, and converts it to a
 * boolean or an unsigned number. ResolveScalar looks at tag and style and leaves the text to
 * resolvePlain, which tries null, boolean, infinity or NaN, integer and float in that order before
 * settling on text. UnsignedOf and BoolOf start from the same resolution, so a conversion agrees
 * with the kind that KindTag names. There is no shared state, and a value that does not convert
 * gives nullopt.
 */
#include "platform/yaml/resolve.hpp"

#include <charconv>
#include <initializer_list>
#include <string>

#include "platform/base/hex.hpp"

namespace yaml {

namespace {

constexpr std::string_view coreTagPrefix = "tag:yaml.org,2002:";

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
    for (std::string_view item : set) {
        if (s == item) {
            return true;
        }
    }
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s, int base) {
    // Refusing empty text is what keeps a lone "-" or "0x" from counting as an integer.
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        const int d = hex::DigitValue(c);
        if (d < 0 || d >= base) {
            return false;
        }
    }
    return true;
}

// Digits views the string given to readInteger, which must therefore outlive this value.
struct integerText {
    bool Negative = false;
    int Base = 10;
    std::string_view Digits;
};

// readInteger recognises an integer with its underscores already removed:
// a sign, then 0x/0o/0b digits, a 0 followed by octal digits, or decimal.
std::optional<integerText> readInteger(std::string_view s) {
    integerText out;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        out.Negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only lower-case prefixes count: 0o17 is 15, while 0X1F is no integer.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        out.Base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        out.Digits = s.substr(2);
    } else if (s.size() >= 2 && s[0] == '0' && allDigits(s.substr(1), 8)) {
        // A leading 0 means octal only if all the other digits fit: 010 is 8, but 09 falls through
        // to decimal and is 9.
        out.Base = 8;
        out.Digits = s.substr(1);
    } else {
        out.Digits = s;
    }
    if (!allDigits(out.Digits, out.Base)) {
        return std::nullopt;
    }
    return out;
}

// isFloat matches [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloat(std::string_view s) {
    size_t i = 0;
    // Moves i past a run of digits and tells whether there was at least one.
    auto digits = [&] {
        const size_t start = i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    } else {
        if (!digits()) {
            return false;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The result is ignored because digits after the point are optional here: "1." is a
            // float.
            digits();
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == s.size();
}

bool isInfOrNaN(std::string_view s) {
    return oneOf(
        s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"});
}

// Underscores are dropped wherever they stand, so 1_000 reads as 1000.
std::string withoutUnderscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '_') {
            out.push_back(c);
        }
    }
    return out;
}

ScalarKind resolvePlain(std::string_view v) {
    // Matching "" here also guarantees that front() below has a character to read.
    if (oneOf(v, {"", "~", "null", "Null", "NULL"})) {
        return ScalarKind::Null;
    }
    if (oneOf(v, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
        return ScalarKind::Bool;
    }
    if (isInfOrNaN(v)) {
        return ScalarKind::Float;
    }
    // Only text that starts like a number is tried as one; "_1" stays text.
    const char first = v.front();
    if (!isDigit(first) && first != '+' && first != '-' && first != '.') {
        return ScalarKind::Str;
    }
    const std::string plain = withoutUnderscores(v);
    // Integers go first because isFloat matches plain digits too: 12 is an integer, 1.5 a float,
    // and 1.2.3 matches neither and stays text.
    if (readInteger(plain)) {
        return ScalarKind::Int;
    }
    if (isFloat(plain)) {
        return ScalarKind::Float;
    }
    return ScalarKind::Str;
}

std::optional<uint64_t> unsignedOfInteger(const integerText& t) {
    uint64_t v = 0;
    const auto base = static_cast<uint64_t>(t.Base);
    for (char c : t.Digits) {
        const auto d = static_cast<uint64_t>(hex::DigitValue(c));
        // Tests for overflow before multiplying. In base 10 with v at 1844674407370955161, a next
        // digit of 5 just fits and gives UINT64_MAX, while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / base) {
            return std::nullopt;
        }
        v = v * base + d;
    }
    // -0 is accepted as 0; other negative numbers are refused.
    if (t.Negative && v != 0) {
        return std::nullopt;
    }
    return v;
}

std::optional<uint64_t> unsignedOfFloat(std::string_view s) {
    // from_chars takes a leading minus but no plus.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // .inf and .nan do not parse here and so fail too.
    if (ec != std::errc() || end != s.data() + s.size() || !(d >= 0) || d >= 18446744073709551616.0) {
        return std::nullopt;
    }
    // The check above keeps d from 0 to below 2^64, outside which this cast is undefined. A
    // fraction is cut off: 1.9 gives 1, and 1e3 gives 1000.
    return static_cast<uint64_t>(d);
}

}  // namespace

ScalarKind ResolveScalar(const Node& scalar) {
    // Aliases are not followed here, so callers pass the node an alias stands for.
    if (scalar.Kind != NodeKind::Scalar) {
        return ScalarKind::Str;
    }
    if (!scalar.Tag.empty()) {
        const std::string_view tag = scalar.Tag;
        const bool coreNonText =
            tag.starts_with(coreTagPrefix) && oneOf(tag.substr(coreTagPrefix.size()), {"null", "bool", "int", "float"});
        // !!str, the bare "!" and tags of other schemas all mean text.
        if (!coreNonText) {
            return ScalarKind::Str;
        }
        // The tag lets the text be resolved even when quoted but does not force the kind: !!int
        // "5" is an integer, !!int abc is still text.
        return resolvePlain(scalar.Value);
    }
    if (!scalar.Plain) {
        return ScalarKind::Str;
    }
    return resolvePlain(scalar.Value);
}

std::string_view KindTag(ScalarKind kind) {
    switch (kind) {
        case ScalarKind::Null:
            return "!!null";
        case ScalarKind::Bool:
            return "!!bool";
        case ScalarKind::Int:
            return "!!int";
        case ScalarKind::Float:
            return "!!float";
        case ScalarKind::Str:
            break;
    }
    return "!!str";
}

std::optional<uint64_t> UnsignedOf(const Node& scalar) {
    const ScalarKind kind = ResolveScalar(scalar);
    if (kind != ScalarKind::Int && kind != ScalarKind::Float) {
        return std::nullopt;
    }
    const std::string plain = withoutUnderscores(scalar.Value);
    if (kind == ScalarKind::Int) {
        // readInteger cannot fail here, since resolvePlain chose Int by running it on the same
        // text without underscores. plain has to be a named local because the digits view it.
        return unsignedOfInteger(*readInteger(plain));
    }
    return unsignedOfFloat(plain);
}

std::optional<bool> BoolOf(const Node& scalar) {
    switch (ResolveScalar(scalar)) {
        case ScalarKind::Bool:
            // The first letter is enough, as only spellings of true and false resolve to Bool.
            return scalar.Value.front() == 't' || scalar.Value.front() == 'T';
        // These words resolve as text and count as booleans only when one is asked for, quoted or
        // not. A quoted "true" is also text but is not in these lists, so it gives nullopt.
        case ScalarKind::Str:
            if (oneOf(scalar.Value, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
                return true;
            }
            if (oneOf(scalar.Value, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
                return false;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace yaml
