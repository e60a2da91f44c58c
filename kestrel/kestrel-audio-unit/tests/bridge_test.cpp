#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

namespace kestrel::audio_unit {
namespace {

class NullUnit final : public host::Instance {
public:
    std::expected<void, AudioUnitError> activate(std::uint32_t, std::uint32_t, double) override { return {}; }
    void deactivate() override {}
    bool is_active() const override { return true; }
    std::uint32_t input_channels() const override { return 2; }
    std::uint32_t output_channels() const override { return 2; }
    bool accepts_midi() const override { return false; }
    std::expected<void, AudioUnitError> render(std::span<const float* const>, std::span<float* const>,
                                               std::uint32_t, const PluginTransport&) override {
        return {};
    }
    std::expected<void, AudioUnitError> schedule_midi(std::uint32_t, std::span<const std::uint8_t>) override {
        return {};
    }
    std::expected<void, AudioUnitError> schedule_param(std::uint64_t, std::uint32_t, float) override {
        return {};
    }
    std::expected<void, AudioUnitError> set_state(std::span<const std::uint8_t>) override { return {}; }
};

ComponentTriple triple(const char* type, const char* subtype, const char* manufacturer) {
    auto parsed = ComponentTriple::parse(type, subtype, manufacturer);
    EXPECT_TRUE(parsed) << parsed.error().display();
    return parsed.value_or(ComponentTriple{});
}

std::string create_error(const ComponentTriple& component) {
    auto made =
        host::Instance::create(std::chrono::seconds(1), 48000.0, component, 2, 512, LoadMode::Default);
    return made ? std::string("created") : made.error().display();
}

// Runs first: the registry starts empty, as it is in every program.
TEST(AudioUnitBridge, NothingIsAvailableUntilUnitsAreRegistered) {
    auto listed = list_components();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(create_error(triple("aufx", "abcd", "wxyz")),
              "'aufx' 'abcd' 'wxyz': Audio Units are not available on Linux");

    std::vector<std::uint32_t> channels;
    host::register_component(
        ComponentInfo{.triple = triple("aufx", "gain", "test"), .name = "Gain", .version = 0x00010000},
        [&channels](double, std::uint32_t count, std::uint32_t,
                    LoadMode) -> std::expected<std::unique_ptr<host::Instance>, AudioUnitError> {
            channels.push_back(count);
            return std::make_unique<NullUnit>();
        });
    host::register_component(triple("aufx", "fail", "test"),
                             [](double, std::uint32_t, std::uint32_t,
                                LoadMode) -> std::expected<std::unique_ptr<host::Instance>, AudioUnitError> {
                                 return std::unexpected(AudioUnitError{"render resources refused"});
                             });
    listed = list_components();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "Gain");
    EXPECT_EQ((*listed)[0].version, 0x00010000u);
    EXPECT_EQ((*listed)[1].triple, triple("aufx", "fail", "test"));

    EXPECT_EQ(create_error(triple("aufx", "abcd", "wxyz")),
              "'aufx' 'abcd' 'wxyz': no Audio Unit is registered for that component triple");
    EXPECT_EQ(create_error(triple("aufx", "fail", "test")), "'aufx' 'fail' 'test': render resources refused");
    EXPECT_EQ(create_error(triple("aufx", "gain", "test")), "created");
    ASSERT_TRUE(host::Instance::create(std::chrono::seconds(1), 48000.0, triple("aufx", "gain", "test"), 64,
                                       512, LoadMode::InProcess));
    EXPECT_EQ(channels, (std::vector<std::uint32_t>{2, 16}));
}

TEST(AudioUnitBridge, FourCharacterCodes) {
    struct Case {
        std::string text;
        std::uint32_t code;  // 0: refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {"aufx", 0x61756678, ""},
        {"\u00e0\u00e9\u00ee\u00f5", 0xE0E9EEF5, ""},
        {"abc", 0, R"("abc" is not a four-character OSType code)"},
        {"abcde", 0, R"("abcde" is not a four-character OSType code)"},
        {"ab\u20acd", 0, "\"ab\u20acd\" is not a four-character OSType code"},
        {"a\"\n", 0, R"("a\"\n" is not a four-character OSType code)"},
        {"", 0, R"("" is not a four-character OSType code)"},
    };
    for (const Case& c : cases) {
        auto code = parse_four_cc(c.text);
        if (c.code != 0) {
            ASSERT_TRUE(code) << c.text;
            EXPECT_EQ(*code, c.code) << c.text;
            EXPECT_EQ(four_cc_text(*code), c.text);
        } else {
            ASSERT_FALSE(code) << c.text;
            EXPECT_EQ(code.error().display(), c.error);
        }
    }
}

TEST(AudioUnitBridge, TriplesParseInOrderAndDisplayQuoted) {
    EXPECT_EQ(triple("aufx", "abcd", "wxyz").display(), "'aufx' 'abcd' 'wxyz'");
    EXPECT_EQ(triple("aufx", "abcd", "wxyz").type, 0x61756678u);
    EXPECT_EQ(ComponentTriple::parse("aufx", "ab", "wxyz").error().display(),
              R"(component_subtype: "ab" is not a four-character OSType code)");
    EXPECT_EQ(ComponentTriple::parse("toolong", "ab", "x").error().display(),
              R"(component_type: "toolong" is not a four-character OSType code)");
    EXPECT_EQ(ComponentTriple::parse("aufx", "abcd", "acm").error().display(),
              R"(manufacturer: "acm" is not a four-character OSType code)");
}

TEST(AudioUnitBridge, LoadModes) {
    const std::vector<std::pair<std::string, LoadMode>> accepted = {
        {"", LoadMode::Default},
        {"in_process", LoadMode::InProcess},
        {"out_of_process", LoadMode::OutOfProcess}};
    for (const auto& [text, mode] : accepted) {
        auto parsed = LoadMode::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, mode);
        EXPECT_EQ(parsed->text(), text);
    }
    EXPECT_EQ(LoadMode(LoadMode::OutOfProcess).shim_value(), 2u);
    EXPECT_EQ(LoadMode::parse("in-process").error().display(),
              R"("in-process" is not a load mode: expected "", "in_process", or "out_of_process")");
}

TEST(AudioUnitBridge, FixedTextFields) {
    const char nul_inside[] = {'a', 'b', '\0', 'c'};
    const char no_nul[] = {'a', 'b', 'c'};
    const char invalid[] = {'a', '\xff', 'b', '\0'};
    EXPECT_EQ(fixed_str(nul_inside), "ab");
    EXPECT_EQ(fixed_str(no_nul), "abc");
    EXPECT_EQ(fixed_str(invalid), "a\uFFFDb");
}

}  // namespace
}  // namespace kestrel::audio_unit
