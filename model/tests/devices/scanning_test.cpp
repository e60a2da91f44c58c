/*
 * Checks how several plug-in scanners and inspectors are combined into one, and how a scanned
 * plug-in becomes a device. Fake scanners and inspectors return whatever the test has put into
 * them, so the results show just the merging and routing of the composites. The remaining tests
 * fix the error texts, the ports chosen for each plug-in kind, the note line and the text shown
 * for a parameter value.
 */
#include "model/devices/scanning.hpp"

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::plugins {
namespace {

// The fields are public so that a test can keep its shared pointer and change the outcome between
// one composite and the next.
class FakeScanner final : public PluginScanner {
public:
    std::expected<PluginRegistry, PluginScanError> result;
    std::vector<PluginFormat> covered;
    std::vector<FormatCoverage> ready;

    std::expected<PluginRegistry, PluginScanError> scan() const override { return result; }
    std::vector<PluginFormat> formats() const override { return covered; }
    std::vector<FormatCoverage> readiness() const override { return ready; }
};

// The name given here appears in both the reading and the failure text, which tells a test which
// inspector answered.
class FakeInspector final : public PluginInspector {
public:
    explicit FakeInspector(std::string name) : name_(std::move(name)) {}
    std::expected<PluginReading, PluginInspectError> inspect(const PluginRequest& request) const override {
        // A request without a path is the switch that makes this fake fail.
        if (!request.path) return std::unexpected(PluginInspectError::failed(name_));
        PluginReading r;
        r.params.push_back(PluginParam{1, name_, "", {}, std::nullopt, 0, true, false, false});
        // Echoing the values shows that the request reached the inspector intact.
        r.values = request.values;
        return r;
    }

private:
    std::string name_;
};

// Vendor and version are fixed because the note texts further down contain them. The path is left
// for the caller to set.
ScannedPlugin plugin(std::string name, PluginKind kind, PluginId id) {
    ScannedPlugin p;
    p.name = std::move(name);
    p.vendor = "Acme";
    p.version = "1.2";
    p.kind = kind;
    p.id = id;
    return p;
}

const PluginId kVst = *PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F");
const PluginId kAu = *PluginId::parse("au:61756D75:41424344:4D4E4F50");

// Starts as a working scanner for one format that finds nothing. Tests then overwrite just the
// fields they care about.
std::shared_ptr<FakeScanner> scanner(PluginFormat f) {
    auto s = std::make_shared<FakeScanner>();
    s->covered = {f};
    s->ready = {FormatCoverage{f, std::nullopt}};
    s->result = PluginRegistry{};
    return s;
}

// One working scanner is enough for the merged scan to succeed, and a failing one then survives
// only as a coverage entry carrying its error.
TEST(PluginsScanning, CompositeScanMergeTable) {
    const auto failed = PluginScanError::failed("boom");
    auto vst = scanner(PluginFormat::Vst3);
    auto au = scanner(PluginFormat::AudioUnit);

    // A failing VST3 scanner and a working Audio Unit scanner.
    vst->result = std::unexpected(failed);
    // The registry lists no coverage of its own, so the composite has to add an Audio Unit entry
    // without an error. That entry and the one for the failed VST3 scanner make the two expected
    // below, in scanner order.
    au->result = PluginRegistry{{plugin("Synth", PluginKind::Instrument, kAu)}, {{"aufx:x", "no"}}, {}};
    CompositeScanner one({vst, au});
    auto merged = one.scan();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->plugins.size(), 1u);
    EXPECT_EQ(merged->failures.size(), 1u);
    ASSERT_EQ(merged->coverage.size(), 2u);
    EXPECT_EQ(merged->coverage[0], (FormatCoverage{PluginFormat::Vst3, failed}));
    EXPECT_EQ(merged->coverage[1], (FormatCoverage{PluginFormat::AudioUnit, std::nullopt}));

    // Both fail: the last scanner's error.
    au->result = std::unexpected(PluginScanError::not_built());
    // The VST3 scanner still holds "boom" from above, but the Audio Unit scanner comes second and
    // its error is the one returned.
    auto both = CompositeScanner({vst, au}).scan();
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().display(), "the plugin scanner isn't built");

    // No scanners: the empty registry.
    auto none = CompositeScanner({}).scan();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, PluginRegistry{});

    // Reported coverage is kept; plug-ins keep scanner order, not de-duplicated.
    vst->result =
        PluginRegistry{{plugin("B", PluginKind::Effect, kVst), plugin("A", PluginKind::Effect, kVst)},
                       {},
                       {FormatCoverage{PluginFormat::Vst3, PluginScanError::failed("partial")}}};
    au->result = PluginRegistry{{plugin("A", PluginKind::Effect, kVst)}, {}, {}};
    auto dup = CompositeScanner({vst, au}).scan();
    ASSERT_TRUE(dup);
    ASSERT_EQ(dup->plugins.size(), 3u);
    EXPECT_EQ(dup->plugins[0].name, "B");
    EXPECT_EQ(dup->plugins[2].name, "A");
    EXPECT_EQ(dup->coverage[0].error, PluginScanError::failed("partial"));
    // Three entries share this id, and the lookup returns the first in merged order. An id that
    // isn't present gives a null pointer.
    EXPECT_EQ(dup->plugin(kVst)->name, "B");
    EXPECT_EQ(dup->plugin(kAu), nullptr);
}

// The two lists follow different rules. Formats are de-duplicated and put in a fixed order, so
// Audio Unit twice and then VST3 becomes VST3, Audio Unit. Readiness keeps the order in which the
// scanners were given.
TEST(PluginsScanning, CompositeFormatsAndReadiness) {
    auto au = scanner(PluginFormat::AudioUnit);
    au->covered = {PluginFormat::AudioUnit, PluginFormat::AudioUnit};
    au->ready = {FormatCoverage{PluginFormat::AudioUnit, PluginScanError::not_built()}};
    auto vst = scanner(PluginFormat::Vst3);
    CompositeScanner c({au, vst});
    EXPECT_EQ(c.formats(), (std::vector<PluginFormat>{PluginFormat::Vst3, PluginFormat::AudioUnit}));
    const auto ready = c.readiness();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].format, PluginFormat::AudioUnit);
    // An entry counts as covered when it carries no error.
    EXPECT_FALSE(ready[0].covered());
    EXPECT_TRUE(ready[1].covered());
}

// The format of the requested id selects the inspector. If two are registered for the same format,
// the earlier one answers.
TEST(PluginsScanning, CompositeInspectRoutesByFormat) {
    CompositeInspector c({{PluginFormat::AudioUnit, std::make_shared<FakeInspector>("au")},
                          {PluginFormat::Vst3, std::make_shared<FakeInspector>("vst first")},
                          {PluginFormat::Vst3, std::make_shared<FakeInspector>("vst second")}});
    PluginRequest req{kVst, "/p.vst3", std::nullopt, {{1, 0.5}}};
    auto r = c.inspect(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params[0].name, "vst first");
    EXPECT_EQ(r->values, (std::vector<std::pair<ParamId, double>>{{1, 0.5}}));
    // The inspector's own failure comes back unchanged.
    req.path.reset();
    // The prefix appears once, which shows that the composite doesn't wrap the error a second
    // time.
    EXPECT_EQ(c.inspect(req).error().display(), "couldn't read the plugin's controls: vst first");
    // No inspector for the format.
    CompositeInspector only_au({{PluginFormat::AudioUnit, std::make_shared<FakeInspector>("au")}});
    // The path is set here, so the refusal comes from the missing inspector for VST3 and not from
    // the request.
    auto missing = only_au.inspect(PluginRequest{kVst, "/p.vst3", std::nullopt, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "the plugin isn't installed");
}

TEST(PluginsScanning, ErrorTexts) {
    EXPECT_EQ(PluginScanError::not_built().display(), "the plugin scanner isn't built");
    EXPECT_EQ(PluginScanError::failed("the component registry refused: x").display(),
              "couldn't scan plugins: the component registry refused: x");
    EXPECT_EQ(PluginInspectError::not_installed().display(), "the plugin isn't installed");
    EXPECT_EQ(PluginInspectError::failed("no bundle").display(),
              "couldn't read the plugin's controls: no bundle");
}

// The plug-in kind alone decides the ports. A music effect is the one kind with two inputs, audio
// first and then events, and a MIDI processor is the one whose output is events.
TEST(PluginsScanning, DevicesOfScannedPlugins) {
    using devices::Domain;
    using devices::Port;
    struct Case {
        PluginKind kind;
        std::vector<Port> inputs;
        Domain output;
    };
    const Case cases[] = {
        {PluginKind::Instrument, {{"in", Domain::Events}}, Domain::Audio},
        {PluginKind::MidiProcessor, {{"in", Domain::Events}}, Domain::Events},
        {PluginKind::Effect, {{"in", Domain::Audio}}, Domain::Audio},
        {PluginKind::MusicEffect, {{"in", Domain::Audio}, {"events", Domain::Events}}, Domain::Audio},
    };
    for (const auto& c : cases) {
        auto p = plugin("Verb", c.kind, kVst);
        p.path = "/Library/Verb.vst3";
        const auto d = p.build_device(42);
        EXPECT_EQ(d.id, 42u);
        EXPECT_EQ(d.name, "Verb");
        EXPECT_EQ(d.inputs, c.inputs);
        EXPECT_EQ(d.outputs, (std::vector<Port>{{"out", c.output}}));
        // A freshly built device has no parameters, state or stored values, because scanning
        // supplies just the identity, path and vendor.
        EXPECT_TRUE(d.params.empty());
        EXPECT_FALSE(d.bypassed);
        ASSERT_TRUE(d.hosted());
        EXPECT_EQ(d.hosted()->id, StoredPluginId::known(kVst));
        EXPECT_EQ(d.hosted()->path, "/Library/Verb.vst3");
        EXPECT_EQ(d.hosted()->vendor, "Acme");
        EXPECT_FALSE(d.hosted()->state);
        EXPECT_TRUE(d.hosted()->params.empty());
    }
    // The note joins vendor, version and the format's display name with middle dots.
    EXPECT_EQ(plugin("Verb", PluginKind::Effect, kVst).note(), "Acme \u00B7 1.2 \u00B7 VST3");
    EXPECT_EQ(plugin("Synth", PluginKind::Instrument, kAu).note(), "Acme \u00B7 1.2 \u00B7 Audio Unit");
}

// With zero or negative steps the value is shown as a percentage, limited to 0 to 100. With
// positive steps it is multiplied by the count and rounded, halves upward: 0.7 with 3 steps gives
// 2.1 and shows 2, while 0.625 with 4 steps gives 2.5 and shows 3.
TEST(PluginsScanning, FallbackDisplayTable) {
    struct Case {
        double value;
        std::int32_t steps;
        const char* text;
    };
    const Case cases[] = {
        {0.5, 0, "50%"},  {0.5, 4, "2"}, {1.7, 0, "100%"}, {-3.0, 0, "0%"},
        {0.5, -1, "50%"}, {0.7, 3, "2"}, {0.625, 4, "3"},  {std::numeric_limits<double>::quiet_NaN(), 5, "0"},
    };
    for (const auto& c : cases) {
        PluginParam p;
        p.steps = c.steps;
        EXPECT_EQ(p.fallback_display(c.value), c.text) << c.value << " " << c.steps;
    }
    // A value that is not a number shows the parameter's default.
    PluginParam with_default;
    with_default.default_value = 0.75;
    EXPECT_EQ(with_default.fallback_display(std::numeric_limits<double>::quiet_NaN()), "75%");
    // The default goes through the same step rule: 0.75 times 4 is 3.
    with_default.steps = 4;
    EXPECT_EQ(with_default.fallback_display(std::numeric_limits<double>::quiet_NaN()), "3");
}

}  // namespace
}  // namespace velmora::plugins
