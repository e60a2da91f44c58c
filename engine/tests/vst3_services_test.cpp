/*
 * Runs VST3 scanning, the registry built from a scan cache, the listing of step texts and the
 * inspection of plug-in parameters. Vst3Rig supplies a fresh home, and its script counts scan runs
 * and fakes some outcomes before handing other bundles to the real scan program. Scans leave their
 * records in vst3-scan.json under the home's cache, and the inspector turns away bundles whose
 * record there says they crashed or hung, so a test must scan or edit that file before it
 * inspects. Open instances and modules are checked as differences from a count taken earlier in
 * the same test.
 */
#include "engine/vst3/vst3_services.hpp"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "base/log.hpp"
#include "engine/tests/scan_test_support.hpp"
#include "kestrel/kestrel-vst3/scan.hpp"

namespace velmora::engine::vst3 {
namespace {

namespace fs = std::filesystem;
namespace scan = kestrel::vst3::scan;

// Both ids must match classes in the velmora_test bundle; the scanner test looks them up and
// expects that bundle's path for each.
constexpr const char* kGainUid = "56454C4D4741494E4546464500000001";
constexpr const char* kImpulsesUid = "56454C4D494E535452554D4500000003";

// A bundle at this path is built but not installed. The inspector refuses it until link() puts it
// in the plug-in folder.
fs::path built_bundle(const std::string& name) {
    return fs::path(VELMORA_VST3_TEST_BUNDLES) / (name + ".vst3");
}

// A fresh home with a plug-in folder, the real scan program behind a script that logs each run
// and stands in for it on the bundles named "fake_crash" and "fake_fail".
struct Vst3Rig {
    Vst3Rig() {
        fs::create_directories(home.path() / ".vst3");
        // The call is logged before the case is chosen, so crashing and failing runs count too.
        // The shell kills itself with SIGSEGV, so the caller sees a real signal, and exec lets the
        // real program take over the process, so its own exit or crash is what the caller gets.
        // The patterns match anywhere in the path, which is why "fake_fail_0" fails as well.
        test::write_script(program(), "echo \"$1\" >> '" + calls_path().string() +
                                          "'\ncase \"$1\" in\n *fake_crash*) kill -SEGV $$;;\n"
                                          " *fake_fail*) echo 'no entry point' >&2; exit 1;;\nesac\nexec '" +
                                          std::string(VELMORA_VST3_SCAN_PATH) + "' \"$1\"");
        // Must be set before a scan starts, or the runs would bypass the script and its count.
        home.env.set("KESTREL_VST3_SCANNER", program().string());
    }
    fs::path plugins() const { return home.path() / ".vst3"; }
    fs::path program() const { return folder.path() / "scan.sh"; }
    fs::path calls_path() const { return folder.path() / "calls"; }
    // One line per run. If nothing has run, the file does not exist, the first getline fails and
    // the count is 0.
    std::size_t calls() const {
        std::ifstream in(calls_path());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Returns the link, not its target: scan results are expected to carry the path under the
    // plug-in folder. Linking the same name twice throws.
    fs::path link(const std::string& name) const {
        const fs::path linked = plugins() / (name + ".vst3");
        fs::create_directory_symlink(built_bundle(name), linked);
        return linked;
    }
    // A bundle folder whose library is `bytes` long.
    fs::path fake(const std::string& name, std::size_t bytes = 4) const {
        const fs::path bundle = plugins() / (name + ".vst3");
        fs::create_directories(bundle / "Contents" / "x86_64-linux");
        // The content is no loadable library; only its presence and size matter. Calling fake()
        // again with the same name rewrites the file, and the temporary stream closes it at the
        // end of the statement.
        std::ofstream(bundle / "Contents" / "x86_64-linux" / (name + ".so")) << std::string(bytes, 'x');
        return bundle;
    }

    // Members are built before the constructor body runs, which already needs both folders.
    test::FreshHome home;
    testing::TempFolder folder{"velmora-vst3-rig"};
};

TEST(Vst3Scanner, ScansNewAndChangedBundlesAndForgetsRemovedOnes) {
    Vst3Rig rig;
    const fs::path real = rig.link("velmora_test");
    rig.fake("fake_crash");
    const fs::path failing = rig.fake("fake_fail");
    const Vst3Scanner scanner;
    EXPECT_EQ(scanner.formats(), std::vector{plugins::PluginFormat::Vst3});
    EXPECT_TRUE(scanner.readiness().at(0).covered());

    // The capture must exist before the scan, and at info level, to receive the progress lines.
    // They come in name order, although velmora_test was linked first.
    log::Capture capture("velmora_engine::vst3=info");
    const auto registry = scanner.scan();
    ASSERT_TRUE(registry.has_value()) << registry.error().display();
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"vst3 scan 1/3: fake_crash.vst3", "vst3 scan 2/3: fake_fail.vst3",
                                        "vst3 scan 3/3: velmora_test.vst3"}));
    EXPECT_EQ(rig.calls(), 3u);
    EXPECT_TRUE(fs::is_regular_file(rig.home.cache() / "vst3-scan.json"));
    // A crash is described by its signal, while an ordinary failure carries what the script wrote
    // to stderr.
    EXPECT_EQ(registry->failures,
              (std::vector<plugins::PluginScanFailure>{{(rig.plugins() / "fake_crash.vst3").string(),
                                                        "crashed during scan (signal: 11 (SIGSEGV))"},
                                                       {failing.string(), "no entry point"}}));
    ASSERT_FALSE(registry->plugins.empty());
    for (std::size_t i = 1; i < registry->plugins.size(); ++i)
        EXPECT_LE(registry->plugins[i - 1].name, registry->plugins[i].name);
    // The lookup gives a null pointer for an unknown id, hence the two assertions before the
    // results are used.
    const plugins::ScannedPlugin* gain = registry->plugin(*plugins::PluginId::vst3_from_hex(kGainUid));
    const plugins::ScannedPlugin* impulses =
        registry->plugin(*plugins::PluginId::vst3_from_hex(kImpulsesUid));
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(impulses, nullptr);
    EXPECT_EQ(gain->path, real.string());
    EXPECT_EQ(impulses->path, real.string());
    EXPECT_EQ(gain->kind, plugins::PluginKind::Effect);
    EXPECT_EQ(impulses->kind, plugins::PluginKind::Instrument);
    EXPECT_FALSE(gain->name.empty());
    EXPECT_FALSE(gain->vendor.empty());

    // Nothing changed: no program runs and the registry is the same.
    const auto again = scanner.scan();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *registry);
    EXPECT_EQ(rig.calls(), 3u);

    // A rebuilt library is scanned again, even after a failure; a removed bundle loses its record.
    rig.fake("fake_fail", 9);
    fs::remove_all(rig.plugins() / "fake_crash.vst3");
    const auto third = scanner.scan();
    ASSERT_TRUE(third.has_value());
    // Three earlier runs plus one for fake_fail; the unchanged velmora_test is not run again.
    EXPECT_EQ(rig.calls(), 4u);
    EXPECT_EQ(third->failures,
              (std::vector<plugins::PluginScanFailure>{{failing.string(), "no entry point"}}));
    // The records left are fake_fail and velmora_test: a failed scan keeps a record as well.
    EXPECT_EQ(scan::ScanCache::load(rig.home.cache() / "vst3-scan.json").records.size(), 2u);
}

TEST(Vst3Registry, ClassesFailuresAndOrder) {
    scan::ScanCache cache;
    const auto info = [](std::string uid, std::string name, std::string subcategories) {
        kestrel::vst3::ClassInfo c;
        c.uid = std::move(uid);
        c.name = std::move(name);
        c.vendor = "Acme";
        c.version = "1.0";
        c.subcategories = std::move(subcategories);
        return c;
    };
    // The fields are path, modification time, size and outcome. The class whose id is not hex is
    // left out without becoming a failure, so three classes give two plug-ins, and those are
    // ordered by name: Alpha before Zeta.
    cache.put({"/p/b.vst3", 1, 2,
               scan::ScanOutcome::of_classes({info(std::string(32, 'a'), "Zeta", "Fx"),
                                              info(std::string(32, 'b'), "Alpha", "Instrument|Synth"),
                                              info("not hex", "Broken id", "Fx")})});
    // Stored after b.vst3 and ahead of c.vst3. A timeout has no text of its own, so the registry
    // supplies "hung during scan".
    cache.put({"/p/a.vst3", 1, 2, scan::ScanOutcome::timed_out()});
    cache.put({"/p/c.vst3", 1, 2, scan::ScanOutcome::failed("no entry point")});
    const plugins::PluginRegistry registry = registry_from_cache(cache);
    ASSERT_EQ(registry.plugins.size(), 2u);
    EXPECT_EQ(registry.plugins[0].name, "Alpha");
    EXPECT_EQ(registry.plugins[0].kind, plugins::PluginKind::Instrument);
    EXPECT_EQ(registry.plugins[0].categories, "Instrument|Synth");
    EXPECT_EQ(registry.plugins[1].name, "Zeta");
    EXPECT_EQ(registry.plugins[1].kind, plugins::PluginKind::Effect);
    EXPECT_EQ(registry.plugins[1].path, "/p/b.vst3");
    EXPECT_EQ(registry.plugins[1].id, *plugins::PluginId::vst3_from_hex(std::string(32, 'a')));
    EXPECT_EQ(registry.failures, (std::vector<plugins::PluginScanFailure>{{"/p/a.vst3", "hung during scan"},
                                                                          {"/p/c.vst3", "no entry point"}}));
    // Failed bundles do not lower the format's coverage.
    EXPECT_EQ(registry.coverage,
              (std::vector<plugins::FormatCoverage>{{plugins::PluginFormat::Vst3, std::nullopt}}));
}

TEST(Vst3Options, OneTextPerStepUpToSixtyThreeSteps) {
    // std::to_string prints six decimals, so four characters keep two of them: 0.5 becomes "0.50".
    const auto named = [](double v) -> std::optional<std::string> { return std::to_string(v).substr(0, 4); };
    const auto gap = [](double v) -> std::optional<std::string> {
        // An exact comparison works here because the middle of two steps is 1/2, which a double
        // holds exactly.
        if (v == 0.5) return std::nullopt;
        return "x";
    };
    struct Case {
        std::int32_t steps;
        std::function<std::optional<std::string>(double)> text;
        std::size_t count;
    };
    // n steps have n + 1 positions, at i/n: 2 steps ask for 0, 0.5 and 1. 63 steps give 64 texts,
    // while 64, zero or negative steps give none. One position without a text empties the whole
    // list, as the gap case shows.
    const std::vector<Case> cases = {{2, named, 3}, {1, named, 2},  {63, named, 64}, {64, named, 0},
                                     {0, named, 0}, {-1, named, 0}, {2, gap, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        EXPECT_EQ(detail::option_texts(c.steps, c.text).size(), c.count);
    }
    EXPECT_EQ(detail::option_texts(2, named), (std::vector<std::string>{"0.00", "0.50", "1.00"}));
}

plugins::PluginRequest gain_request(const fs::path& path) {
    plugins::PluginRequest request;
    request.id = *plugins::PluginId::vst3_from_hex(kGainUid);
    request.path = path.string();
    return request;
}

// Packs the double and then the 32-bit integer with no padding between them, in the machine's own
// byte order.
plugins::Bytes gain_state(double gain, std::int32_t mode) {
    plugins::Bytes bytes(sizeof gain + sizeof mode);
    std::memcpy(bytes.data(), &gain, sizeof gain);
    std::memcpy(bytes.data() + sizeof gain, &mode, sizeof mode);
    return bytes;
}

TEST(Vst3Inspector, ReadsParametersAndReusesTheInstance) {
    Vst3Rig rig;
    const fs::path bundle = rig.link("velmora_test");
    const Vst3Inspector inspector;
    plugins::PluginRequest request = gain_request(bundle);
    request.state = plugins::PluginState{plugins::Vst3State{gain_state(0.25, 2), {}}};
    // Mode has 3 steps, so the normalized 2/3 is step 2, "Hard". The other id is 2^32, one more
    // than a 32-bit VST3 parameter id can hold: it is logged, yet still comes back in the
    // reading's values.
    request.values = {{1, 2.0 / 3.0}, {4294967296ull, 0.5}};
    // Taken before the first inspection, so instances that are already open do not affect the
    // result.
    const std::size_t instances = detail::open_instance_count();

    log::Capture capture("velmora_engine::vst3=warn");
    const auto reading = inspector.inspect(request);
    ASSERT_TRUE(reading.has_value()) << reading.error().display();
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"vst3 inspect: parameter 4294967296 is not a VST3 id"});
    // Asserted, not just expected, because the next lines bind references by index.
    ASSERT_EQ(reading->params.size(), 4u);
    const plugins::PluginParam& gain = reading->params[0];
    const plugins::PluginParam& mode = reading->params[1];
    const plugins::PluginParam& bypass = reading->params[2];
    const plugins::PluginParam& meter = reading->params[3];
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.unit, "x");
    EXPECT_EQ(gain.default_value, 0.5);
    EXPECT_TRUE(gain.value_labels.empty());
    EXPECT_TRUE(gain.automatable);
    EXPECT_EQ(mode.steps, 3);
    EXPECT_EQ(mode.value_labels, (std::vector<std::string>{"Soft", "Warm", "Hard", "Fold"}));
    EXPECT_TRUE(bypass.is_bypass);
    EXPECT_EQ(bypass.value_labels.size(), 2u);
    EXPECT_TRUE(meter.read_only);
    EXPECT_EQ(meter.unit, "dB");
    // The requested mode's text; the gain's default's text.
    EXPECT_EQ(reading->displays.at(1), "Hard");
    EXPECT_EQ(reading->displays.at(0), "1.00");
    EXPECT_EQ(reading->values, request.values);
    // The instance stays open after inspect() returns, ready for the next request for the same
    // plug-in.
    EXPECT_EQ(detail::open_instance_count(), instances + 1);

    // Again, with a state the plug-in refuses: logged, the reading still comes, from the same instance.
    request.state = plugins::PluginState{plugins::Vst3State{{1}, {}}};
    // Without this the requested 2/3 would select "Hard" again. With no value and a refused state,
    // "Soft" shows that the reused instance does not keep the mode from the first request.
    request.values.clear();
    log::Capture again("velmora_engine::vst3=warn");
    const auto second = inspector.inspect(request);
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(again.messages().size(), 1u);
    // Only the start is compared; the reason that follows is not fixed here.
    EXPECT_TRUE(again.messages()[0].starts_with("vst3 inspect: state not restored: ")) << again.messages()[0];
    EXPECT_EQ(second->displays.at(1), "Soft");
    EXPECT_EQ(detail::open_instance_count(), instances + 1);
}

TEST(Vst3Inspector, OpensOnlyInstalledBundlesTheirScansDidNotBlock) {
    Vst3Rig rig;
    // This name matches neither script pattern, so the real scan program loads the bundle and dies
    // from it.
    const fs::path crashing = rig.link("velmora_test_crash");
    const fs::path hanging = rig.fake("fake_hang");
    ASSERT_TRUE(Vst3Scanner().scan().has_value());
    scan::ScanCache cache = scan::ScanCache::load(rig.home.cache() / "vst3-scan.json");
    // The replacement record carries the bundle's present time and size, so it counts as current
    // and not as left from an older build.
    const scan::Identity id = *scan::identity(hanging);
    cache.put({hanging.string(), id.mtime_secs, id.file_size, scan::ScanOutcome::timed_out()});
    // Must reach the disk before the inspections below, which learn of the hang from this file.
    ASSERT_TRUE(cache.save(rig.home.cache() / "vst3-scan.json").has_value());

    const std::size_t modules = detail::open_module_count();
    const Vst3Inspector inspector;
    plugins::PluginRequest no_path = gain_request(crashing);
    no_path.path.reset();
    test::expect_inspect_failures(
        inspector, {
                       {gain_request(crashing),
                        "couldn't read the plugin's controls: crashed during scan (signal: 11 (SIGSEGV))"},
                       {gain_request(hanging), "couldn't read the plugin's controls: hung during scan"},
                       {gain_request(built_bundle("velmora_test")), "the plugin isn't installed"},
                       {gain_request(rig.plugins() / "absent.vst3"), "the plugin isn't installed"},
                       {no_path, "the plugin isn't installed"},
                   });
    // Each request was refused before any module was loaded.
    EXPECT_EQ(detail::open_module_count(), modules);
}

// Unscanned but installed bundles open; the bridge's text reaches the caller, and a module whose
// class did not instantiate stays open.
TEST(Vst3Inspector, BridgeFailuresCarryItsText) {
    Vst3Rig rig;
    const fs::path refusing = rig.link("velmora_test_refuse");
    const fs::path good = rig.link("velmora_test");
    const std::size_t modules = detail::open_module_count();
    const Vst3Inspector inspector;
    plugins::PluginRequest unknown_class = gain_request(good);
    // A well-formed id that no class in the bundle has, so the module loads and the failure comes
    // only when the class is looked up.
    unknown_class.id = *plugins::PluginId::vst3_from_hex(std::string(32, '0'));
    test::expect_inspect_failures(
        inspector, {{gain_request(refusing), "couldn't read the plugin's controls: ModuleEntry failed"},
                    {unknown_class,
                     "couldn't read the plugin's controls: no audio-effect class with that uid in module"}});
    // The one added module is velmora_test, kept although the class was not found. The bundle
    // whose entry failed adds nothing.
    EXPECT_EQ(detail::open_module_count(), modules + 1);
    // A valid request afterwards succeeds through the module already open, so the count does not
    // move.
    EXPECT_TRUE(inspector.inspect(gain_request(good)).has_value());
    EXPECT_EQ(detail::open_module_count(), modules + 1);
}

TEST(Vst3Scanner, TwoScannersAtOnceWhileInspectionsRunKeepEveryRecord) {
    Vst3Rig rig;
    const fs::path bundle = rig.link("velmora_test");
    // These names match the script's failing pattern, giving four quick failures beside one real
    // bundle.
    for (int i = 0; i < 4; ++i) rig.fake("fake_fail_" + std::to_string(i));
    const Vst3Inspector inspector;
    // The inspections run during the scans, so they may meet the cache before or after the
    // bundle's record is in it, and must succeed either way.
    test::scan_twice_while_inspecting(Vst3Scanner(), Vst3Scanner(), [&] {
        EXPECT_TRUE(inspector.inspect(gain_request(bundle)).has_value());
    });
    // Four failures and one real bundle: a scanner that saved over the other's records would leave
    // fewer.
    EXPECT_EQ(scan::ScanCache::load(rig.home.cache() / "vst3-scan.json").records.size(), 5u);
    // Five runs for five bundles means that neither scanner repeated work the other had done.
    EXPECT_EQ(rig.calls(), 5u);
}

}  // namespace
}  // namespace velmora::engine::vst3
