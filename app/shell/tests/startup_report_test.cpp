/*
 * Checks how findings from several start-up checks are merged into one report, and what the plugin
 * scanner check makes of a scanner's readiness. StartupReport::assemble runs the checks it is
 * given and orders their findings; PluginScannerCheck in turn asks its scanner for readiness. Both
 * ends are replaced by fixed answers, through FixedCheck and ReadinessScanner, so no plugins are
 * looked for on the machine running the tests.
 */
#include "app/shell/startup_report.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/scanning.hpp"

namespace velmora::startup {
namespace {

// run() returns a copy of the stored findings, so the same check can be run repeatedly with the
// same result.
class FixedCheck final : public StartupCheck {
public:
    explicit FixedCheck(std::vector<StartupFinding> findings) : findings_(std::move(findings)) {}
    std::string_view name() const override { return "fixed"; }
    std::vector<StartupFinding> run() const override { return findings_; }

private:
    std::vector<StartupFinding> findings_;
};

// The detail stays empty and the fix unset, because the ordering test looks at titles and
// severities alone.
StartupFinding finding(std::string title, FindingSeverity severity) {
    return {std::move(title), "", std::nullopt, severity};
}

std::vector<std::string> titles(const StartupReport& report) {
    std::vector<std::string> out;
    for (const auto& f : report.findings) out.push_back(f.title);
    return out;
}

// Severity decides first; within one severity the order of the checks, and of the findings inside
// each check, is kept. The input joined up reads bridge, vst3, au, socket. Taking the Misleading
// ones first gives vst3, au, and then bridge, socket follow.
TEST(StartupReport, MisleadingFirstAndOtherwiseInCheckOrder) {
    constexpr auto M = FindingSeverity::Misleading;
    constexpr auto U = FindingSeverity::Unavailable;
    const std::vector<std::shared_ptr<const StartupCheck>> checks = {
        std::make_shared<FixedCheck>(std::vector{finding("bridge", U), finding("vst3", M)}),
        std::make_shared<FixedCheck>(std::vector<StartupFinding>{}),
        std::make_shared<FixedCheck>(std::vector{finding("au", M), finding("socket", U)}),
    };
    EXPECT_EQ(titles(StartupReport::assemble(checks)),
              (std::vector<std::string>{"vst3", "au", "bridge", "socket"}));

    // No checks at all and checks that find nothing both give an empty report.
    EXPECT_TRUE(StartupReport::assemble({}).empty());
    const std::vector<std::shared_ptr<const StartupCheck>> quiet = {
        std::make_shared<FixedCheck>(std::vector<StartupFinding>{})};
    EXPECT_TRUE(StartupReport::assemble(quiet).empty());
}

// A scanner that only answers its readiness.
class ReadinessScanner final : public plugins::PluginScanner {
public:
    explicit ReadinessScanner(std::vector<plugins::FormatCoverage> coverage)
        : coverage_(std::move(coverage)) {}
    // ADD_FAILURE records the failure and carries on, which suits a function that must return a
    // value; FAIL() returns without one and only works in void functions. The empty registry just
    // satisfies the signature.
    std::expected<plugins::PluginRegistry, plugins::PluginScanError> scan() const override {
        ADD_FAILURE() << "the check must not scan";
        return plugins::PluginRegistry{};
    }
    // Empty on purpose: the findings expected below can then only come from readiness().
    std::vector<plugins::PluginFormat> formats() const override { return {}; }
    std::vector<plugins::FormatCoverage> readiness() const override { return coverage_; }

private:
    std::vector<plugins::FormatCoverage> coverage_;
};

using plugins::FormatCoverage;
using plugins::PluginFormat;
using plugins::PluginScanError;

// The scanner check comes first and the bridge check second. A bridge that is present is modelled
// as a check without findings, so the number of checks is the same in both cases.
std::vector<std::shared_ptr<const StartupCheck>> window_checks(std::vector<FormatCoverage> coverage,
                                                               bool bridge_missing) {
    return {std::make_shared<PluginScannerCheck>(std::make_shared<ReadinessScanner>(std::move(coverage))),
            std::make_shared<FixedCheck>(bridge_missing
                                             ? std::vector{mcp_bridge_finding("/opt/velmora/velmora-mcp")}
                                             : std::vector<StartupFinding>{})};
}

// A coverage entry without an error means the format is ready; one with an error yields a finding.
// The bridge finding is Unavailable, so it ranks after both plugin findings.
TEST(PluginScannerCheck, OneFindingPerFormatNotReady) {
    const FormatCoverage vst3_ready{PluginFormat::Vst3, std::nullopt};
    const FormatCoverage au_ready{PluginFormat::AudioUnit, std::nullopt};
    const FormatCoverage vst3_missing{PluginFormat::Vst3, PluginScanError::not_built()};
    const FormatCoverage au_missing{PluginFormat::AudioUnit, PluginScanError::not_built()};

    EXPECT_TRUE(StartupReport::assemble(window_checks({vst3_ready, au_ready}, false)).empty());

    const auto everything = StartupReport::assemble(window_checks({vst3_missing, au_missing}, true));
    EXPECT_EQ(titles(everything),
              (std::vector<std::string>{"VST3 plugins won't be found", "Audio Unit plugins won't be found",
                                        "agents can't connect to this session"}));
    for (std::size_t i : {0u, 1u}) {
        const StartupFinding& f = everything.findings[i];
        EXPECT_EQ(f.severity, FindingSeverity::Misleading);
        EXPECT_EQ(
            f.detail,
            "the plugin scanner isn't built — the library will look empty even where plugins are installed");
        // The fix is dereferenced on the next line, so the test has to stop here if there is none.
        ASSERT_TRUE(f.fix);
        // Both scanner targets are named in the fix of either finding, whichever format it is
        // about.
        EXPECT_NE(f.fix->find("velmora-vst3-scan velmora-au-scan"), std::string::npos) << *f.fix;
    }
    EXPECT_EQ(everything.findings[2].severity, FindingSeverity::Unavailable);

    const auto bridge_only = StartupReport::assemble(window_checks({vst3_ready, au_ready}, true));
    ASSERT_EQ(bridge_only.findings.size(), 1u);
    EXPECT_EQ(bridge_only.findings[0].severity, FindingSeverity::Unavailable);
}

// The reason "bundle folder unreadable" must not reach the finding, and unlike not_built() a
// failed scan offers no fix. Comparing the whole list also proves that the ready Audio Unit format
// adds nothing.
TEST(PluginScannerCheck, AFailedScanSaysSoWithoutItsMessageOrAFix) {
    const PluginScannerCheck check(std::make_shared<ReadinessScanner>(
        std::vector<FormatCoverage>{{PluginFormat::Vst3, PluginScanError::failed("bundle folder unreadable")},
                                    {PluginFormat::AudioUnit, std::nullopt}}));
    EXPECT_EQ(check.name(), "plugin-scanner");
    EXPECT_EQ(check.run(),
              (std::vector<StartupFinding>{{
                  "VST3 plugins won't be found",
                  "couldn't scan plugins — the library will look empty even where plugins are installed",
                  std::nullopt,
                  FindingSeverity::Misleading,
              }}));
}

}  // namespace
}  // namespace velmora::startup
