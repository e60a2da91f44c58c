// Plain records described once, for reading and for writing.
//
// A record whose reader and writer list the same keys in the same order, and
// whose writer always writes every key, describes its fields in one generic
// function; the same description then reads it with StructReader's rules and
// writes it as an object:
//
//   constexpr auto port_fields = [](auto& f, auto& x) {
//     f.field("name", x.name);                                 // required
//     f.field_or("layout", x.layout, ChannelLayout::stereo());  // default when missing
//     f.optional("key", x.key);  // std::optional: missing gives nullopt; written as null when empty
//     f.nullable("sel", x.sel);  // the same, but the array form must hold it (no default)
//     f.field_or_initial("voices", x.voices);  // missing keeps the value a new record holds
//   };
//   VELMORA_JSON_RECORD_CODEC(Port, "Port", port_fields)
//
// The macro defines Codec<Port>::read and Codec<Port>::write (declared in the
// type's codec header) inside namespace velmora::json. A codec that does more
// than read and write the fields (a check after reading, another type to
// build) calls read_record / write_record itself.
//
// A record with keys left out when writing, aliases or tags keeps its own
// reader and writer.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace velmora::json {

namespace detail {

// Binds each described field to a StructReader.
class RecordBinder {
public:
    explicit RecordBinder(StructReader& r) : r_(r) {}
    template <class T>
    RecordBinder& field(std::string_view key, T& out) {
        r_.field(key, out);
        return *this;
    }
    template <class T, class D>
    RecordBinder& field_or(std::string_view key, T& out, D&& def) {
        r_.field_or(key, out, std::forward<D>(def));
        return *this;
    }
    template <class T>
    RecordBinder& field_or_initial(std::string_view key, T& out) {
        r_.field_or(key, out, T(out));
        return *this;
    }
    template <class T>
    RecordBinder& optional(std::string_view key, std::optional<T>& out) {
        r_.optional(key, out);
        return *this;
    }
    template <class T>
    RecordBinder& nullable(std::string_view key, std::optional<T>& out) {
        r_.nullable(key, out);
        return *this;
    }

private:
    StructReader& r_;
};

// Writes each described field, in order, always.
class RecordWriter {
public:
    explicit RecordWriter(Writer& w) : w_(w) {}
    template <class T>
    RecordWriter& field(std::string_view key, const T& x) {
        w_.field(key, x);
        return *this;
    }
    template <class T, class D>
    RecordWriter& field_or(std::string_view key, const T& x, D&&) {
        w_.field(key, x);
        return *this;
    }
    template <class T>
    RecordWriter& field_or_initial(std::string_view key, const T& x) {
        w_.field(key, x);
        return *this;
    }
    template <class T>
    RecordWriter& optional(std::string_view key, const std::optional<T>& x) {
        w_.field(key, x);
        return *this;
    }
    template <class T>
    RecordWriter& nullable(std::string_view key, const std::optional<T>& x) {
        w_.field(key, x);
        return *this;
    }

private:
    Writer& w_;
};

}  // namespace detail

// Reads a T as the record `name`: `out` (a new T unless given) with the
// described fields filled in.
template <class T, class Fields>
std::expected<T, Error> read_record(const Value& v, std::string_view name, const Fields& fields,
                                    T out = T{}) {
    StructReader r(v, name);
    detail::RecordBinder binder(r);
    fields(binder, out);
    return r.finish(std::move(out));
}

// Writes `x` as an object with every described field.
template <class T, class Fields>
void write_record(Writer& w, const T& x, const Fields& fields) {
    w.begin_object();
    detail::RecordWriter out(w);
    fields(out, x);
    w.end_object();
}

}  // namespace velmora::json

// Codec<T>::read as read_record<T>(v, name, fields), Codec<T>::write as
// write_record(w, x, fields). Use inside namespace velmora::json.
#define VELMORA_JSON_RECORD_CODEC(T, name, fields)                                                     \
    std::expected<T, Error> Codec<T>::read(const Value& v) { return read_record<T>(v, name, fields); } \
    void Codec<T>::write(Writer& w, const T& x) { write_record(w, x, fields); }
