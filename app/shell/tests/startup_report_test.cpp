#include "app/shell/startup_report.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::startup {
namespace {

class FixedCheck final : public StartupCheck {
public:
    explicit FixedCheck(std::vector<StartupFinding> findings) : findings_(std::move(findings)) {}
    std::string_view name() const override { return "fixed"; }
    std::vector<StartupFinding> run() const override { return findings_; }

private:
    std::vector<StartupFinding> findings_;
};

StartupFinding finding(std::string title, FindingSeverity severity) {
    return {std::move(title), "", std::nullopt, severity};
}

std::vector<std::string> titles(const StartupReport& report) {
    std::vector<std::string> out;
    for (const auto& f : report.findings) out.push_back(f.title);
    return out;
}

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

    EXPECT_TRUE(StartupReport::assemble({}).empty());
    const std::vector<std::shared_ptr<const StartupCheck>> quiet = {
        std::make_shared<FixedCheck>(std::vector<StartupFinding>{})};
    EXPECT_TRUE(StartupReport::assemble(quiet).empty());
}

}  // namespace
}  // namespace velmora::startup
