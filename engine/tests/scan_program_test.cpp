/*
 * Checks where the two plugin scanners look for their helper program and what they report when it
 * can't be found. Each test walks a table with one row per plugin format, so both scanners answer
 * to the same expectations. The lookup is steered through environment variables, which a guard
 * puts back after the row, and in the first test also through a placeholder file that exists for
 * part of the row.
 */
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "engine/audio_unit/audio_unit_services.hpp"
#include "engine/tests/scan_test_support.hpp"
#include "engine/vst3/vst3_services.hpp"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

// The variable wins over a program beside the executable, also when it names nothing.
TEST(ScanProgram, VariableFirstThenBesideTheExecutable) {
    struct Scanner {
        const char* variable;
        const char* program;
        std::function<std::optional<fs::path>()> find;
        std::function<bool()> ready;
    };
    const std::vector<Scanner> scanners = {
        {"KESTREL_VST3_SCANNER", "velmora-vst3-scan", &vst3::Vst3Scanner::scanner_binary,
         [] { return vst3::Vst3Scanner().readiness().at(0).covered(); }},
        {"KESTREL_AU_SCANNER", "velmora-au-scan", &audio_unit::AudioUnitScanner::scanner_binary,
         [] { return audio_unit::AudioUnitScanner().readiness().at(0).covered(); }},
    };
    // /proc/self/exe links to the running binary on Linux, so the folder is the test's own and not
    // the working directory.
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    testing::TempFolder elsewhere;
    for (const Scanner& s : scanners) {
        SCOPED_TRACE(s.program);
        const fs::path beside = folder / s.program;
        // The row creates and deletes this file, so a real program there must stay untouched. The
        // skip leaves the whole test, later rows included.
        if (fs::exists(beside)) GTEST_SKIP() << beside << " is a real file";
        const fs::path named = elsewhere.path() / "scan";
        std::ofstream(named) << "";
        test::EnvGuard env;

        env.unset(s.variable);
        EXPECT_EQ(s.find(), std::nullopt);
        EXPECT_FALSE(s.ready());
        std::ofstream(beside) << "";
        // Owns no memory: the deleter removes the placeholder from disk when the row ends, also by
        // an exception, so the next run doesn't skip.
        const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_beside(
            &beside, [](const fs::path* p) { fs::remove(*p); });
        EXPECT_EQ(s.find(), beside);
        EXPECT_TRUE(s.ready());
        // The placeholder is still beside the executable here, so a fallback to it would show.
        env.set(s.variable, (elsewhere.path() / "absent").string());
        EXPECT_EQ(s.find(), std::nullopt);
        EXPECT_FALSE(s.ready());
        env.set(s.variable, elsewhere.path().string());  // a folder is no program
        EXPECT_EQ(s.find(), std::nullopt);
        env.set(s.variable, named.string());
        EXPECT_EQ(s.find(), named);
    }
}

// A named program that is missing: readiness says not built, a scan fails so and writes no cache.
TEST(ScanProgram, MissingProgramScansNothing) {
    struct Case {
        const char* variable;
        std::function<std::unique_ptr<scan_support::FormatScanner>()> make;
        plugins::PluginFormat format;
    };
    const std::vector<Case> cases = {
        {"KESTREL_VST3_SCANNER", [] { return std::make_unique<vst3::Vst3Scanner>(); },
         plugins::PluginFormat::Vst3},
        {"KESTREL_AU_SCANNER", [] { return std::make_unique<audio_unit::AudioUnitScanner>(); },
         plugins::PluginFormat::AudioUnit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        test::FreshHome home;
        home.env.set(c.variable, (home.path() / "absent").string());
        // Puts a bundle under HOME, so the failure is not due to an empty plugin folder.
        fs::create_directories(home.path() / ".vst3" / "some.vst3");
        const auto scanner = c.make();
        EXPECT_EQ(scanner->readiness(),
                  (std::vector<plugins::FormatCoverage>{{c.format, plugins::PluginScanError::not_built()}}));
        const auto registry = scanner->scan();
        ASSERT_FALSE(registry.has_value());
        EXPECT_EQ(registry.error().display(), "the plugin scanner isn't built");
        EXPECT_FALSE(fs::exists(home.cache()));
    }
}

}  // namespace
}  // namespace velmora::engine
