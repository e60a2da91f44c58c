/*
 * Exercises the Audio Unit plugin services without real plugins, from scan through cache to
 * inspection and value conversion. Helper functions build scan records around one sample probe.
 * Some tests turn those records straight into a registry; others save them as a cache file that an
 * inspector then answers from. The scanner tests go through the whole path: units registered in a
 * process-wide shim, a shell script launched for each supported one, and the results kept in the
 * cache. Home and cache variables are redirected where the default cache path is used, and that
 * redirection must be in place before a scanner or inspector runs.
 */
#include "engine/audio_unit/audio_unit_services.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "base/log.hpp"
#include "engine/tests/scan_test_support.hpp"
#include "kestrel/kestrel-audio-unit/scan.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

namespace velmora::engine::audio_unit {
namespace {

namespace fs = std::filesystem;
namespace scan = kestrel::audio_unit::scan;
using kestrel::audio_unit::ComponentInfo;
using kestrel::audio_unit::ParamInfo;
using kestrel::audio_unit::testing::triple;
using plugins::PluginKind;

using Kind = scan::ScanOutcome::Kind;

// The address becomes the parameter id and also the text, so address 7 gives "p7" and "Param 7".
// With the default flags the described parameter comes out automatable and not read-only, as the
// indexed cases below expect.
ParamInfo param(std::uint64_t address, float value, float min, float max, std::uint32_t unit = 0,
                std::uint32_t flags = 0x80000000u) {
    return ParamInfo{
        address, "p" + std::to_string(address), "Param " + std::to_string(address), value, min, max, unit,
        flags};
}

// Shared by the inspector, native-value and scanner tests, so a change here shifts expected
// numbers in all of them.
scan::ComponentProbe sample_probe() {
    scan::ComponentProbe probe;
    probe.output_channels = 2;
    // Parameter 7 spans 24 with its value in the middle, so it normalizes to (0 + 12) / 24 = 0.5.
    // Parameter 3 has equal bounds and therefore no normalized value. The order 7, 9, 3, 4 is
    // unsorted on purpose of the index checks: inspection results keep it.
    probe.params = {param(7, 0.0f, -12.0f, 12.0f, 13), param(9, 0.0f, 0.0f, 1.0f), param(3, 1.0f, 1.0f, 1.0f),
                    param(4, 2.0f, 0.0f, 4.0f, 1)};
    // Parameter 3 has no text here, so it can never show up among the displays.
    probe.value_strings = {{7, "0 dB"}, {9, "off"}, {4, "Saw"}};
    // Five labels go with the range 0..4, whose step count is 4: steps count the gaps between
    // positions, not the positions.
    probe.step_strings = {{4, {"Sine", "Tri", "Saw", "Square", "Noise"}}};
    return probe;
}

// A probe is attached for Probed alone. The other kinds carry at most a text, which ends up in the
// failure message for Crashed and Failed.
scan::ScanRecord record(ComponentInfo component, Kind kind, std::string text = {}) {
    scan::ScanRecord r;
    r.component = std::move(component);
    r.outcome.kind = kind;
    r.outcome.text = std::move(text);
    if (kind == Kind::Probed) r.outcome.probe = sample_probe();
    return r;
}

// A version left at 0 counts as unknown and is shown as a dash in the registry.
ComponentInfo component(const char* type, const char* subtype, const char* maker, std::string name,
                        std::uint32_t version = 0) {
    ComponentInfo info;
    info.triple = triple(type, subtype, maker);
    info.name = std::move(name);
    info.version = version;
    return info;
}

// The values stay empty, so a caller that wants requested values must fill them in afterwards.
plugins::PluginRequest request_for(const char* type, const char* subtype, const char* maker) {
    plugins::PluginRequest request;
    request.id = plugin_id(triple(type, subtype, maker));
    return request;
}

TEST(AudioUnitRegistry, NamesVendorsVersionsKindsAndFailures) {
    scan::ScanCache cache;
    // A name splits at its colon only when both sides hold something: "Maker: Filter" gives vendor
    // "Maker", while ": Leading" and "Trailing: " stay whole and take the maker code as vendor.
    // The unprintable maker code falls back to a dash. Its literal is in two pieces because a hex
    // escape takes in every hex digit that follows, and b, c and d are hex digits.
    cache.records = {
        record(component("aufx", "filt", "Mkr1", "Maker: Filter", 0x00010203), Kind::Probed),
        record(component("aumu", "synt", "Acme", ": Leading", 0x01000000), Kind::Probed),
        record(component("aumi", "arpg", "Acme", "Trailing: "), Kind::Probed),
        record(component("aumf", "musf",
                         "\x01"
                         "bcd",
                         "Binary maker"),
               Kind::Probed),
        record(component("augn", "tone", "Acme", "Generator"), Kind::Probed),
        record(component("aufx", "hang", "Acme", "Slow"), Kind::TimedOut),
        record(component("aufx", "crsh", "Acme", "Brittle"), Kind::Crashed, "signal: 11 (SIGSEGV)"),
        record(component("aufx", "fail", "Acme", "Broken"), Kind::Failed, "cannot open it"),
    };
    const plugins::PluginRegistry registry = registry_from_cache(cache);

    struct Expected {
        std::string name, vendor, version;
        PluginKind kind;
    };
    // Sorted by name, not in record order. The generator appears neither here nor among the
    // failures. The version's upper 16 bits are the major number and the two low bytes follow, so
    // 0x00010203 reads 1.2.3 and 0x01000000 reads 256.0.0.
    const std::vector<Expected> expected = {
        {": Leading", "Acme", "256.0.0", PluginKind::Instrument},
        {"Binary maker", "—", "—", PluginKind::MusicEffect},
        {"Filter", "Maker", "1.2.3", PluginKind::Effect},
        {"Trailing: ", "Acme", "—", PluginKind::MidiProcessor},
    };
    // Must stop the test on a mismatch, since the loop and the later check of entry 2 index into
    // the list.
    ASSERT_EQ(registry.plugins.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const plugins::ScannedPlugin& p = registry.plugins[i];
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.vendor, expected[i].vendor);
        EXPECT_EQ(p.version, expected[i].version);
        EXPECT_EQ(p.kind, expected[i].kind);
        EXPECT_FALSE(p.path.has_value());
        EXPECT_EQ(p.categories, "");
        EXPECT_EQ(p.id.format(), plugins::PluginFormat::AudioUnit);
    }
    EXPECT_EQ(registry.plugins[2].id, plugins::PluginId::audio_unit(plugins::OsType::from_chars("aufx"),
                                                                    plugins::OsType::from_chars("filt"),
                                                                    plugins::OsType::from_chars("Mkr1")));
    // Failures are sorted by name too, although the records list the hung unit first. A crash
    // wraps its text in parentheses, a plain failure passes its text through unchanged, and a hang
    // has a fixed message.
    EXPECT_EQ(registry.failures,
              (std::vector<plugins::PluginScanFailure>{
                  {"Brittle ('aufx' 'crsh' 'Acme')", "crashed during scan (signal: 11 (SIGSEGV))"},
                  {"Broken ('aufx' 'fail' 'Acme')", "cannot open it"},
                  {"Slow ('aufx' 'hang' 'Acme')", "hung during scan"},
              }));
    EXPECT_EQ(registry.coverage,
              (std::vector<plugins::FormatCoverage>{{plugins::PluginFormat::AudioUnit, std::nullopt}}));
}

TEST(AudioUnitParams, DescribedFromUnitRangeAndFlags) {
    struct Case {
        const char* what;
        ParamInfo info;
        // Position of the value within its range, clamped to 0..1: 30 in -12..12 gives 1.0. Empty
        // when the bounds are equal, where the division would be by zero.
        std::optional<double> normalized;
        // Zero means continuous. An indexed range of 2.5 gives 3, where rounding half to even
        // would give 2, and a range of 40000 is over the limit and falls back to 0.
        std::int32_t steps;
        std::string unit;
        // The two are independent: the non-real-time case is neither automatable nor read-only,
        // and the meter case is both.
        bool automatable, read_only;
    };
    const std::vector<Case> cases = {
        {"indexed 0..4", param(1, 2.0f, 0.0f, 4.0f, 1), 0.5, 4, "", true, false},
        {"indexed 0..2.5 rounds half away", param(1, 0.0f, 0.0f, 2.5f, 1), 0.0, 3, "", true, false},
        {"indexed past 32767", param(1, 0.0f, 0.0f, 40000.0f, 1), 0.0, 0, "", true, false},
        {"boolean", param(1, 1.0f, 0.0f, 1.0f, 2), 1.0, 1, "", true, false},
        {"equal bounds", param(1, 3.0f, 3.0f, 3.0f, 13), std::nullopt, 0, "dB", true, false},
        {"value past maximum", param(1, 30.0f, -12.0f, 12.0f, 8), 1.0, 0, "Hz", true, false},
        {"degrees", param(1, 0.0f, 0.0f, 360.0f, 15), 0.0, 0, "°", true, false},
        {"ratio", param(1, 0.0f, 0.0f, 1.0f, 25), 0.0, 0, ":1", true, false},
        {"unlisted unit", param(1, 0.0f, 0.0f, 1.0f, 26), 0.0, 0, "", true, false},
        {"not writable", param(1, 0.0f, 0.0f, 1.0f, 0, 0), 0.0, 0, "", false, true},
        {"non-real-time", param(1, 0.0f, 0.0f, 1.0f, 0, 0x81000000u), 0.0, 0, "", false, false},
        {"meter", param(1, 0.0f, 0.0f, 1.0f, 0, 0x80008000u), 0.0, 0, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The labels are handed through untouched, even for parameters with no steps.
        const std::vector<std::string> names = {"a", "b"};
        const plugins::PluginParam p = described_param(c.info, names);
        EXPECT_EQ(p.default_value, c.normalized);
        EXPECT_EQ(p.steps, c.steps);
        EXPECT_EQ(p.unit, c.unit);
        EXPECT_EQ(p.automatable, c.automatable);
        EXPECT_EQ(p.read_only, c.read_only);
        EXPECT_FALSE(p.is_bypass);
        EXPECT_EQ(p.value_labels, names);
        EXPECT_EQ(p.name, "Param 1");
    }
}

TEST(AudioUnitCache, FolderFollowsHomeAndCacheVariables) {
    struct Case {
        std::optional<std::string> home, xdg;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "./.cache/velmora/au-scan.json"},
        {"/home/ann", std::nullopt, "/home/ann/.cache/velmora/au-scan.json"},
        {"/home/ann", "/var/cache/ann", "/var/cache/ann/velmora/au-scan.json"},
    };
    for (const Case& c : cases) {
        // Both variables are set or unset in every case, so the values of the machine running the
        // tests can't leak in. XDG_CACHE_HOME wins over HOME, and with neither set the path is
        // relative to the working directory.
        test::EnvGuard env;
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        c.xdg ? env.set("XDG_CACHE_HOME", *c.xdg) : env.unset("XDG_CACHE_HOME");
        EXPECT_EQ(AudioUnitScanner().cache_path(), c.file);
    }
}

// A cache file written under a fresh home, and an inspector over it.
struct CacheFile {
    // The home member is already built when this body runs, so path() is usable. The check is an
    // EXPECT because the ASSERT macros return from the function, which a constructor doesn't
    // allow.
    explicit CacheFile(std::vector<scan::ScanRecord> records) {
        scan::ScanCache cache;
        cache.records = std::move(records);
        EXPECT_TRUE(cache.save(path()).has_value());
    }
    fs::path path() const { return home.cache() / "au-scan.json"; }
    test::FreshHome home;
};

TEST(AudioUnitInspector, AnswersFromTheCacheRecord) {
    // No file is ever written under this name. A missing cache file reads as an empty one, so the
    // answer is "isn't installed" rather than a read error.
    const fs::path missing = fs::path(testing::TempFolder().path()) / "none.json";
    EXPECT_EQ(AudioUnitInspector(missing).inspect(request_for("aufx", "filt", "Acme")).error().display(),
              "the plugin isn't installed");

    CacheFile file(
        {record(component("aufx", "filt", "Acme", "Filter"), Kind::Probed),
         record(component("aufx", "hang", "Acme", "Slow"), Kind::TimedOut),
         record(component("aufx", "crsh", "Acme", "Brittle"), Kind::Crashed, "signal: 11 (SIGSEGV)"),
         record(component("aufx", "fail", "Acme", "Broken"), Kind::Failed, "cannot open it")});
    const AudioUnitInspector inspector;
    plugins::PluginRequest vst3;
    vst3.id = plugins::PluginId::vst3({});
    // A unit with a failed record gets an error that says why, while an id with no record, or one
    // of another plugin format, gets the same answer as a missing cache.
    test::expect_inspect_failures(
        inspector,
        {
            {request_for("aufx", "hang", "Acme"), "couldn't read the plugin's controls: the unit hung"},
            {request_for("aufx", "crsh", "Acme"),
             "couldn't read the plugin's controls: the unit crashed: signal: 11 (SIGSEGV)"},
            {request_for("aufx", "fail", "Acme"), "couldn't read the plugin's controls: cannot open it"},
            {request_for("aufx", "none", "Acme"), "the plugin isn't installed"},
            {vst3, "the plugin isn't installed"},
        });

    plugins::PluginRequest request = request_for("aufx", "filt", "Acme");
    // The probe has no parameter 500, yet the values come back exactly as requested, unknown id
    // included.
    request.values = {{9, 1.0}, {500, 0.5}};
    const auto reading = inspector.inspect(request);
    ASSERT_TRUE(reading.has_value()) << reading.error().display();
    ASSERT_EQ(reading->params.size(), 4u);
    EXPECT_EQ(reading->params[0].id, 7u);
    EXPECT_EQ(reading->params[0].unit, "dB");
    EXPECT_EQ(reading->params[0].default_value, 0.5);
    // Index 2 is parameter 3, whose equal bounds leave no default.
    EXPECT_EQ(reading->params[2].default_value, std::nullopt);
    EXPECT_EQ(reading->params[3].steps, 4);
    EXPECT_EQ(reading->params[3].value_labels,
              (std::vector<std::string>{"Sine", "Tri", "Saw", "Square", "Noise"}));
    EXPECT_TRUE(reading->params[1].value_labels.empty());
    EXPECT_EQ(reading->values, request.values);
    // The requested parameter's text is left out: the cached text is not the requested value's.
    EXPECT_EQ(reading->displays, (std::map<plugins::ParamId, std::string>{{4, "Saw"}, {7, "0 dB"}}));
}

TEST(AudioUnitInspector, ReadsTheFileAgainOnlyWhenItsTimeChanges) {
    CacheFile file({record(component("aufx", "filt", "Acme", "Filter"), Kind::Probed)});
    const AudioUnitInspector inspector;
    // This first call loads the file, so the inspector holds a successful record from here on.
    const auto first = inspector.inspect(request_for("aufx", "filt", "Acme"));
    ASSERT_TRUE(first.has_value());
    const fs::file_time_type written = fs::last_write_time(file.path());

    // Rewritten with the old time: the held cache still answers.
    scan::ScanCache changed;
    // The same unit now has a different outcome, which tells the two sources apart: success means
    // the held cache answered, "hung" means the file was read again.
    changed.records = {record(component("aufx", "filt", "Acme", "Filter"), Kind::TimedOut)};
    ASSERT_TRUE(changed.save(file.path()).has_value());
    fs::last_write_time(file.path(), written);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(inspector.inspect(request_for("aufx", "filt", "Acme")).has_value());

    // A new time: the file is read again.
    fs::last_write_time(file.path(), written + std::chrono::seconds(5));
    // The time was moved by hand, so the change is seen whatever the file system's clock
    // resolution.
    const auto after = inspector.inspect(request_for("aufx", "filt", "Acme"));
    ASSERT_FALSE(after.has_value());
    // The detail alone, without the "couldn't read the plugin's controls" prefix that display()
    // adds.
    EXPECT_EQ(after.error().detail, "the unit hung");
}

TEST(AudioUnitNativeParams, ScalesStoredValuesIntoTheUnitRange) {
    CacheFile file({record(component("aufx", "filt", "Acme", "Filter"), Kind::Probed),
                    record(component("aufx", "hang", "Acme", "Slow"), Kind::TimedOut)});
    const AudioUnitInspector probe;
    const plugins::PluginId filter = plugin_id(triple("aufx", "filt", "Acme"));
    using Values = std::vector<std::pair<plugins::ParamId, double>>;
    struct Case {
        plugins::PluginId id;
        Values values;
        std::optional<std::string> text;
    };
    // A stored value is clamped to 0..1 and then scaled as min + value * (max - min): for
    // parameter 7, 0.25 gives -12 + 0.25 * 24 = -6, and 1.5 gives 12. Parameter 3, with equal
    // bounds, and the unknown 44 are dropped. When nothing remains, or the unit has no probe, the
    // result is empty rather than an empty string.
    const std::vector<Case> cases = {
        {filter, {{7, 0.5}}, "7=0"},
        {filter, {{7, 1.5}}, "7=12"},
        {filter, {{7, 0.5}, {9, 1.0}}, "7=0;9=1"},
        {filter, {{7, 0.25}}, "7=-6"},
        {filter, {{9, 0.1}}, "9=0.1"},
        {filter, {{3, 0.5}, {44, 0.5}, {7, -1.0}}, "7=-12"},
        {filter, {{3, 0.5}}, std::nullopt},
        {filter, {}, std::nullopt},
        {plugin_id(triple("aufx", "hang", "Acme")), {{7, 0.5}}, std::nullopt},
        {plugin_id(triple("aufx", "none", "Acme")), {{7, 0.5}}, std::nullopt},
        {plugins::PluginId::vst3({}), {{7, 0.5}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("nothing"));
        EXPECT_EQ(native_params(probe, c.id, c.values), c.text);
    }
}

// Units registered under the shim, a probe script standing in for the scan program (which cannot
// see them), and the program's calls logged.
struct ScanRig {
    ScanRig() {
        namespace t = kestrel::audio_unit::testing;
        const auto unit = [] { return std::make_unique<t::ScriptedUnit>(); };
        // The shim's registry is global, so these stay registered until the destructor clears
        // them. The name "Acme: Synth" carries its vendor, and the others rely on the maker code.
        t::register_unit(triple("aumu", "synt", "Acme"), unit, "Acme: Synth", 0x00020001);
        t::register_unit(triple("aufx", "filt", "Mkr1"), unit, "Filter");
        t::register_unit(triple("augn", "tone", "Acme"), unit, "Generator");
        t::register_unit(triple("aufx", "fail", "Acme"), unit, "Broken");
        t::register_unit(triple("aufx", "crsh", "Acme"), unit, "Brittle");
        json::Writer w;
        json::Codec<scan::ComponentProbe>::write(w, sample_probe());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any scan starts the script.
        std::ofstream(folder.path() / "probe.json") << w.str();
        // The script receives type, subtype and maker as its arguments and logs them before
        // anything else, so failing and crashing runs count as calls too. It then picks by
        // subtype: "fail" writes to stderr and exits with 1, "crsh" kills its own shell with
        // SIGSEGV, and the rest print the sample probe.
        test::write_script(program(), "echo \"$1 $2 $3\" >> '" + calls_path().string() +
                                          "'\ncase \"$2\" in\n fail) echo 'cannot open it' >&2; exit 1;;\n"
                                          " crsh) kill -SEGV $$;;\nesac\ncat '" +
                                          (folder.path() / "probe.json").string() + "'");
        home.env.set("KESTREL_AU_SCANNER", program().string());
    }
    ~ScanRig() { kestrel::audio_unit::platform::clear_components(); }

    fs::path program() const { return folder.path() / "probe.sh"; }
    fs::path calls_path() const { return folder.path() / "calls"; }
    // One line per launch, in launch order. If the script never ran there is no file, and the list
    // is empty.
    std::vector<std::string> calls() const {
        std::ifstream in(calls_path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Both members are built before the constructor body, which needs the folder for the script's
    // path and the home's environment to point the scanner at it.
    test::FreshHome home;
    testing::TempFolder folder{"velmora-au-probe"};
};

TEST(AudioUnitScanner, ProbesSupportedComponentsOnceAndListsThem) {
    ScanRig rig;
    const AudioUnitScanner scanner;
    EXPECT_EQ(scanner.formats(), std::vector{plugins::PluginFormat::AudioUnit});
    EXPECT_TRUE(scanner.readiness().at(0).covered());

    // Must exist before the scan, or the progress messages would be missed.
    log::Capture capture("velmora_engine::audio_unit=info");
    const auto registry = scanner.scan();
    ASSERT_TRUE(registry.has_value()) << registry.error().display();
    // The total is 4 although five units are registered: the generator is filtered out before
    // counting, and no program is started for it.
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"au scan 1/4: Acme: Synth", "au scan 2/4: Filter",
                                                            "au scan 3/4: Broken", "au scan 4/4: Brittle"}));
    EXPECT_EQ(rig.calls(), (std::vector<std::string>{"aumu synt Acme", "aufx filt Mkr1", "aufx fail Acme",
                                                     "aufx crsh Acme"}));
    ASSERT_EQ(registry->plugins.size(), 2u);
    EXPECT_EQ(registry->plugins[0].name, "Filter");
    EXPECT_EQ(registry->plugins[0].vendor, "Mkr1");
    EXPECT_EQ(registry->plugins[1].name, "Synth");
    EXPECT_EQ(registry->plugins[1].vendor, "Acme");
    EXPECT_EQ(registry->plugins[1].version, "2.0.1");
    EXPECT_EQ(registry->failures,
              (std::vector<plugins::PluginScanFailure>{
                  {"Brittle ('aufx' 'crsh' 'Acme')", "crashed during scan (signal: 11 (SIGSEGV))"},
                  {"Broken ('aufx' 'fail' 'Acme')", "cannot open it"}}));
    EXPECT_TRUE(fs::is_regular_file(rig.home.cache() / "au-scan.json"));

    // The next scan starts no program and gives the same registry; the inspector sees the probe.
    const auto again = scanner.scan();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *registry);
    // Still 4, so the failed and the crashed unit are remembered as well and not tried again.
    EXPECT_EQ(rig.calls().size(), 4u);
    const auto reading = AudioUnitInspector().inspect(request_for("aufx", "filt", "Mkr1"));
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->params.size(), 4u);
}

TEST(AudioUnitScanner, TwoScannersAtOnceWhileInspectionsRunKeepEveryRecord) {
    ScanRig rig;
    const AudioUnitInspector inspector;
    // The inspection result is dropped because an inspection may come before the cache file
    // exists, and an error is then a proper answer.
    test::scan_twice_while_inspecting(AudioUnitScanner(), AudioUnitScanner(),
                                      [&] { (void)inspector.inspect(request_for("aufx", "filt", "Mkr1")); });
    // Four records mean neither scanner overwrote the other's results, and the failed and crashed
    // units are among them. Four calls mean the two scanners together probed each supported unit
    // once.
    EXPECT_EQ(scan::ScanCache::load(rig.home.cache() / "au-scan.json").records.size(), 4u);
    EXPECT_EQ(rig.calls().size(), 4u);
}

}  // namespace
}  // namespace velmora::engine::audio_unit
