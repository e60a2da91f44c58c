#include "base/json/read.hpp"

#include <cmath>
#include <limits>

namespace velmora::json {

namespace {
// The position of an error at the first byte of `v` (looked at or consumed,
// it is the same).
Position first_byte(const Value& v) {
    Position p = v.before();
    ++p.column;
    return p;
}

Error error_at(const char* msg, Position pos) { return Error{msg, pos}; }

constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kTrailingChars = "trailing characters";

// Digits of a big integer (optional '-'), exactly; false when they do not fit.
bool parse_u128_digits(std::string_view s, unsigned __int128& out) {
    unsigned __int128 v = 0;
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : s) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}
}  // namespace

namespace detail {
namespace {
thread_local const Error* current_syntax_error = nullptr;
thread_local const ReadFaults* current_faults = nullptr;
thread_local bool value_mode = false;
bool value_mode_active() { return value_mode; }
}  // namespace

Error syntax_error() {
    if (current_syntax_error) return *current_syntax_error;
    return Error::custom("EOF while parsing a value");
}

Error fault_of(const Value& v) {
    const std::uint32_t i = v.fault_index();
    if (current_faults && i < current_faults->faults.size()) return current_faults->faults[i];
    return syntax_error();
}

Error first_fault(const Value& v) {
    if (v.is_broken()) return fault_of(v);
    if (v.is_array()) {
        for (const Value& item : v.items()) {
            if (item.is_partial()) return first_fault(item);
        }
    } else if (v.is_object()) {
        for (const Member& m : v.members()) {
            if (m.value.is_partial()) return first_fault(m.value);
        }
    }
    if (v.is_cut_short()) return fault_of(v);
    return syntax_error();
}

bool reading_text() { return current_faults != nullptr && !value_mode_active(); }

Error skip_error() {
    if (current_faults && current_faults->skip_error) return *current_faults->skip_error;
    return syntax_error();
}

ValueModeScope::ValueModeScope() : saved_(value_mode) { value_mode = true; }
ValueModeScope::~ValueModeScope() { value_mode = saved_; }
bool ValueModeScope::active() { return value_mode; }

SyntaxErrorScope::SyntaxErrorScope(const Error* e, const ReadFaults* faults)
    : saved_(current_syntax_error), saved_faults_(current_faults) {
    current_syntax_error = e;
    current_faults = faults;
}
SyntaxErrorScope::~SyntaxErrorScope() {
    current_syntax_error = saved_;
    current_faults = saved_faults_;
}
}  // namespace detail

Error fix_position(Error e, const Value& holder, std::size_t index) {
    if (e.message == detail::kNumberCut) {
        // A value read only in part: its holder wanted a comma or its end there.
        e.message = holder.is_object() ? "expected `,` or `}`" : "expected `,` or `]`";
        return e;
    }
    if (e.position) return e;
    std::size_t n = holder.size();
    if (holder.is_array()) {
        // The list is closed after the failing element: a comma and the white
        // space after it are taken, or the closing bracket.
        e.position = index + 1 < n ? holder.items()[index + 1].before() : holder.end();
    } else if (holder.is_object() && index < n && (index + 1 < n || holder.is_cut_short())) {
        // The object is closed after the failing value: the white space after
        // it is taken, a comma is not.
        e.position = holder.members()[index].after_value;
    } else {
        e.position = holder.end();
    }
    return e;
}

namespace detail {

std::expected<bool, Error> read_bool(const Value& v) {
    if (!v.is_bool()) return std::unexpected(Error::invalid_type(v, "a boolean"));
    return v.as_bool();
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
    if (!v.is_number()) return std::unexpected(Error::invalid_type(v, name));
    switch (v.number_class()) {
        case NumberClass::Unsigned:
            if (v.as_u64() > max) return std::unexpected(Error::invalid_value(v, name));
            return v.as_u64();
        case NumberClass::Negative: return std::unexpected(Error::invalid_value(v, name));
        case NumberClass::Float:
        case NumberClass::Big: break;
    }
    return std::unexpected(Error::invalid_type(v, name));
}

std::expected<std::int64_t, Error> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                               std::string_view name) {
    if (!v.is_number()) return std::unexpected(Error::invalid_type(v, name));
    switch (v.number_class()) {
        case NumberClass::Unsigned:
            if (v.as_u64() > static_cast<std::uint64_t>(max))
                return std::unexpected(Error::invalid_value(v, name));
            return static_cast<std::int64_t>(v.as_u64());
        case NumberClass::Negative:
            if (v.as_i64() < min) return std::unexpected(Error::invalid_value(v, name));
            return v.as_i64();
        case NumberClass::Float:
        case NumberClass::Big: break;
    }
    return std::unexpected(Error::invalid_type(v, name));
}

namespace {
// Whether the integer part of a float or broken number fits the 128-bit type.
bool whole_fits(const Value& v, bool is_signed, bool negative) {
    using Whole = Value::Whole;
    const Whole most = !is_signed ? Whole::UpToU128Max
                       : negative ? Whole::I128MinMagnitude
                                  : Whole::UpToI128Max;
    return v.integer_whole() <= most;
}

// A 128-bit integer is read from the number's text: the optional '-' (i128
// only) and the integer digits, nothing more. What follows them is left for
// the holder of the value, which expects a comma or its closing bracket or
// brace there (or the end of the document at the top level); a fraction or an
// exponent is refused that way. `Value` keeps how many integer digits a float
// or a broken number has, so the place where reading stops is known.
std::optional<Error> read_128_prefix(const Value& v, bool is_signed) {
    // Without the text (a value parsed earlier), a float is just the wrong type.
    if (!reading_text() && v.is_number() && v.number_class() == NumberClass::Float)
        return Error::invalid_type(v, is_signed ? "i128" : "u128");
    const Position first = first_byte(v);
    auto at = [&](std::uint32_t bytes) { return Position{first.line, first.column + bytes}; };
    if (v.is_broken()) {
        const char c = v.broken_first();
        if (c == '\0') return fault_of(v);
        if (c == '-' && !is_signed) return Error{kOutOfRange, first};
        const std::uint32_t sign = c == '-' ? 1 : 0;
        if (c != '-' && !(c >= '0' && c <= '9')) return Error{kInvalidNumber, first};
        // A number broken within its integer digits gives the same error here,
        // except that a sign with nothing after it is an invalid number, not
        // the end of the text.
        if (v.integer_digits() == 0) {
            Error fault = fault_of(v);
            if (fault.message == kEofValue) fault.message = kInvalidNumber;
            return fault;
        }
        if (!whole_fits(v, is_signed, sign != 0))
            return Error{kOutOfRange, at(sign + v.integer_digits() - 1)};
        return Error{std::string(detail::kNumberCut), at(sign + v.integer_digits())};
    }
    if (!v.is_number()) return Error{kInvalidNumber, first};
    return std::nullopt;
}
}  // namespace

std::expected<unsigned __int128, Error> read_u128(const Value& v) {
    if (auto e = read_128_prefix(v, false)) return std::unexpected(std::move(*e));
    switch (v.number_class()) {
        case NumberClass::Unsigned: return static_cast<unsigned __int128>(v.as_u64());
        case NumberClass::Negative: return std::unexpected(error_at(kOutOfRange, first_byte(v)));
        case NumberClass::Float: {
            if (std::signbit(v.as_float())) return std::unexpected(error_at(kOutOfRange, first_byte(v)));
            const Position f = first_byte(v);
            const std::uint32_t digits = v.integer_digits();
            if (!whole_fits(v, false, false))
                return std::unexpected(error_at(kOutOfRange, Position{f.line, f.column + digits - 1}));
            return std::unexpected(
                Error{std::string(detail::kNumberCut), Position{f.line, f.column + digits}});
        }
        case NumberClass::Big: {
            std::string_view d = v.big_digits();
            if (!d.empty() && d[0] == '-') return std::unexpected(error_at(kOutOfRange, first_byte(v)));
            unsigned __int128 out;
            if (!parse_u128_digits(d, out)) return std::unexpected(error_at(kOutOfRange, v.end()));
            return out;
        }
    }
    return std::unexpected(Error::invalid_type(v, "u128"));
}

std::expected<__int128, Error> read_i128(const Value& v) {
    if (auto e = read_128_prefix(v, true)) return std::unexpected(std::move(*e));
    switch (v.number_class()) {
        case NumberClass::Unsigned: return static_cast<__int128>(v.as_u64());
        case NumberClass::Negative: return static_cast<__int128>(v.as_i64());
        case NumberClass::Float: {
            const Position f = first_byte(v);
            const std::uint32_t sign = std::signbit(v.as_float()) ? 1 : 0;
            const std::uint32_t digits = v.integer_digits();
            if (!whole_fits(v, true, sign != 0))
                return std::unexpected(error_at(kOutOfRange, Position{f.line, f.column + sign + digits - 1}));
            return std::unexpected(
                Error{std::string(detail::kNumberCut), Position{f.line, f.column + sign + digits}});
        }
        case NumberClass::Big: {
            std::string_view d = v.big_digits();
            bool neg = !d.empty() && d[0] == '-';
            if (neg) d.remove_prefix(1);
            unsigned __int128 mag;
            const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 127) - (neg ? 0 : 1);
            if (!parse_u128_digits(d, mag) || mag > limit) {
                return std::unexpected(error_at(kOutOfRange, v.end()));
            }
            return neg ? static_cast<__int128>(0 - mag) : static_cast<__int128>(mag);
        }
    }
    return std::unexpected(Error::invalid_type(v, "i128"));
}

std::expected<double, Error> read_f64(const Value& v, std::string_view name) {
    if (!v.is_number()) return std::unexpected(Error::invalid_type(v, name));
    return v.as_f64();
}

float narrow_f32(double d) {
    constexpr double max = std::numeric_limits<float>::max();
    if (d > max || d < -max) {
        // Beyond the largest float by half an ulp or more rounds to infinity.
        constexpr double limit = 0x1.ffffffp127;
        float big = std::fabs(d) >= limit ? std::numeric_limits<float>::infinity()
                                          : std::numeric_limits<float>::max();
        return d < 0 ? -big : big;
    }
    return static_cast<float>(d);
}

std::expected<std::string, Error> read_string(const Value& v) {
    if (!v.is_string()) return std::unexpected(Error::invalid_type(v, "a string"));
    return std::string(v.as_string());
}

}  // namespace detail

// ---------------------------------------------------------------- records

StructReader::StructReader(const Value& v, std::string_view name) : value_(v), name_(name) {
    bindings_.reserve(8);
}

StructReader& StructReader::bind(std::string_view key, Mode mode, ReadFn fn) {
    bindings_.push_back(Binding{key, mode, false, std::move(fn)});
    return *this;
}

StructReader& StructReader::bind(std::string_view key, Mode mode, ReadInto into, void* out) {
    bindings_.push_back(Binding{key, mode, false, {}, into, out});
    return *this;
}

std::expected<void, Error> StructReader::read_field(const Binding& b, const Value& v) {
    if (b.into) return b.into(v, b.out);
    return b.read(v);
}

namespace {
bool repeated_later(std::span<const Member> members, std::size_t i) {
    for (std::size_t j = i + 1; j < members.size(); ++j) {
        if (members[j].key == members[i].key) return true;
    }
    return false;
}
}  // namespace

std::expected<void, Error> StructReader::finish() {
    const bool value_mode = detail::ValueModeScope::active();
    if (value_.is_object()) {
        auto members = value_.members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            Binding* b = nullptr;
            for (auto& x : bindings_) {
                if (x.key == m.key) {
                    b = &x;
                    break;
                }
            }
            if (!b) {
                // A key the record does not have: its value is dropped, unless
                // even a reader that only passes over it stops inside it.
                if (!m.value.is_faulty() && (m.value.is_cut_short() || m.value.is_broken()))
                    return std::unexpected(detail::skip_error());
                continue;
            }
            if (value_mode && repeated_later(members, i)) continue;
            if (b->seen) return std::unexpected(Error::duplicate_field(m.key).at(m.key_end));
            b->seen = true;
            if (auto r = read_field(*b, m.value); !r)
                return std::unexpected(fix_position(std::move(r.error()), value_, i));
        }
        if (value_.is_cut_short()) return std::unexpected(detail::fault_of(value_));
        for (const auto& b : bindings_) {
            if (b.mode == Mode::Required && !b.seen) {
                return std::unexpected(Error::missing_field(b.key).at(value_.end()));
            }
        }
        return {};
    }
    if (value_.is_array()) {
        auto items = value_.items().subspan(std::min(first_item_, value_.items().size()));
        std::size_t n = bindings_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i < items.size()) {
                if (auto r = read_field(bindings_[i], items[i]); !r) {
                    return std::unexpected(fix_position(std::move(r.error()), value_, i + first_item_));
                }
            } else if (value_.is_cut_short()) {
                return std::unexpected(detail::fault_of(value_));
            } else if (bindings_[i].mode != Mode::Default) {
                // The length given is the position of the first missing field
                // that has no default.
                std::string expected = "struct " + std::string(name_) + " with " + std::to_string(n) +
                                       (n == 1 ? " element" : " elements");
                return std::unexpected(Error::invalid_length(i, expected).at(value_.end()));
            }
        }
        if (items.size() > n) {
            return std::unexpected(Error{kTrailingChars, first_byte(items[n])});
        }
        if (value_.is_cut_short()) {
            // The record's array is closed by the record once every field is read:
            // anything but `]` there (after a comma, too) is trailing text.
            Error e = detail::fault_of(value_);
            if (e.message == "expected `,` or `]`" || e.message == "EOF while parsing a value")
                e.message = kTrailingChars;
            return std::unexpected(std::move(e));
        }
        return {};
    }
    return std::unexpected(Error::invalid_type(value_, "struct " + std::string(name_)));
}

// ---------------------------------------------------------------- variants

VariantReader::VariantReader(const Value& v, std::span<const std::string_view> names)
    : value_(v), names_(names) {}

std::expected<std::size_t, Error> VariantReader::variant() {
    auto lookup = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) return i;
        }
        return std::nullopt;
    };
    data_ = nullptr;
    if (value_.is_string()) {
        auto i = lookup(value_.as_string());
        if (!i) return std::unexpected(Error::unknown_variant(value_.as_string(), names_).at(value_.end()));
        return *i;
    }
    if (value_.is_object()) {
        auto members = value_.members();
        if (members.empty() && value_.is_cut_short()) {
            // The variant name is read as a string: anything else there is not a value it takes.
            Error e = detail::fault_of(value_);
            if (e.message == "key must be a string") e.message = kExpectedValue;
            return std::unexpected(std::move(e));
        }
        if (members.empty()) return std::unexpected(Error{kExpectedValue, value_.end()});
        auto i = lookup(members[0].key);
        if (!i) return std::unexpected(Error::unknown_variant(members[0].key, names_).at(members[0].key_end));
        data_ = &members[0].value;
        return *i;
    }
    // Only a string or an object can start an enum: anything else is refused
    // at its first byte, even a token broken further on ("nul", "1E", "-").
    if (value_.is_broken()) {
        const char c = value_.broken_first();
        if (c == '"' || c == '{' || c == '\0') return std::unexpected(detail::fault_of(value_));
    }
    return std::unexpected(Error{kExpectedValue, first_byte(value_)});
}

std::expected<void, Error> VariantReader::check_single_key() const {
    if (!data_) return {};
    auto members = value_.members();
    bool cut_short = value_.is_cut_short();
    if (members.size() == 1 && !cut_short) return {};
    // The closing brace must come right after the data and the white
    // space that follows it; anything else is "expected value" there.
    if (members.size() == 1) {
        Error e = detail::fault_of(value_);
        if (e.message == "EOF while parsing an object") return std::unexpected(std::move(e));
    }
    return std::unexpected(Error{kExpectedValue, members[0].after_value});
}

std::expected<void, Error> VariantReader::unit() {
    if (!data_) return {};
    if (data_->is_broken()) return std::unexpected(detail::fault_of(*data_));
    if (!data_->is_null()) return std::unexpected(Error::invalid_type(*data_, "unit"));
    return check_single_key();
}

TaggedReader::TaggedReader(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                           std::string_view enum_name)
    : value_(v), tag_(tag), names_(names), enum_name_(enum_name) {}

std::expected<std::size_t, Error> TaggedReader::variant() {
    if (value_.is_array()) {
        // The array form: the tag first, the variant's fields after it.
        auto items = value_.items();
        if (items.empty()) {
            if (value_.is_cut_short()) return std::unexpected(detail::fault_of(value_));
            return std::unexpected(Error::missing_field(tag_).at(value_.end()));
        }
        const Value& tag = items[0];
        if (!tag.is_string()) return std::unexpected(Error::invalid_type(tag, "variant identifier"));
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == tag.as_string()) return i;
        }
        return std::unexpected(Error::unknown_variant(tag.as_string(), names_).at(tag.end()));
    }
    if (!value_.is_object()) {
        return std::unexpected(
            Error::invalid_type(value_, "internally tagged enum " + std::string(enum_name_)));
    }
    const Member* tag = nullptr;
    const bool value_mode = detail::ValueModeScope::active();
    auto members = value_.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        // The other values are kept whole for the variant (not dropped), so a
        // fault in any of them counts where it stands.
        if (m.key != tag_) {
            if (m.value.is_partial() && !value_mode) return std::unexpected(detail::first_fault(m.value));
            continue;
        }
        if (value_mode && repeated_later(members, i)) continue;
        if (tag) return std::unexpected(Error::duplicate_field(tag_).at(m.key_end));
        tag = &m;
        if (!m.value.is_string()) return std::unexpected(Error::invalid_type(m.value, "variant identifier"));
        bool known = false;
        for (auto n : names_) known = known || n == m.value.as_string();
        if (!known)
            return std::unexpected(Error::unknown_variant(m.value.as_string(), names_).at(m.value.end()));
    }
    if (value_.is_cut_short()) return std::unexpected(detail::fault_of(value_));
    if (!tag) return std::unexpected(Error::missing_field(tag_).at(value_.end()));
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == tag->value.as_string()) return i;
    }
    return std::unexpected(Error::missing_field(tag_));
}

std::expected<void, Error> TaggedReader::finish(StructReader& fields) const {
    if (value_.is_array()) fields.fields_from_item(1);
    auto r = fields.finish();
    if (!r) r.error().position.reset();
    return r;
}

std::expected<std::size_t, Error> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
    VariantReader r(v, names);
    auto i = r.variant();
    if (!i) return i;
    if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
    return i;
}

std::expected<std::size_t, Error> read_key_variant(const Member& m, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == m.key) return i;
    }
    return std::unexpected(Error::unknown_variant(m.key, names).at(m.key_end));
}

}  // namespace velmora::json
