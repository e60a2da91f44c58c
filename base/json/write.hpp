// JSON writer: a compact layout and a pretty one (two-space indent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace velmora::json {

class Writer {
public:
    // pretty: two-space indent, ": " after keys, empty containers as {} / [],
    // no newline after the final brace. Otherwise no whitespace at all.
    explicit Writer(bool pretty = false);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void u128(unsigned __int128 v);
    void i128(__int128 v);
    // Shortest text that reads back at the value's own width; whole numbers
    // keep ".0"; non-finite values are written as null.
    void f64(double v);
    void f32(float v);
    void string(std::string_view s);
    // Text written as one value, unchanged (must be valid JSON).
    void raw(std::string_view json_text);
    // A parsed value, written again in this writer's layout.
    void value(const Value& v);

    // key(k) then the value through its Codec.
    template <class T>
    void field(std::string_view k, const T& v) {
        key(k);
        Codec<T>::write(*this, v);
    }
    // A field left out when empty: key(k) and the value, through its write_json or its Codec,
    // when `v` holds one; nothing otherwise.
    template <class T>
    void optional_field(std::string_view k, const std::optional<T>& v) {
        if (!v) return;
        key(k);
        if constexpr (requires { v->write_json(*this); }) {
            v->write_json(*this);
        } else {
            Codec<T>::write(*this, *v);
        }
    }
    template <class T>
    void item(const T& v) {
        Codec<T>::write(*this, v);
    }

    const std::string& str() const { return out_; }
    std::string take();
    // The first key or string given that is not valid UTF-8, as given (it is written as
    // given, and a reader refuses it); nothing while every text was valid. Writers of
    // documents that must read back check it before they keep the output.
    const std::optional<std::string>& invalid_text() const { return invalid_text_; }

private:
    void before_value();
    void newline_indent();

    // Notes `s` as the first text that is not valid UTF-8, when it is one and none was yet.
    void check_text(std::string_view s);

    std::string out_;
    std::optional<std::string> invalid_text_;
    std::vector<bool> first_;  // per open container: nothing written yet
    bool pretty_;
    bool after_key_ = false;
};

}  // namespace velmora::json
