/*
 * Tests the Audio Unit scan program in two ways: as a child process, for its exit statuses and
 * error texts, and in this process, by calling probe_report on scripted units. The in-process
 * tests fill a Table, register a unit factory over it and create an Instance from that unit. The
 * factory and the text callbacks hold the table by reference, so a table has to outlive its
 * instance and every report made from it. Each instance is registered under its own subtype, which
 * keeps the tests from meeting each other's units.
 */
#include "engine/scan_child/audio_unit_scan_child.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "base/child_process.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

namespace velmora::engine::audio_unit {
namespace {

namespace au = kestrel::audio_unit;

// The program's path goes in front of the arguments. When the child cannot be run, the failure is
// recorded and a default result returned, so the caller's own expectations still run without
// reading an empty result.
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
    // Each malformed case has just one bad code, so the field name in the message shows which
    // argument was turned down. The text with U+0100 has four characters but five bytes in UTF-8.
    // The last case has three well-formed codes and gets past the parser; its message is the one
    // given on Linux.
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

namespace platform = au::platform;

// A unit whose parameters and value texts are a table; it counts the texts asked for.
struct Table {
    // Texts are found by address and exact float value, so a text only turns up when precisely
    // that value is asked for.
    std::vector<platform::Parameter> params;
    std::map<std::pair<std::uint64_t, float>, std::string> texts;
    std::size_t asks = 0;
    double latency = 0.0;
};

// Parameters and latency are copied from the table when the factory runs, so they must be set
// before this call; texts are looked up at each request. Returns null after a recorded failure,
// which is why the callers go on only after ASSERT_TRUE.
std::unique_ptr<au::host::Instance> instance_over(Table& table, const char* subtype) {
    const au::ComponentTriple component = au::testing::triple("aufx", subtype, "test");
    au::testing::register_unit(component, [&table] {
        auto unit = std::make_unique<au::testing::ScriptedUnit>();
        unit->input_buses = 1;
        unit->output_buses = 1;
        unit->midi_event_block = true;
        unit->latency = table.latency;
        unit->tree = platform::ParameterTree{table.params};
        for (platform::Parameter& param : unit->tree->all_parameters) {
            param.flags |= platform::kParameterFlagValuesHaveStrings;
            // The address is captured by value, so the callback does not depend on where the
            // parameter is stored later.
            param.string_from_value = [&table,
                                       address = param.address](float value) -> std::optional<std::string> {
                // Counted before the lookup, so requests that find no text count too.
                ++table.asks;
                auto found = table.texts.find({address, value});
                if (found == table.texts.end()) return std::nullopt;
                return found->second;
            };
        }
        return unit;
    });
    au::host::InstanceConfig config;
    config.triple = component;
    auto made = au::host::Instance::create(config);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(made) << made.error().display();
    return made ? std::move(*made) : nullptr;
}

platform::Parameter param(std::uint64_t address, float value, float min, float max, std::uint32_t unit) {
    return au::testing::parameter(address, value, min, max, unit);
}

TEST(AudioUnitScanChild, ReportOfAUnitWithoutParameters) {
    Table table;
    table.latency = 0.0104;  // 499.2 samples at 48000 Hz
    auto unit = instance_over(table, "none");
    ASSERT_TRUE(unit);
    // The single bus on each side is reported as two channels, and the empty collections are still
    // written out.
    EXPECT_EQ(probe_report(*unit),
              R"({"input_channels":2,"output_channels":2,"latency_samples":499,"accepts_midi":true,)"
              R"("params":[],"value_strings":{},"step_strings":{}})");
}

TEST(AudioUnitScanChild, ValueAndStepTexts) {
    Table table;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The range of parameter 3 has the steps 0, 1 and 2, but the table has texts for 0 and 1 only.
    table.params = {
        param(7, 1.0f, 0.0f, 1.0f, 2),   // boolean with both texts
        param(3, 0.0f, 0.0f, 2.0f, 1),   // indexed, the last step has no text
        param(9, 0.5f, 0.0f, 1.0f, 0),   // plain, one value text
        param(12, nan, 0.0f, 1.0f, 0),   // not finite
        param(9, 0.25f, 0.0f, 1.0f, 0),  // same address again: its text is kept
    };
    table.texts = {{{7, 0.0f}, "Off"}, {{7, 1.0f}, "On"},   {{3, 0.0f}, "A"},
                   {{3, 1.0f}, "B"},   {{9, 0.5f}, "half"}, {{9, 0.25f}, "quarter"}};
    auto unit = instance_over(table, "text");
    ASSERT_TRUE(unit);
    const std::string report = probe_report(*unit);
    // Parameter 7 has the value 1.0, hence "On", and its steps 0 and 1 give "Off" and "On". One
    // missing step text drops the whole step entry of parameter 3, although its value text "A"
    // stays. For the repeated address 9 the later text wins over "half".
    EXPECT_NE(
        report.find(R"("value_strings":{"3":"A","7":"On","9":"quarter"},"step_strings":{"7":["Off","On"]}})"),
        std::string::npos)
        << report;
    // JSON has no NaN, so the value is written as null while the rest of the parameter is reported
    // as usual.
    EXPECT_NE(
        report.find(R"({"address":12,"identifier":"id12","display_name":"P","value":null,"min_value":0.0,)"
                    R"("max_value":1.0,"unit":0,"flags":2097152})"),
        std::string::npos)
        << report;
}

TEST(AudioUnitScanChild, AnEnormousIndexedRangeIsNotWalked) {
    Table table;
    table.params = {param(1, 0.0f, 0.0f, 4999.0f, 1)};
    // All 5,000 steps have a text, so a missing step entry can only come from the limit and not
    // from a gap in the table.
    for (int i = 0; i < 5000; ++i) table.texts[{1, static_cast<float>(i)}] = std::to_string(i);
    auto unit = instance_over(table, "huge");
    ASSERT_TRUE(unit);
    const std::string report = probe_report(*unit);
    EXPECT_TRUE(report.ends_with(R"("value_strings":{"1":"0"},"step_strings":{}})")) << report;
    // One request is for the value text; the rest bounds what may be spent on steps before giving
    // up.
    EXPECT_LE(table.asks, 1 + kMaxSteps);

    // 1,024 steps exactly are still walked.
    Table walked;
    // Both ends count: 0 to 1023 makes 1,024 steps, just the limit.
    walked.params = {param(1, 0.0f, 0.0f, 1023.0f, 1)};
    for (int i = 0; i < 1024; ++i) walked.texts[{1, static_cast<float>(i)}] = std::to_string(i);
    auto whole = instance_over(walked, "walk");
    ASSERT_TRUE(whole);
    EXPECT_NE(probe_report(*whole).find(R"("step_strings":{"1":["0","1",)"), std::string::npos);
    // 1,025 requests: one for the current value and one for each step. The text of 0 is asked for
    // twice, as value and as first step.
    EXPECT_EQ(walked.asks, 1 + kMaxSteps);
}

}  // namespace
}  // namespace velmora::engine::audio_unit
