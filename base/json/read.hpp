// Parsing and typed reading of JSON documents into the workstation's types.
//
// Where errors are placed:
//  - syntax errors where the reader stopped;
//  - a wrong scalar type or an out-of-range number at the value's last byte,
//    a wrong type given as an array/object at the position before it;
//  - "missing field" and "invalid length" at the record's closing brace or
//    bracket, "duplicate field" at the repeated key's closing quote, "unknown
//    variant" at the variant name's closing quote;
//  - an error made without a position (Error::custom from a record check)
//    gets one from the list or record that holds the failing value, where
//    the reader stands once that holder has given up: a list takes the comma
//    after the value and the white space after the comma, a record the white
//    space after the value; either takes its closing bracket or brace when
//    the value is its last one. At the top level the error stays without a
//    position.
//
// Read documents with from_str<T>: it reports the first fault
// in document order, value errors and syntax errors alike. parse() followed
// by read<T>() reports any syntax error first.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/write.hpp"

namespace velmora::json {

// The nesting limit: 128 open arrays/objects are refused.
inline constexpr int max_depth = 128;

// Parses one whole document; anything but white space after it gives
// "trailing characters".
std::expected<Value, Error> parse(std::string_view text);

// Parses the first value; when non-space text follows, `trailing` receives
// the "trailing characters" error (reported only after the value has
// been read successfully).
std::expected<Value, Error> parse_prefix(std::string_view text, std::optional<Error>& trailing);

// Gives `e` a position when it has none, as the holder of element `index`
// of `holder` (an array or object) would: for an array, the position before
// the next element (after the comma and white space), or the array's end
// after its last one; for an object, the position after the white space that
// follows the value, or the closing brace after the last value of a whole
// object.
Error fix_position(Error e, const Value& holder, std::size_t index);

template <class T>
std::expected<T, Error> read(const Value& v) {
    return Codec<T>::read(v);
}

namespace detail {
// Parses `text` for a typed read. On a syntax error `out` holds the document
// up to the error (see Value::is_partial) and `deferred` the error; after a
// whole value, `deferred` may hold "trailing characters". Returns whether
// the value is whole.
// The faults met by a lenient parse: each broken value and cut-short
// container carries the index of its own (Value::fault_index); a failed
// parse's stop is the last. `skip_error` is the error of a reader that drops
// the value holding the stop, when that differs.
struct ReadFaults {
    std::vector<Error> faults;
    std::optional<Error> skip_error;
};
bool parse_for_read(std::string_view text, Value& out, std::optional<Error>& deferred, ReadFaults& faults);

// The syntax error of the document being read by from_str on this thread.
Error syntax_error();
// The fault a broken value or cut-short container belongs to.
Error fault_of(const Value& v);
// The first fault, in document order, of a value that is partial or holds a
// faulty value.
Error first_fault(const Value& v);
// The error for dropping (as a record drops an unknown key) a value that
// holds the document's stop.
Error skip_error();
// Whether the value being read comes from a text being read now (from_str),
// so that readers may look at how a value was written.
bool reading_text();

// The message of an error from a value read only in part (a 128-bit integer
// whose text goes on as a fraction or exponent); the holder of the value
// turns it into the error for what it expected there.
inline constexpr std::string_view kNumberCut = "\x01number read in part";

// While alive, records are read as from a value parsed earlier: a repeated
// key counts once, with its last value.
class ValueModeScope {
public:
    ValueModeScope();
    ~ValueModeScope();
    ValueModeScope(const ValueModeScope&) = delete;
    ValueModeScope& operator=(const ValueModeScope&) = delete;
    static bool active();

private:
    bool saved_;
};

class SyntaxErrorScope {
public:
    SyntaxErrorScope(const Error* e, const ReadFaults* faults);
    ~SyntaxErrorScope();
    SyntaxErrorScope(const SyntaxErrorScope&) = delete;
    SyntaxErrorScope& operator=(const SyntaxErrorScope&) = delete;

private:
    const Error* saved_;
    const ReadFaults* saved_faults_;
};
}  // namespace detail

// Parses and reads a T. The first fault in document
// order wins: a value error before a syntax error is reported, a syntax
// error before any value error is; "trailing characters" comes last.
template <class T>
std::expected<T, Error> from_str(std::string_view text) {
    Value v;
    std::optional<Error> deferred;
    detail::ReadFaults faults;
    bool whole = detail::parse_for_read(text, v, deferred, faults);
    detail::SyntaxErrorScope scope(whole ? nullptr : &*deferred, &faults);
    auto r = Codec<T>::read(v);
    if (!r) {
        // A top-level value read only in part leaves text after it.
        if (r.error().message == detail::kNumberCut) r.error().message = "trailing characters";
        return r;
    }
    if (deferred) return std::unexpected(std::move(*deferred));
    return r;
}

// Reads a T from a value parsed earlier: errors carry no position (the text
// is gone), and a repeated key counts once with its last
// value (the parsed value keeps only that one).
template <class T>
std::expected<T, Error> from_value(const Value& v) {
    detail::ValueModeScope scope;
    auto r = Codec<T>::read(v);
    if (!r) r.error().position.reset();
    return r;
}

template <class T>
std::string to_string(const T& v) {
    Writer w(false);
    Codec<T>::write(w, v);
    return w.take();
}

template <class T>
std::string to_string_pretty(const T& v) {
    Writer w(true);
    Codec<T>::write(w, v);
    return w.take();
}

// ---------------------------------------------------------------------------
// Scalars

namespace detail {
std::expected<bool, Error> read_bool(const Value& v);
std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
std::expected<std::int64_t, Error> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                               std::string_view name);
std::expected<unsigned __int128, Error> read_u128(const Value& v);
std::expected<__int128, Error> read_i128(const Value& v);
std::expected<double, Error> read_f64(const Value& v, std::string_view name);
std::expected<std::string, Error> read_string(const Value& v);
// f64 -> f32 rounded to nearest, overflowing to infinity (Rust's `as f32`).
float narrow_f32(double d);

template <class I>
constexpr std::string_view int_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}
}  // namespace detail

template <>
struct Codec<bool> {
    static std::expected<bool, Error> read(const Value& v) { return detail::read_bool(v); }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= 8) struct Codec<I> {
    static std::expected<I, Error> read(const Value& v) {
        if constexpr (std::is_signed_v<I>) {
            auto r = detail::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                         detail::int_name<I>());
            if (!r) return std::unexpected(std::move(r.error()));
            return static_cast<I>(*r);
        } else {
            auto r = detail::read_unsigned(v, std::numeric_limits<I>::max(), detail::int_name<I>());
            if (!r) return std::unexpected(std::move(r.error()));
            return static_cast<I>(*r);
        }
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>) {
            w.i64(v);
        } else {
            w.u64(v);
        }
    }
};

template <>
struct Codec<unsigned __int128> {
    static std::expected<unsigned __int128, Error> read(const Value& v) { return detail::read_u128(v); }
    static void write(Writer& w, unsigned __int128 v) { w.u128(v); }
};

template <>
struct Codec<__int128> {
    static std::expected<__int128, Error> read(const Value& v) { return detail::read_i128(v); }
    static void write(Writer& w, __int128 v) { w.i128(v); }
};

// f32: read as f64, then narrowed to the nearest f32; written as f32.
template <>
struct Codec<float> {
    static std::expected<float, Error> read(const Value& v) {
        auto r = detail::read_f64(v, "f32");
        if (!r) return std::unexpected(std::move(r.error()));
        return detail::narrow_f32(*r);
    }
    static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<double> {
    static std::expected<double, Error> read(const Value& v) { return detail::read_f64(v, "f64"); }
    static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<std::string> {
    static std::expected<std::string, Error> read(const Value& v) { return detail::read_string(v); }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

// A parsed value, kept as it is.
template <>
struct Codec<Value> {
    static std::expected<Value, Error> read(const Value& v) {
        if (v.is_partial()) return std::unexpected(detail::first_fault(v));
        return v;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

// null -> nullopt; written as null when empty.
template <class T>
struct Codec<std::optional<T>> {
    static std::expected<std::optional<T>, Error> read(const Value& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional<T>(std::move(*r));
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::expected<std::vector<T>, Error> read(const Value& v) {
        if (!v.is_array()) return std::unexpected(Error::invalid_type(v, "a sequence"));
        auto items = v.items();
        std::vector<T> out;
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto r = Codec<T>::read(items[i]);
            if (!r) return std::unexpected(fix_position(std::move(r.error()), v, i));
            out.push_back(std::move(*r));
        }
        if (v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        return out;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& x : v) Codec<T>::write(w, x);
        w.end_array();
    }
};

// A map keyed by strings; a repeated key keeps its last value.
template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
    using M = std::map<std::string, T, Cmp>;
    static std::expected<M, Error> read(const Value& v) {
        if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
        auto members = v.members();
        M out;
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto r = Codec<T>::read(members[i].value);
            if (!r) return std::unexpected(fix_position(std::move(r.error()), v, i));
            out.insert_or_assign(members[i].key, std::move(*r));
        }
        if (v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        return out;
    }
    static void write(Writer& w, const M& m) {
        w.begin_object();
        for (const auto& [k, x] : m) {
            w.key(k);
            Codec<T>::write(w, x);
        }
        w.end_object();
    }
};

// ---------------------------------------------------------------------------
// Records

// Reads one record from an object
// (keys in any order, unknown keys dropped, repeated keys refused) or from an
// array of the values in declaration order.
//
//   StructReader r(value, "Meter");
//   r.field("beats", out.beats);
//   r.field_or("unit", out.unit, 4);
//   r.optional("x", out.x);
//   r.field_with("shape", out.shape, fn);
//   return r.finish(std::move(out));
class StructReader {
public:
    using ReadFn = std::function<std::expected<void, Error>(const Value&)>;

    // `name` appears in "struct Name" and "struct Name with N elements".
    StructReader(const Value& v, std::string_view name);

    // Required field.
    template <class T>
    StructReader& field(std::string_view key, T& out) {
        return bind(key, Mode::Required, &read_into<T>, &out);
    }
    // Field with a default: `out` is set to `def`
    // now and overwritten when the key is present.
    template <class T, class D>
    StructReader& field_or(std::string_view key, T& out, D&& def) {
        out = std::forward<D>(def);
        return bind(key, Mode::Default, &read_into<T>, &out);
    }
    // Optional field with a default: a missing key (or null) gives nullopt, and
    // the array form may leave it off the end.
    template <class T>
    StructReader& optional(std::string_view key, std::optional<T>& out) {
        out.reset();
        return bind(key, Mode::Default, &read_into<std::optional<T>>, &out);
    }
    // Optional field without a default: a missing key (or null) gives nullopt,
    // but the array form must hold it like a required field (only fields with
    // a default may be left off the end).
    template <class T>
    StructReader& nullable(std::string_view key, std::optional<T>& out) {
        out.reset();
        return bind(key, Mode::Optional, &read_into<std::optional<T>>, &out);
    }
    // Required field read by `fn`, which is one of
    //   fn(const Value&) -> std::expected<T, Error>        (assigned to out)
    //   fn(const Value&, T& out) -> std::expected<void, Error>
    //   fn(const Value&) -> std::expected<void, Error>
    template <class T, class F>
    StructReader& field_with(std::string_view key, T& out, F&& fn) {
        return bind(key, Mode::Required, wrap(out, std::forward<F>(fn)));
    }
    // The same with a default value for when the key is missing.
    template <class T, class D, class F>
    StructReader& field_with_or(std::string_view key, T& out, D&& def, F&& fn) {
        out = std::forward<D>(def);
        return bind(key, Mode::Default, wrap(out, std::forward<F>(fn)));
    }
    // Required field read by fn(const Value&) -> std::expected<void, Error>.
    StructReader& field_with(std::string_view key, ReadFn fn) {
        return bind(key, Mode::Required, std::move(fn));
    }

    // In the array form, the fields start at item `n` (the items before it
    // belong to the caller, as an internally tagged enum's tag does).
    StructReader& fields_from_item(std::size_t n) {
        first_item_ = n;
        return *this;
    }

    // Reads the bound fields in document order and reports the first error.
    std::expected<void, Error> finish();
    // finish(), then `value` (the record the fields were bound into):
    //   return r.finish(std::move(out));
    template <class T>
    std::expected<std::remove_cvref_t<T>, Error> finish(T&& value) {
        if (auto r = finish(); !r) return std::unexpected(std::move(r.error()));
        return std::forward<T>(value);
    }

private:
    enum class Mode : std::uint8_t { Required, Optional, Default };
    // Reads a field's value into the object at `out`.
    using ReadInto = std::expected<void, Error> (*)(const Value& v, void* out);
    // A field read through its Codec (`into`, `out`) or by a function of its own (`read`).
    struct Binding {
        std::string_view key;
        Mode mode;
        bool seen = false;
        ReadFn read;
        ReadInto into = nullptr;
        void* out = nullptr;
    };

    // One function per field type, shared by every record with a field of that type: a
    // field bound through its Codec costs its record no callable of its own.
    template <class T>
    static std::expected<void, Error> read_into(const Value& v, void* out) {
        auto r = Codec<T>::read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        *static_cast<T*>(out) = std::move(*r);
        return {};
    }
    template <class T, class F>
    static ReadFn wrap(T& out, F&& fn) {
        using Fn = std::decay_t<F>;
        return [p = &out, f = Fn(std::forward<F>(fn))](const Value& v) -> std::expected<void, Error> {
            if constexpr (std::is_invocable_v<Fn&, const Value&, T&>) {
                return f(v, *p);
            } else {
                using R = std::invoke_result_t<Fn&, const Value&>;
                if constexpr (std::is_same_v<typename R::value_type, void>) {
                    (void)p;
                    return f(v);
                } else {
                    auto r = f(v);
                    if (!r) return std::unexpected(std::move(r.error()));
                    *p = std::move(*r);
                    return {};
                }
            }
        };
    }
    StructReader& bind(std::string_view key, Mode mode, ReadFn fn);
    StructReader& bind(std::string_view key, Mode mode, ReadInto into, void* out);
    static std::expected<void, Error> read_field(const Binding& b, const Value& v);

    const Value& value_;
    std::string_view name_;
    std::vector<Binding> bindings_;
    std::size_t first_item_ = 0;
};

// ---------------------------------------------------------------------------
// Variants (enums tagged from outside: a name, or an object keyed by the name)

// Reads an enum written as a bare string (variant without data) or as an
// object with one key, the variant's name, holding its data.
//
//   VariantReader r(value, kNames);
//   auto index = r.variant();                 // unknown variant, wrong form
//   switch (*index) {
//     case 0: if (auto u = r.unit(); !u) ...   // bare string or {"Name": null}
//     case 3: auto id = r.newtype<std::uint64_t>(); ...
//   }
class VariantReader {
public:
    VariantReader(const Value& v, std::span<const std::string_view> names);

    // The index of the variant in `names`.
    std::expected<std::size_t, Error> variant();
    // Whether the variant came as an object (with data).
    bool has_data() const { return data_ != nullptr; }
    // Unit variant: a bare string, or an object whose value is null.
    std::expected<void, Error> unit();
    // Newtype variant: its data read as T. A bare string gives "invalid type:
    // unit variant, expected newtype variant".
    template <class T>
    std::expected<T, Error> newtype() {
        return data("newtype variant", [](const Value& d) { return Codec<T>::read(d); });
    }
    // The data of a variant with data, read by read(const Value&) ->
    // std::expected<U, Error>. The data is read first and a
    // second key of the object refused after it ("expected value" after the
    // data and the white space that follows it). `kind` names the form in the
    // error for a bare string ("newtype variant", "struct variant", "tuple
    // variant"). An error from reading the data is returned as it is: the
    // record holding the variant positions it when it has none.
    template <class F>
    std::invoke_result_t<F&, const Value&> data(std::string_view kind, F&& read) {
        if (!data_) return std::unexpected(Error::invalid_type("unit variant", kind));
        auto r = read(*data_);
        if (!r) return r;
        if (auto e = check_single_key(); !e) return std::unexpected(std::move(e.error()));
        return r;
    }

private:
    // An object form with more than one key (or cut short after the data).
    std::expected<void, Error> check_single_key() const;

    const Value& value_;
    std::span<const std::string_view> names_;
    const Value* data_ = nullptr;
};

// Internally tagged enums: one object holding the tag key, whose string value
// names the variant, beside the variant's own fields; or an array holding the
// variant's name and then its fields in order.
//
//   TaggedReader t(value, "mode", kModeNames, "Mode");
//   auto index = t.variant();     // missing/duplicate tag, unknown variant
//   StructReader r(value, "Fixed");  // the tag key is dropped as unknown
//   r.field("gain", out.gain);
//   if (auto res = t.finish(r); !res) ...
//
// The variant's fields are read once the whole enum has been taken in, so
// their errors carry no position of their own: the record holding the enum
// places them (and at the top level they have none).
class TaggedReader {
public:
    TaggedReader(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                 std::string_view enum_name);
    std::expected<std::size_t, Error> variant();
    std::expected<void, Error> finish(StructReader& fields) const;
    // Reads a field value with content rules (errors without a position).
    template <class T>
    static std::expected<T, Error> read_content(const Value& v) {
        auto r = Codec<T>::read(v);
        if (!r) r.error().position.reset();
        return r;
    }

private:
    const Value& value_;
    std::string_view tag_;
    std::span<const std::string_view> names_;
    std::string_view enum_name_;
};

// An enum whose variants carry no data: the index of the variant.
std::expected<std::size_t, Error> read_unit_variant(const Value& v, std::span<const std::string_view> names);

// A map key that names a unit variant (a map keyed by an enum): the index,
// or "unknown variant" at the key's closing quote.
std::expected<std::size_t, Error> read_key_variant(const Member& m, std::span<const std::string_view> names);

}  // namespace velmora::json
