/*
 * Builds JSON error messages, manages the storage behind a parsed value, and quotes strings for
 * output. A value's kind and number class together say which payload is live in storage shared by
 * numbers, strings and element blocks, so building, copying, moving and destroying must all agree
 * on that pair. Copy and move construct into a value that holds nothing to release; assignment
 * destroys the old payload first. Errors start without a position unless made from a value that
 * has one, and a later holder may fill the gap. The wording of type errors comes from the value
 * itself, which renders numbers and strings as text.
 */
#include "base/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "base/float_text.hpp"
#include "base/json/read.hpp"
#include "base/text.hpp"

namespace velmora::json {

// ---------------------------------------------------------------- Error

std::string Error::display() const {
    if (!position) return message;
    std::string s = message;
    s += " at line ";
    s += std::to_string(position->line);
    s += " column ";
    s += std::to_string(position->column);
    return s;
}

// Leaves the position empty, which is what lets at() or an enclosing reader place the error later.
Error Error::custom(std::string message) { return Error{std::move(message), std::nullopt}; }

Error Error::missing_field(std::string_view field) {
    return custom("missing field `" + std::string(field) + "`");
}

Error Error::duplicate_field(std::string_view field) {
    return custom("duplicate field `" + std::string(field) + "`");
}

namespace {
// The list of expected names: "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string one_of(std::span<const std::string_view> names) {
    std::string s;
    if (names.size() == 1) {
        s += '`';
        s += names[0];
        s += '`';
    } else if (names.size() == 2) {
        s += '`';
        s += names[0];
        s += "` or `";
        s += names[1];
        s += '`';
    } else {
        s += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) s += ", ";
            s += '`';
            s += names[i];
            s += '`';
        }
    }
    return s;
}
}  // namespace

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
    std::string s = "unknown variant `" + std::string(variant) + "`, ";
    s += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
    return custom(std::move(s));
}

Error Error::unknown_field(std::string_view field, std::span<const std::string_view> expected) {
    std::string s = "unknown field `" + std::string(field) + "`, ";
    s += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
    return custom(std::move(s));
}

Error Error::invalid_type(const Value& got, std::string_view expected) {
    // A broken value reports the fault recorded for it; a complaint about its type would hide the
    // real cause. The returned error keeps whatever position that fault has.
    if (got.is_broken()) return detail::fault_of(got);
    Error e = invalid_type(got.unexpected(), expected);
    e.position = got.is_scalar() ? got.end() : got.before();
    return e;
}

Error Error::invalid_type(std::string_view unexpected, std::string_view expected) {
    return custom("invalid type: " + std::string(unexpected) + ", expected " + std::string(expected));
}

Error Error::invalid_value(std::string_view unexpected, std::string_view expected) {
    return custom("invalid value: " + std::string(unexpected) + ", expected " + std::string(expected));
}

Error Error::invalid_value(const Value& got, std::string_view expected) {
    Error e = invalid_value(got.unexpected(), expected);
    e.position = got.end();
    return e;
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
    return custom("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// The first position wins: an error already placed by an inner reader passes through outer holders
// unchanged. This overload moves the message out of an expiring error, the const one below works
// on a copy.
Error Error::at(Position pos) && {
    if (!position) position = pos;
    return std::move(*this);
}

Error Error::at(Position pos) const& {
    Error e = *this;
    if (!e.position) e.position = pos;
    return e;
}

// ---------------------------------------------------------------- Value

namespace {
template <class T>
T* allocate(std::size_t n) {
    // Returns raw memory with no objects in it; the caller must construct each element in place.
    // Zero elements give null, so an empty array or object owns no block.
    return n == 0 ? nullptr : static_cast<T*>(::operator new(n * sizeof(T)));
}
template <class T>
void release(T* p, std::size_t n) noexcept {
    // `n` is the number of elements constructed, which may be less than the number allocated:
    // copy_from passes its progress here after a throw. The block is freed even when `n` is 0, and
    // only a null pointer is skipped.
    if (!p) return;
    for (std::size_t i = 0; i < n; ++i) p[i].~T();
    ::operator delete(p);
}
// A Big number keeps its digits in the same string member as a JSON string. The number class
// counts only when the kind is Number.
bool uses_string(Kind k, NumberClass c) {
    return k == Kind::String || (k == Kind::Number && c == NumberClass::Big);
}
}  // namespace

void Value::destroy() noexcept {
    if (uses_string(kind_, num_)) {
        s_.~basic_string();
    } else if (kind_ == Kind::Array) {
        release(static_cast<Value*>(arr_.ptr), arr_.n);
    } else if (kind_ == Kind::Object) {
        release(static_cast<Member*>(arr_.ptr), arr_.n);
    }
    // Back to Null, which owns nothing, so a second destroy() releases nothing and a new payload
    // may be constructed over the old one.
    kind_ = Kind::Null;
    num_ = NumberClass::Unsigned;
    flags_ = 0;
    u_ = 0;
}

void Value::copy_from(const Value& o) {
    // Must start on a value with no live payload, since nothing is released here.
    flags_ = o.flags_;
    first_ = o.first_;
    int_digits_ = o.int_digits_;
    before_ = o.before_;
    end_ = o.end_;
    num_ = o.num_;
    if (uses_string(o.kind_, o.num_)) {
        new (&s_) std::string(o.s_);
    } else if (o.kind_ == Kind::Array || o.kind_ == Kind::Object) {
        // The elements (values or members) copied one by one; those made are released if one throws.
        auto copy = [&]<class T>(const T* src) {
            T* p = allocate<T>(o.arr_.n);
            std::uint32_t i = 0;
            try {
                for (; i < o.arr_.n; ++i) new (p + i) T(src[i]);
            } catch (...) {
                release(p, i);
                throw;
            }
            // Stored only once every element has been copied, so a throw never leaves a pointer to
            // a released block.
            arr_.ptr = p;
        };
        if (o.kind_ == Kind::Array) {
            copy(static_cast<const Value*>(o.arr_.ptr));
        } else {
            copy(static_cast<const Member*>(o.arr_.ptr));
        }
        arr_.n = o.arr_.n;
        arr_.fault = o.arr_.fault;
    } else {
        u_ = o.u_;
    }
    // The kind is set last, after the payload it describes exists.
    kind_ = o.kind_;
}

void Value::move_from(Value& o) noexcept {
    flags_ = o.flags_;
    first_ = o.first_;
    int_digits_ = o.int_digits_;
    before_ = o.before_;
    end_ = o.end_;
    num_ = o.num_;
    kind_ = o.kind_;
    if (uses_string(o.kind_, o.num_)) {
        new (&s_) std::string(std::move(o.s_));
        // A moved-from string is still a live object. It has to be destroyed here because `o`
        // becomes Null below, and destroy() would then pass over it.
        o.s_.~basic_string();
        o.u_ = 0;
    } else if (o.kind_ == Kind::Array || o.kind_ == Kind::Object) {
        // Takes over the block itself; no element is moved or copied.
        arr_ = o.arr_;
    } else {
        u_ = o.u_;
    }
    // Without this reset both values would own the same block and release it twice.
    o.kind_ = Kind::Null;
    o.num_ = NumberClass::Unsigned;
    o.flags_ = 0;
}

Value::Value(const Value& other) : u_(0) { copy_from(other); }
Value::Value(Value&& other) noexcept : u_(0) { move_from(other); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is made before the old payload goes, so a throw leaves this value as it was,
        // and `other` may even be an element inside it.
        Value tmp(other);
        destroy();
        move_from(tmp);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        move_from(other);
    }
    return *this;
}

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.b_ = b;
    return v;
}

Value Value::unsigned_number(std::uint64_t u) {
    Value v;
    v.kind_ = Kind::Number;
    v.num_ = NumberClass::Unsigned;
    v.u_ = u;
    return v;
}

Value Value::negative_number(std::int64_t i) {
    Value v;
    v.kind_ = Kind::Number;
    v.num_ = NumberClass::Negative;
    v.i_ = i;
    return v;
}

Value Value::float_number(double f) {
    Value v;
    v.kind_ = Kind::Number;
    v.num_ = NumberClass::Float;
    v.f_ = f;
    return v;
}

Value Value::big_number(std::string digits) {
    Value v;
    // The string is constructed in place because no string lives in the shared storage of a fresh
    // Null value; plain assignment would act on an object that does not exist.
    new (&v.s_) std::string(std::move(digits));
    v.kind_ = Kind::Number;
    v.num_ = NumberClass::Big;
    return v;
}

Value Value::string(std::string s) {
    Value v;
    new (&v.s_) std::string(std::move(s));
    v.kind_ = Kind::String;
    return v;
}

// Moves the elements out of the caller's span, leaving Null values there. The kind changes last,
// so if the allocation throws, `v` is still Null and has nothing to release.
Value Value::array(std::span<Value> items) {
    Value v;
    auto* p = allocate<Value>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) new (p + i) Value(std::move(items[i]));
    v.arr_.ptr = p;
    v.arr_.n = static_cast<std::uint32_t>(items.size());
    v.arr_.fault = 0;
    v.kind_ = Kind::Array;
    return v;
}

Value Value::object(std::span<Member> members) {
    Value v;
    auto* p = allocate<Member>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) new (p + i) Member(std::move(members[i]));
    v.arr_.ptr = p;
    v.arr_.n = static_cast<std::uint32_t>(members.size());
    v.arr_.fault = 0;
    v.kind_ = Kind::Object;
    return v;
}

double Value::as_f64() const {
    // Anything but a number gives 0.0, so a caller that must tell this from a real zero checks the
    // kind first. Integers above 2^53 may be rounded.
    if (kind_ != Kind::Number) return 0.0;
    switch (num_) {
        case NumberClass::Unsigned: return static_cast<double>(u_);
        case NumberClass::Negative: return static_cast<double>(i_);
        case NumberClass::Float: return f_;
        case NumberClass::Big: {
            double d = 0.0;
            std::from_chars(s_.data(), s_.data() + s_.size(), d);
            // Keeps the sign of a zero result when the text starts with a minus.
            if (d == 0.0 && !s_.empty() && s_[0] == '-') d = -0.0;
            return d;
        }
    }
    return 0.0;
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    auto m = members();
    // Searches from the back so that the last of several equal keys wins: with "a" stored as 1 and
    // then 2, the result points to 2. The pointer refers into this object's own block and lasts
    // only as long as that block.
    for (std::size_t i = m.size(); i-- > 0;) {
        if (m[i].key == key) return &m[i].value;
    }
    return nullptr;
}

namespace {
// The wording for an unexpected float: the number as the
// writer would print it ("1.5", "1000.0", "1e20").
std::string float_unexpected(double f) { return "floating point `" + float_text::document(f) + "`"; }
}  // namespace

std::string Value::unexpected() const {
    switch (kind_) {
        case Kind::Null: return "null";
        case Kind::Bool: return b_ ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            switch (num_) {
                case NumberClass::Unsigned: return "integer `" + std::to_string(u_) + "`";
                case NumberClass::Negative: return "integer `" + std::to_string(i_) + "`";
                case NumberClass::Float: return float_unexpected(f_);
                // Big numbers are worded as floats even when their digits form an integer: a 1
                // followed by twenty zeros reads "floating point `1e20`".
                case NumberClass::Big: return float_unexpected(as_f64());
            }
            break;
        case Kind::String: return "string " + text::debug(std::string_view(s_));
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return {};
}

// ---------------------------------------------------------------- quoting

namespace {
constexpr char hex_digits[] = "0123456789abcdef";

// 0: verbatim; otherwise the escape letter, or 'u' for \u00XX.
constexpr auto escape_table = [] {
    struct T {
        char e[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.e[c] = 'u';
    t.e[static_cast<unsigned char>('\b')] = 'b';
    t.e[static_cast<unsigned char>('\f')] = 'f';
    t.e[static_cast<unsigned char>('\n')] = 'n';
    t.e[static_cast<unsigned char>('\r')] = 'r';
    t.e[static_cast<unsigned char>('\t')] = 't';
    t.e[static_cast<unsigned char>('"')] = '"';
    t.e[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();
}  // namespace

// Copies stretches of plain bytes in one go, with `run` marking the start of the stretch not yet
// written. For a"b the quote flushes a, writes \" and moves `run` to b, which the append after the
// loop writes. `s` must not view into `out`, whose buffer may move as it grows.
void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p < end; ++p) {
        // The cast keeps bytes above 0x7f from becoming negative indexes where char is signed.
        char e = escape_table.e[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, p);
        out += '\\';
        out += e;
        if (e == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            out += "00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    // Exact when nothing needs escaping; escapes make the string grow past it.
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

}  // namespace velmora::json
