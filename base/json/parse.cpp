// The JSON reader: one pass over the text, building Value nodes with their
// positions. Errors carry the reader's fixed texts and positions.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "base/json/read.hpp"

namespace velmora::json {

namespace {
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingChars = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursion = "recursion limit exceeded";

// Where an integer part, written without leading zeros, lies among the 128-bit
// limits: only one of 39 digits needs its digits compared.
Value::Whole whole_of(std::string_view digits) {
    // Numbers of equal length without leading zeros order the same as text and as numbers, so
    // plain string comparison is enough below. 2^127 gets a class of its own because it fits a
    // signed 128-bit integer only with a minus sign.
    if (digits.size() < 39) return Value::Whole::UpToI128Max;
    if (digits.size() > 39) return Value::Whole::Beyond;
    constexpr std::string_view kI128Max = "170141183460469231731687303715884105727";
    constexpr std::string_view kI128MinMagnitude = "170141183460469231731687303715884105728";
    constexpr std::string_view kU128Max = "340282366920938463463374607431768211455";
    if (digits <= kI128Max) return Value::Whole::UpToI128Max;
    if (digits == kI128MinMagnitude) return Value::Whole::I128MinMagnitude;
    if (digits <= kU128Max) return Value::Whole::UpToU128Max;
    return Value::Whole::Beyond;
}

// String byte classes: 0 plain ASCII, 1 quote, 2 backslash, 3 control, 4 non-ASCII.
constexpr auto string_class = [] {
    struct T {
        unsigned char c[256];
    } t{};
    for (int i = 0; i < 0x20; ++i) t.c[i] = 3;
    t.c[static_cast<unsigned char>('"')] = 1;
    t.c[static_cast<unsigned char>('\\')] = 2;
    for (int i = 0x80; i < 0x100; ++i) t.c[i] = 4;
    return t;
}();

// The lead byte gives the count n of continuation bytes and the first payload bits. C0, C1 and F5
// to FF cannot start a character and fail at once; an empty range is accepted.
bool valid_utf8(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong forms, values past 0x10FFFF and surrogates, which well-formed
        // continuation bytes can still spell: E0 80 80 decodes to 0, below the 0x800 that a
        // three-byte form must reach.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// cp must be at most 0x10FFFF and no surrogate; parse_unicode_escape sees to both. The high bits
// go in the lead byte and six bits in each later one: 0x20AC becomes E2 82 AC.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
}  // namespace

// A recursive-descent reader over text it does not own, so the text must outlive it. The parse and
// skip functions return false after filling error_. The fields line_ and line_start_ describe the
// line of p_, so whoever moves p_ back must restore them too.
class Parser {
public:
    explicit Parser(std::string_view text, bool lenient = false)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          line_start_(text.data()),
          lenient_(lenient) {}

    // Skips leading whitespace but leaves what follows the value. On failure `out` is still
    // filled: with a broken null, or with a container holding what was read before the error.
    bool parse_value(Value& out);
    // The one place where a newline advances line_: a raw newline inside a string is an error, so
    // accepted text has newlines nowhere else.
    void skip_ws() {
        while (p_ < end_) {
            char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else {
                break;
            }
        }
    }
    bool at_end() const { return p_ == end_; }
    Error take_error() { return std::move(error_); }
    // The faults of a lenient parse, in the order they were met; the stop of
    // a failed parse is added last by finish_faults.
    std::vector<Error> take_faults() { return std::move(faults_); }
    // Copies error_, so it has to run before take_error moves it out. The new entry lands at the
    // index that broken or a cut function stored in the value.
    void add_stop_fault() { faults_.push_back(error_); }
    std::optional<Error> take_skip_error() { return std::move(skip_error_); }
    // An error at the next byte, from the current place.
    Error peek_error_here(const char* msg) { return make_error(msg, peek_index()); }

private:
    bool parse_string(std::string& out);
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex(std::uint32_t& out);
    bool parse_number(Value& out);
    bool parse_array(Value& out);
    bool parse_object(Value& out);
    bool parse_ident(const char* rest);
    // Passes over one value the way a reader that drops it does: numbers and
    // strings are only scanned (no range, surrogate or encoding checks) and
    // nesting has no limit; only what is not well formed stops it.
    bool skip_value();
    bool skip_string();
    bool skip_escape();
    bool skip_integer();
    bool skip_decimal();
    bool skip_exponent();
    char peek_or_null() const { return p_ < end_ ? *p_ : '\0'; }
    // The value where the syntax error struck: a null marked broken.
    bool broken(Value& out, Position before, bool result) {
        out = Value();
        out.flags_ = Value::kBroken;
        // The index this error will get in faults_, which holds as long as broken runs before the
        // push.
        out.u_ = faults_.size();
        out.first_ = broken_first_;
        out.set_integer_part(int_digits_, whole_);
        out.set_positions(before, here());
        return result;
    }
    // A container cut short by the syntax error: what was read so far.
    bool cut_array(Value& out, std::size_t base) {
        // Elements from base up belong to this array; those below belong to arrays still open
        // around it, so the stack shrinks back to base and not to empty.
        out = Value::array(std::span<Value>(values_.data() + base, values_.size() - base));
        values_.resize(base);
        out.flags_ = Value::kCutShort;
        out.arr_.fault = static_cast<std::uint32_t>(faults_.size());
        return false;
    }
    bool cut_object(Value& out, std::size_t base) {
        out = Value::object(std::span<Member>(members_.data() + base, members_.size() - base));
        members_.resize(base);
        out.flags_ = Value::kCutShort;
        out.arr_.fault = static_cast<std::uint32_t>(faults_.size());
        return false;
    }

    Position here() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_)}; }
    std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }
    // One past the next byte, capped at the length, so that position_of counts the byte that was
    // looked at. In "[1 2]" the error at '2' has index() 3 and is reported at column 4.
    std::size_t peek_index() const {
        std::size_t i = index() + 1;
        std::size_t len = static_cast<std::size_t>(end_ - begin_);
        return i < len ? i : len;
    }
    // The position of a byte index: line of the index, column = bytes
    // of that line before it.
    Position position_of(std::size_t i) const {
        // Counts newlines from the start of the text instead of using line_, which has not counted
        // a raw newline that parse_string consumed before failing.
        std::uint32_t line = 1;
        std::size_t line_start = 0;
        const char* s = begin_;
        // memchr wants a real pointer even for no bytes, and an empty view may have none.
        while (i > line_start) {
            const void* nl = std::memchr(s + line_start, '\n', i - line_start);
            if (!nl) break;
            line_start = static_cast<std::size_t>(static_cast<const char*>(nl) - s) + 1;
            ++line;
        }
        return {line, static_cast<std::uint32_t>(i - line_start)};
    }
    Error make_error(const char* msg, std::size_t i) const { return Error{msg, position_of(i)}; }
    // An error at the last consumed byte.
    bool fail(const char* msg) {
        error_ = make_error(msg, index());
        return false;
    }
    // An error at the next byte (the one that was looked at).
    bool fail_peek(const char* msg) {
        error_ = make_error(msg, peek_index());
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::uint32_t line_ = 1;
    const char* line_start_;
    // Goes down at each opening bracket and up after the matching close. Reaching 0 is the error,
    // so at most max_depth - 1 containers can be open at once.
    int remaining_depth_ = max_depth;
    // Finished children of the open containers, innermost last. Each parse function remembers its
    // start as an index, not a pointer, because nested pushes may move the storage.
    std::vector<Value> values_;
    std::vector<Member> members_;
    Error error_;
    // A lenient parse (for typed reading) goes on after a fault in a value
    // under an object key when a skipping reader passes over that value.
    bool lenient_ = false;
    // Set when the skipping reader failed as well. The enclosing objects then do not try again:
    // they would run into the same malformed text.
    bool stopped_ = false;
    std::vector<Error> faults_;
    std::optional<Error> skip_error_;
    // Of the value being read: its first byte, and the integer digits of a number.
    unsigned char broken_first_ = 0;
    std::uint32_t int_digits_ = 0;
    Value::Whole whole_ = Value::Whole::UpToI128Max;
};

bool Parser::parse_value(Value& out) {
    skip_ws();
    Position before = here();
    broken_first_ = p_ == end_ ? 0 : static_cast<unsigned char>(*p_);
    // Cleared for each value, or broken would attach the digits of an earlier number to a value
    // that is not one.
    int_digits_ = 0;
    whole_ = Value::Whole::UpToI128Max;
    if (p_ == end_) return broken(out, before, fail_peek(kEofValue));
    switch (*p_) {
        case 'n':
            ++p_;
            if (!parse_ident("ull")) return broken(out, before, false);
            out = Value();
            break;
        case 't':
            ++p_;
            if (!parse_ident("rue")) return broken(out, before, false);
            out = Value::boolean(true);
            break;
        case 'f':
            ++p_;
            if (!parse_ident("alse")) return broken(out, before, false);
            out = Value::boolean(false);
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            if (!parse_number(out)) return broken(out, before, false);
            break;
        case '"': {
            ++p_;
            std::string s;
            if (!parse_string(s)) return broken(out, before, false);
            out = Value::string(std::move(s));
            break;
        }
        case '[':
            // Checked before the bracket is consumed, so the error points at the bracket itself.
            // The count stays lowered after a failure; parse_object puts it back when it goes on
            // after a fault.
            if (--remaining_depth_ == 0) return broken(out, before, fail_peek(kRecursion));
            ++p_;
            if (!parse_array(out)) {
                // No call to broken here: it would replace the partial container, which is already
                // marked as cut short, by a null.
                out.set_positions(before, here());
                return false;
            }
            ++remaining_depth_;
            break;
        case '{':
            if (--remaining_depth_ == 0) return broken(out, before, fail_peek(kRecursion));
            ++p_;
            if (!parse_object(out)) {
                out.set_positions(before, here());
                return false;
            }
            ++remaining_depth_;
            break;
        default: return broken(out, before, fail_peek(kExpectedValue));
    }
    out.set_positions(before, here());
    return true;
}

// Expects the first letter to be consumed already. Each byte is taken before it is compared, so
// the error falls on the wrong letter: "trie" fails at column 3. What follows the word is left to
// the caller, so "nullx" yields null and leaves the 'x'.
bool Parser::parse_ident(const char* rest) {
    for (; *rest; ++rest) {
        if (p_ == end_) return fail(kEofValue);
        char c = *p_++;
        if (c != *rest) return fail(kExpectedIdent);
    }
    return true;
}

// Starts after the opening quote and ends after the closing one. Plain bytes are not copied
// singly: `start` marks the beginning of the pending run, which is appended when a quote or
// backslash ends it.
bool Parser::parse_string(std::string& out) {
    const char* start = p_;
    bool non_ascii = false;
    for (;;) {
        // Skip plain bytes, eight at a time where possible.
        while (end_ - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            // A byte equal to the quote becomes zero here, and (b - 1) & ~b sets the top bit for a
            // zero byte, as 0 - 1 gives 0xFF. Subtracting 0x20 marks control bytes, and w itself
            // marks non-ASCII ones. A borrow may also mark bytes above a real hit, which does no
            // harm because the bytewise loop below finds the exact place.
            std::uint64_t quote = w ^ (ones * '"');
            std::uint64_t slash = w ^ (ones * '\\');
            std::uint64_t special =
                ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
            if ((special & highs) != 0) break;
            p_ += 8;
        }
        while (p_ < end_ && string_class.c[static_cast<unsigned char>(*p_)] == 0) ++p_;
        if (p_ == end_) {
            return fail(kEofString);
        }
        switch (string_class.c[static_cast<unsigned char>(*p_)]) {
            case 0: break;
            case 1:
                out.append(start, p_);
                ++p_;
                // Checked once over the finished string. Escapes add complete characters, so they
                // can neither cause nor mend a bad sequence among the raw bytes. The error falls
                // on the closing quote, already consumed.
                if (non_ascii &&
                    !valid_utf8(reinterpret_cast<const unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(out.data() + out.size()))) {
                    return fail(kInvalidCodePoint);
                }
                return true;
            case 2:
                out.append(start, p_);
                ++p_;
                if (!parse_escape(out)) return false;
                start = p_;
                break;
            case 3: ++p_; return fail(kControlChar);
            case 4:
                // The byte stays in the pending run; its validity is judged at the closing quote.
                non_ascii = true;
                ++p_;
                break;
        }
    }
}

bool Parser::parse_escape(std::string& out) {
    if (p_ == end_) return fail(kEofString);
    char c = *p_++;
    switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': return parse_unicode_escape(out);
        default: return fail(kInvalidEscape);
    }
    return true;
}

bool Parser::decode_hex(std::uint32_t& out) {
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail(kEofString);
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(*p_++);
        if (h < 0) return fail(kInvalidEscape);
        n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    out = n;
    return true;
}

bool Parser::parse_unicode_escape(std::string& out) {
    std::uint32_t n;
    if (!decode_hex(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(out, n);
        return true;
    }
    if (p_ == end_) return fail(kEofString);
    if (*p_ != '\\') {
        ++p_;
        return fail(kEndOfHexEscape);
    }
    ++p_;
    if (p_ == end_) return fail(kEofString);
    if (*p_ != 'u') {
        ++p_;
        return fail(kEndOfHexEscape);
    }
    ++p_;
    std::uint32_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, with 0x200 it is 0xF600,
    // and adding 0x10000 gives 0x1F600.
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Checks the grammar by hand and then picks the form: integers that fit become 64-bit numbers,
// other integers keep their text, and anything with a fraction or exponent becomes a double that
// also carries the digit count and class of its integer part.
bool Parser::parse_number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    if (p_ == end_) return fail(kEofValue);
    char c = *p_++;
    std::uint64_t significand = 0;
    bool big = false;
    const char* first_digit = p_ - 1;
    if (c == '0') {
        if (p_ < end_ && is_digit(*p_)) return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        while (p_ < end_ && is_digit(*p_)) {
            std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
            // Once a digit overflows 64 bits the significand is meaningless, and `big` stops
            // further arithmetic. 18446744073709551616 gets there at its last digit:
            // 18446744073709551610 still fits, adding 6 does not.
            if (!big && (__builtin_mul_overflow(significand, 10, &significand) ||
                         __builtin_add_overflow(significand, d, &significand))) {
                big = true;
            }
            ++p_;
        }
    } else {
        return fail(kInvalidNumber);
    }
    const char* int_end = p_;
    const std::string_view whole(first_digit, static_cast<std::size_t>(int_end - first_digit));
    int_digits_ = static_cast<std::uint32_t>(std::min<std::size_t>(whole.size(), UINT32_MAX));
    whole_ = whole_of(whole);
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        const char* digits = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        if (p_ == digits) return fail_peek(p_ == end_ ? kEofValue : kInvalidNumber);
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        // The byte before p_ is the sign, or the 'e' when there is none, which counts as positive.
        const bool positive_exponent = p_[-1] != '-';
        if (p_ == end_) return fail(kEofValue);
        char e = *p_++;
        if (!is_digit(e)) return fail(kInvalidNumber);
        // The exponent is read into a 32-bit signed value; at the digit that
        // takes it past that range, a non-zero number with a positive exponent
        // is out of range (reported at that digit) and anything else is zero.
        std::int32_t exp = e - '0';
        bool zero = true;
        // Stops at the 'e', so that in "0.0e5" the 5 does not make the number non-zero.
        for (const char* q = first_digit; q < p_; ++q) {
            if (*q >= '1' && *q <= '9') {
                zero = false;
                break;
            }
            if (*q == 'e' || *q == 'E') break;
        }
        while (p_ < end_ && is_digit(*p_)) {
            const int digit = *p_++ - '0';
            constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
            // Tested before multiplying, so exp itself cannot overflow: with 2147483647 as the
            // limit, 214748364 may take a last digit up to 7, and 2147483648 is caught at the 8.
            if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
                if (!zero && positive_exponent) return fail(kOutOfRange);
                while (p_ < end_ && is_digit(*p_)) ++p_;
                out = Value::float_number(negative ? -0.0 : 0.0);
                out.set_integer_part(int_digits_, whole_);
                return true;
            }
            exp = exp * 10 + digit;
        }
    }

    if (!is_float && !big) {
        if (!negative) {
            out = Value::unsigned_number(significand);
        } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
            // Negated as unsigned because 2^63 has no positive signed counterpart: 0 - 2^63 wraps
            // to 2^63, which converts to the lowest int64_t.
            out = Value::negative_number(static_cast<std::int64_t>(0 - significand));
        } else {
            // "-0" and integers below i64's range count as floats.
            out = Value::big_number(std::string(start, p_));
        }
        return true;
    }

    double d = 0.0;
    // The grammar was checked above, so a range error is the one failure looked for. It does not
    // tell overflow from underflow, hence the work below.
    auto res = std::from_chars(start, p_, d);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: find the decimal magnitude of the value.
        const char* q = first_digit;
        // The value is 0.d1d2... * 10^(magnitude + exponent) with d1 not zero. "123.4e400" has
        // magnitude 3, so the sum 403 is an overflow; "0.001e-400" has magnitude -2, so the sum
        // -402 becomes zero.
        long magnitude = 0;
        bool seen_nonzero = false;
        for (; q < int_end; ++q) {
            if (seen_nonzero || *q != '0') {
                seen_nonzero = true;
                ++magnitude;
            }
        }
        if (q < p_ && *q == '.') {
            for (++q; q < p_ && is_digit(*q); ++q) {
                if (seen_nonzero) break;
                if (*q != '0') {
                    seen_nonzero = true;
                    break;
                }
                --magnitude;
            }
        }
        const char* e = static_cast<const char*>(
            std::memchr(first_digit, 'e', static_cast<std::size_t>(p_ - first_digit)));
        if (!e)
            e = static_cast<const char*>(
                std::memchr(first_digit, 'E', static_cast<std::size_t>(p_ - first_digit)));
        long exponent = 0;
        if (e) {
            const char* x = e + 1;
            bool neg_exp = false;
            if (*x == '+' || *x == '-') neg_exp = *x++ == '-';
            for (; x < p_; ++x) {
                // Stops taking digits once the exponent reaches 100000000, so it stays below 10^9
                // and fits even a 32-bit long.
                if (exponent < 100000000) exponent = exponent * 10 + (*x - '0');
            }
            if (neg_exp) exponent = -exponent;
        }
        if (seen_nonzero && magnitude + exponent > 0) return fail(kOutOfRange);
        d = negative ? -0.0 : 0.0;
    }
    // The conversion matters for a big integer too: one beyond the range of a double, such as 400
    // digits, has failed above instead of being kept as text.
    if (big && !is_float) {
        out = Value::big_number(std::string(start, p_));
    } else {
        out = Value::float_number(d);
        out.set_integer_part(int_digits_, whole_);
    }
    return true;
}

bool Parser::parse_array(Value& out) {
    std::size_t base = values_.size();
    skip_ws();
    // The comma operator first records the error, then yields the false of cut_array as the
    // result.
    if (p_ == end_) return fail_peek(kEofList), cut_array(out, base);
    if (*p_ == ']') {
        ++p_;
        out = Value::array({});
        return true;
    }
    bool has_fault = false;
    for (;;) {
        Value v;
        bool ok = parse_value(v);
        // Passes the mark upward, so that an outer value shows that a member somewhere inside it
        // has a fault.
        has_fault = has_fault || (v.flags_ & (Value::kFaulty | Value::kHasFault)) != 0;
        // Pushed before ok is looked at, so that the element where the error struck is part of the
        // cut array.
        values_.push_back(std::move(v));
        if (!ok) return cut_array(out, base);
        skip_ws();
        if (p_ == end_) return fail_peek(kEofList), cut_array(out, base);
        char c = *p_;
        if (c == ']') {
            ++p_;
            break;
        }
        if (c != ',') return fail_peek(kExpectedListEnd), cut_array(out, base);
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(kEofValue), cut_array(out, base);
        if (*p_ == ']') return fail_peek(kTrailingComma), cut_array(out, base);
    }
    out = Value::array(std::span<Value>(values_.data() + base, values_.size() - base));
    values_.resize(base);
    if (has_fault) out.flags_ = Value::kHasFault;
    return true;
}

bool Parser::parse_object(Value& out) {
    // Members go on the stack in text order, and no check for duplicate keys is made here.
    std::size_t base = members_.size();
    bool has_fault = false;
    skip_ws();
    if (p_ == end_) return fail_peek(kEofObject), cut_object(out, base);
    if (*p_ == '}') {
        ++p_;
        out = Value::object({});
        return true;
    }
    for (;;) {
        // Reading *p_ needs no bounds check: the end of the text was ruled out before the loop and
        // after each comma.
        if (*p_ != '"') return fail_peek(kKeyString), cut_object(out, base);
        ++p_;
        Member m;
        // A member with a broken key is dropped, while one with a broken value is kept below.
        if (!parse_string(m.key)) return cut_object(out, base);
        m.key_end = here();
        skip_ws();
        bool ok;
        // Needed for the two cases without a value, where broken runs without parse_value having
        // cleared these.
        broken_first_ = 0;
        int_digits_ = 0;
        whole_ = Value::Whole::UpToI128Max;
        if (p_ == end_) {
            ok = broken(m.value, here(), fail_peek(kEofObject));
        } else if (*p_ != ':') {
            ok = broken(m.value, here(), fail_peek(kExpectedColon));
        } else {
            ++p_;
            // Saved for the second pass over the value. The line fields go back together with p_,
            // or later positions would be wrong; the depth goes back because a failed container
            // leaves it lowered.
            const char* value_start = p_;
            const std::uint32_t value_line = line_;
            const char* value_line_start = line_start_;
            const int depth = remaining_depth_;
            ok = parse_value(m.value);
            // In {"a": 1e999, "b": 2} the number is out of range yet well formed, so the skip
            // succeeds and "b" is still read. In {"a": [1 2], "b": 2} the skip fails too and the
            // parse stops.
            if (!ok && lenient_ && !stopped_) {
                // Would a reader that drops this value pass over it? Then the
                // fault counts only when the value is read, and the document
                // goes on after it; else the skipping reader's error is kept
                // for when the key turns out to be one the record drops.
                Error parse_error = std::move(error_);
                p_ = value_start;
                line_ = value_line;
                line_start_ = value_line_start;
                if (skip_value()) {
                    // Lands at the index already stored in the value, as nothing was pushed since
                    // the value broke.
                    faults_.push_back(std::move(parse_error));
                    m.value.flags_ |= Value::kFaulty;
                    m.value.set_positions(m.value.before(), here());
                    remaining_depth_ = depth;
                    ok = true;
                } else {
                    // skip_value left its own error in error_; the parser's goes back there, being
                    // the one that parse_for_read hands out.
                    skip_error_ = std::move(error_);
                    error_ = std::move(parse_error);
                    stopped_ = true;
                }
            }
        }
        has_fault = has_fault || (m.value.flags_ & (Value::kFaulty | Value::kHasFault)) != 0;
        if (ok) skip_ws();
        m.after_value = here();
        members_.push_back(std::move(m));
        if (!ok) return cut_object(out, base);
        if (p_ == end_) return fail_peek(kEofObject), cut_object(out, base);
        char c = *p_;
        if (c == '}') {
            ++p_;
            break;
        }
        if (c != ',') return fail_peek(kExpectedObjectEnd), cut_object(out, base);
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(kEofValue), cut_object(out, base);
        if (*p_ == '}') return fail_peek(kTrailingComma), cut_object(out, base);
    }
    out = Value::object(std::span<Member>(members_.data() + base, members_.size() - base));
    members_.resize(base);
    if (has_fault) out.flags_ = Value::kHasFault;
    return true;
}

// ------------------------------------------------------------- skipping

bool Parser::skip_value() {
    // Loops with its own stack of one byte per open container instead of recursing, so deep
    // nesting costs a little memory and no call stack.
    std::string frames;  // the open '[' and '{', innermost last
    // The container around the value being read, or 0 at the top level. It stays out of `frames`
    // until another container opens inside it: in [1,{"a":2}] the '[' is here while 1 is read, is
    // pushed at the '{' and popped when '}' closes.
    char enclosing = 0;
    for (;;) {
        skip_ws();
        if (p_ == end_) return fail_peek(kEofValue);
        char frame = 0;
        switch (*p_) {
            case 'n':
                ++p_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++p_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++p_;
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                ++p_;
                if (!skip_integer()) return false;
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                if (!skip_integer()) return false;
                break;
            case '"':
                ++p_;
                if (!skip_string()) return false;
                break;
            case '[':
            case '{':
                if (enclosing != 0) frames.push_back(enclosing);
                enclosing = 0;
                frame = *p_++;
                break;
            default: return fail_peek(kExpectedValue);
        }
        // False right after an opening bracket, where a close or a first value may come but no
        // comma.
        bool accept_comma;
        if (frame != 0) {
            accept_comma = false;
        } else if (enclosing != 0) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!frames.empty()) {
            accept_comma = true;
            frame = frames.back();
            frames.pop_back();
        } else {
            return true;
        }
        // Close what ends here, until a comma or a new value.
        for (;;) {
            skip_ws();
            if (p_ == end_) return fail_peek(frame == '[' ? kEofList : kEofObject);
            const char c = *p_;
            if (c == ',' && accept_comma) {
                // "[1,]" is refused after this: a value has to follow the comma, and ']' starts
                // none.
                ++p_;
                break;
            }
            // Anything but a comma or the matching close is an error, except just after opening,
            // where it is left to the key or value check: in "[}" the '}' then fails as an
            // expected value.
            if (!((c == ']' && frame == '[') || (c == '}' && frame == '{'))) {
                if (accept_comma) return fail_peek(frame == '[' ? kExpectedListEnd : kExpectedObjectEnd);
                break;
            }
            ++p_;
            if (frames.empty()) return true;
            frame = frames.back();
            frames.pop_back();
            accept_comma = true;
        }
        // An object needs its key and colon before each value, both after '{' and after a comma.
        if (frame == '{') {
            skip_ws();
            if (p_ == end_) return fail_peek(kEofObject);
            if (*p_ != '"') return fail_peek(kKeyString);
            ++p_;
            if (!skip_string()) return false;
            skip_ws();
            if (p_ == end_) return fail_peek(kEofObject);
            if (*p_ != ':') return fail_peek(kExpectedColon);
            ++p_;
        }
        enclosing = frame;
    }
}

bool Parser::skip_string() {
    for (;;) {
        // Non-ASCII bytes pass unchecked, so a string that parse_string refuses for its encoding
        // can still be skipped.
        while (p_ < end_ && string_class.c[static_cast<unsigned char>(*p_)] != 1 &&
               string_class.c[static_cast<unsigned char>(*p_)] != 2 &&
               string_class.c[static_cast<unsigned char>(*p_)] != 3)
            ++p_;
        if (p_ == end_) return fail(kEofString);
        switch (string_class.c[static_cast<unsigned char>(*p_)]) {
            case 1: ++p_; return true;
            case 2:
                ++p_;
                if (!skip_escape()) return false;
                break;
            default: return fail(kControlChar);  // at the character, not after it
        }
    }
}

bool Parser::skip_escape() {
    if (p_ == end_) return fail(kEofString);
    switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            // Any four hex digits: whether they make a character is not asked.
            std::uint32_t unused;
            return decode_hex(unused);
        }
        default: return fail(kInvalidEscape);
    }
}

bool Parser::skip_integer() {
    // Entered at the first digit, with a minus already consumed. The step forward is guarded, so
    // at the end of the text '\0' falls through to the invalid-number error.
    const char c = peek_or_null();
    if (p_ < end_) ++p_;
    if (c == '0') {
        if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek_or_null())) ++p_;
    } else {
        return fail(kInvalidNumber);
    }
    const char next = peek_or_null();
    if (next == '.') return skip_decimal();
    if (next == 'e' || next == 'E') return skip_exponent();
    return true;
}

bool Parser::skip_decimal() {
    ++p_;
    bool digit = false;
    while (is_digit(peek_or_null())) {
        ++p_;
        digit = true;
    }
    if (!digit) return fail_peek(kInvalidNumber);
    const char next = peek_or_null();
    if (next == 'e' || next == 'E') return skip_exponent();
    return true;
}

bool Parser::skip_exponent() {
    ++p_;
    const char sign = peek_or_null();
    if (sign == '+' || sign == '-') ++p_;
    const char c = peek_or_null();
    if (p_ < end_) ++p_;
    // The digits after this are passed over without computing a value, so 1e999999999999 is
    // accepted here though parse_number calls it out of range.
    if (!is_digit(c)) return fail(kInvalidNumber);
    while (is_digit(peek_or_null())) ++p_;
    return true;
}

std::expected<Value, Error> parse_prefix(std::string_view text, std::optional<Error>& trailing) {
    // Strict parse: the first error ends it. Text after the value does not fail the call:
    // `trailing` gets the error and the value is still returned. With nothing left over,
    // `trailing` is not touched.
    Parser parser(text);
    Value v;
    if (!parser.parse_value(v)) return std::unexpected(parser.take_error());
    parser.skip_ws();
    if (!parser.at_end()) trailing = parser.peek_error_here(kTrailingChars);
    return v;
}

namespace detail {
bool parse_for_read(std::string_view text, Value& out, std::optional<Error>& deferred, ReadFaults& faults) {
    // Lenient parse. The result is false when the parse had to stop, with `out` holding what was
    // read and `deferred` the stopping error. After a complete value, `deferred` is set just for
    // trailing text.
    Parser parser(text, true);
    if (!parser.parse_value(out)) {
        // The order matters: add_stop_fault copies the error that take_error then moves out, and
        // take_faults must come after the copy.
        parser.add_stop_fault();
        deferred = parser.take_error();
        faults.faults = parser.take_faults();
        faults.skip_error = parser.take_skip_error();
        return false;
    }
    faults.faults = parser.take_faults();
    parser.skip_ws();
    if (!parser.at_end()) deferred = parser.peek_error_here(kTrailingChars);
    return true;
}
}  // namespace detail

std::expected<Value, Error> parse(std::string_view text) {
    std::optional<Error> trailing;
    auto v = parse_prefix(text, trailing);
    // An error in the value itself is returned as it is; trailing text turns a good value into an
    // error.
    if (v && trailing) return std::unexpected(std::move(*trailing));
    return v;
}

}  // namespace velmora::json
