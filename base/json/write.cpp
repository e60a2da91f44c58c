/*
 * Builds JSON by appending to one string, with a stack of flags, one per open container, telling
 * whether its next entry needs a comma. Scalars and opening brackets go through before_value,
 * which places the separator; key places it itself and sets after_key_ so that the value after it
 * adds none. Begin and end calls must nest as the JSON does, since nothing here checks the
 * balance.
 */
#include "base/json/write.hpp"

#include <charconv>

#include "base/float_text.hpp"
#include "base/text.hpp"

namespace velmora::json {

namespace {
void append_u128(std::string& out, unsigned __int128 v) {
    // The largest value, 2^128 - 1, has 39 digits, so 40 bytes hold any input. Digits are filled
    // in from the back, and the do loop gives "0" for zero.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out.append(p, buf + sizeof buf);
}
}  // namespace

Writer::Writer(bool pretty) : pretty_(pretty) {}

void Writer::newline_indent() {
    out_ += '\n';
    // Two spaces per container still open; the end methods pop first so that the closing bracket
    // lines up with the line that opened it.
    out_.append(2 * first_.size(), ' ');
}

// After "[1" the top flag is false, so the next value gets a comma; a top-level value gets
// nothing.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) {
        first_.back() = false;
    } else {
        out_ += ',';
    }
    if (pretty_) newline_indent();
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}

void Writer::end_object() {
    // Needs an open container, as back() on an empty vector is undefined. The flag must be read
    // before the pop; still true means no entries, so the braces close on the same line.
    bool empty = first_.back();
    first_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    bool empty = first_.back();
    first_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += ']';
}

void Writer::key(std::string_view k) {
    if (!first_.empty()) {
        if (first_.back()) {
            first_.back() = false;
        } else {
            out_ += ',';
        }
    }
    if (pretty_) newline_indent();
    check_text(k);
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::u128(unsigned __int128 v) {
    before_value();
    append_u128(out_, v);
}

void Writer::i128(__int128 v) {
    before_value();
    if (v < 0) {
        out_ += '-';
        // Negated as unsigned because -v would overflow for the lowest value; -2^127 wraps to the
        // magnitude 2^127.
        append_u128(out_, static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
    } else {
        append_u128(out_, static_cast<unsigned __int128>(v));
    }
}

void Writer::f64(double v) {
    before_value();
    float_text::append_document(out_, v);
}

void Writer::f32(float v) {
    before_value();
    float_text::append_document(out_, v);
}

void Writer::string(std::string_view s) {
    before_value();
    check_text(s);
    append_quoted(out_, s);
}

void Writer::check_text(std::string_view s) {
    if (!invalid_text_ && !text::is_valid_utf8(s)) invalid_text_ = std::string(s);
}

void Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: null(); break;
        case Kind::Bool: boolean(v.as_bool()); break;
        case Kind::Number:
            switch (v.number_class()) {
                case NumberClass::Unsigned: u64(v.as_u64()); break;
                case NumberClass::Negative: i64(v.as_i64()); break;
                case NumberClass::Float: f64(v.as_float()); break;
                case NumberClass::Big: raw(v.big_digits()); break;
            }
            break;
        case Kind::String: string(v.as_string()); break;
        case Kind::Array:
            begin_array();
            for (const Value& x : v.items()) value(x);
            end_array();
            break;
        case Kind::Object:
            begin_object();
            for (const Member& m : v.members()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

std::string Writer::take() {
    std::string s = std::move(out_);
    // A moved-from string has unspecified contents, so it is cleared before the writer is used
    // again.
    out_.clear();
    first_.clear();
    after_key_ = false;
    return s;
}

}  // namespace velmora::json
