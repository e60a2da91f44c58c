#include "engine/scan_child/audio_unit_scan_child.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

namespace velmora::engine::audio_unit {
namespace {

namespace au = kestrel::audio_unit;

child_process::RunResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_AU_SCAN_PATH);
    auto result = child_process::run(args);
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : child_process::RunResult{};
}

TEST(AudioUnitScanChild, CommandLines) {
    const std::string usage = "usage: velmora-au-scan <type> <subtype> <manufacturer>\n";
    struct Case {
        std::vector<std::string> args;
        std::string status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "exit status: 2", usage},
        {{"aufx"}, "exit status: 2", usage},
        {{"aufx", "abcd"}, "exit status: 2", usage},
        {{"aufx", "abcd", "wxyz", "more"}, "exit status: 2", usage},
        {{"abc", "dely", "acme"},
         "exit status: 2",
         "component_type: \"abc\" is not a four-character OSType code\n"},
        {{"aufx", "de\u0100y", "acme"},
         "exit status: 2",
         "component_subtype: \"de\u0100y\" is not a four-character OSType code\n"},
        {{"aufx", "dely", "acmes"},
         "exit status: 2",
         "manufacturer: \"acmes\" is not a four-character OSType code\n"},
        {{"aufx", "abcd", "wxyz"},
         "exit status: 1",
         "'aufx' 'abcd' 'wxyz': Audio Units are not available on Linux\n"},
    };
    for (const Case& c : cases) {
        const auto run = scan(c.args);
        EXPECT_EQ(run.status.text(), c.status) << c.args.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// A unit whose parameters and value texts are a table; it counts the texts asked for.
class TableUnit final : public au::host::Instance {
public:
    std::vector<au::ParamInfo> table;
    std::map<std::pair<std::uint64_t, float>, std::string> texts;
    mutable std::size_t asks = 0;
    std::uint32_t latency = 0;

    std::expected<void, au::AudioUnitError> activate(std::uint32_t, std::uint32_t, double) override {
        return {};
    }
    void deactivate() override {}
    bool is_active() const override { return true; }
    std::uint32_t input_channels() const override { return 2; }
    std::uint32_t output_channels() const override { return 1; }
    bool accepts_midi() const override { return true; }
    std::expected<void, au::AudioUnitError> render(std::span<const float* const>, std::span<float* const>,
                                                   std::uint32_t, const kestrel::PluginTransport&) override {
        return {};
    }
    std::expected<void, au::AudioUnitError> schedule_midi(std::uint32_t,
                                                          std::span<const std::uint8_t>) override {
        return {};
    }
    std::expected<void, au::AudioUnitError> schedule_param(std::uint64_t, std::uint32_t, float) override {
        return {};
    }
    std::expected<void, au::AudioUnitError> set_state(std::span<const std::uint8_t>) override { return {}; }
    std::vector<au::ParamInfo> params() const override { return table; }
    std::optional<std::string> query_param_string(std::uint64_t address, float value) const override {
        ++asks;
        auto found = texts.find({address, value});
        if (found == texts.end()) return std::nullopt;
        return found->second;
    }
    std::uint32_t latency_samples() const override { return latency; }
};

au::ParamInfo param(std::uint64_t address, float value, float min, float max, std::uint32_t unit) {
    return au::ParamInfo{address, "id" + std::to_string(address), "P", value, min, max, unit, 0};
}

TEST(AudioUnitScanChild, ReportOfAUnitWithoutParameters) {
    TableUnit unit;
    unit.latency = 499;
    EXPECT_EQ(probe_report(unit),
              R"({"input_channels":2,"output_channels":1,"latency_samples":499,"accepts_midi":true,)"
              R"("params":[],"value_strings":{},"step_strings":{}})");
}

TEST(AudioUnitScanChild, ValueAndStepTexts) {
    TableUnit unit;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    unit.table = {
        param(7, 1.0f, 0.0f, 1.0f, 2),   // boolean with both texts
        param(3, 0.0f, 0.0f, 2.0f, 1),   // indexed, the last step has no text
        param(9, 0.5f, 0.0f, 1.0f, 0),   // plain, one value text
        param(12, nan, 0.0f, 1.0f, 0),   // not finite
        param(9, 0.25f, 0.0f, 1.0f, 0),  // same address again: its text is kept
    };
    unit.texts = {{{7, 0.0f}, "Off"}, {{7, 1.0f}, "On"},   {{3, 0.0f}, "A"},
                  {{3, 1.0f}, "B"},   {{9, 0.5f}, "half"}, {{9, 0.25f}, "quarter"}};
    const std::string report = probe_report(unit);
    EXPECT_NE(
        report.find(R"("value_strings":{"3":"A","7":"On","9":"quarter"},"step_strings":{"7":["Off","On"]}})"),
        std::string::npos)
        << report;
    EXPECT_NE(
        report.find(R"({"address":12,"identifier":"id12","display_name":"P","value":null,"min_value":0.0,)"
                    R"("max_value":1.0,"unit":0,"flags":0})"),
        std::string::npos)
        << report;
}

TEST(AudioUnitScanChild, AnEnormousIndexedRangeIsNotWalked) {
    TableUnit unit;
    unit.table = {param(1, 0.0f, 0.0f, 4999.0f, 1)};
    for (int i = 0; i < 5000; ++i) unit.texts[{1, static_cast<float>(i)}] = std::to_string(i);
    const std::string report = probe_report(unit);
    EXPECT_TRUE(report.ends_with(R"("value_strings":{"1":"0"},"step_strings":{}})")) << report;
    EXPECT_LE(unit.asks, 1 + kMaxSteps);

    // 1,024 steps exactly are still walked.
    unit.table = {param(1, 0.0f, 0.0f, 1023.0f, 1)};
    unit.asks = 0;
    EXPECT_NE(probe_report(unit).find(R"("step_strings":{"1":["0","1",)"), std::string::npos);
    EXPECT_EQ(unit.asks, 1 + kMaxSteps);
}

}  // namespace
}  // namespace velmora::engine::audio_unit
