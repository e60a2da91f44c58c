#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "engine/audio_unit/audio_unit_services.hpp"
#include "engine/tests/env_guard.hpp"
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
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    testing::TempFolder elsewhere;
    for (const Scanner& s : scanners) {
        SCOPED_TRACE(s.program);
        const fs::path beside = folder / s.program;
        if (fs::exists(beside)) GTEST_SKIP() << beside << " is a real file";
        const fs::path named = elsewhere.path() / "scan";
        std::ofstream(named) << "";
        test::EnvGuard env;

        env.unset(s.variable);
        EXPECT_EQ(s.find(), std::nullopt);
        EXPECT_FALSE(s.ready());
        std::ofstream(beside) << "";
        const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_beside(
            &beside, [](const fs::path* p) { fs::remove(*p); });
        EXPECT_EQ(s.find(), beside);
        EXPECT_TRUE(s.ready());
        env.set(s.variable, (elsewhere.path() / "absent").string());
        EXPECT_EQ(s.find(), std::nullopt);
        EXPECT_FALSE(s.ready());
        env.set(s.variable, elsewhere.path().string());  // a folder is no program
        EXPECT_EQ(s.find(), std::nullopt);
        env.set(s.variable, named.string());
        EXPECT_EQ(s.find(), named);
    }
}

}  // namespace
}  // namespace velmora::engine
