/*
 * Checks what protocol_value makes of a parsed document by writing the result back as text and
 * comparing.
 */
#include "base/json/protocol_value.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace velmora::json {
namespace {

std::string echo(const std::string& text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    // The failed expectation does not end the function, so this keeps the missing value from being
    // used.
    if (!v) return {};
    Writer w;
    w.value(protocol_value(*v));
    return w.take();
}

TEST(ProtocolValue, RepeatedKeysAndNumbers) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A repeated key keeps its first place and its last value, so b stays ahead of a with 3. The
    // values are replaced, not merged: {"k":1} is gone.
    const Case cases[] = {
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
        {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"([{"x":1,"x":[{"y":1,"y":2}]},{"x":3}])", R"([{"x":[{"y":2}]},{"x":3}])"},
        {R"({"a":{"k":1},"a":{"j":2,"j":3}})", R"({"a":{"j":3}})"},
        {R"([1,1,"s",null])", R"([1,1,"s",null])"},
        {R"({})", R"({})"},
        {R"(18446744073709551616)", R"(18446744073709551616)"},
        {R"(-0)", R"(-0.0)"},
        {R"([-0,0,-0.0,-1,-18446744073709551617])", R"([-0.0,0,-0.0,-1,-18446744073709551617])"},
    };
    for (const Case& c : cases) EXPECT_EQ(echo(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora::json
