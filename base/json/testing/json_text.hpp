// Test helpers for JSON text: a value's compact text, and text read into a value, the test
// failing where the text is not JSON.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace velmora::json::testing {

inline std::string compact(const Value& v) {
    Writer w;
    w.value(v);
    return w.take();
}

inline Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : Value();
}

}  // namespace velmora::json::testing
