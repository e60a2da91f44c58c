// A home folder of the test's own with the in-tree VST3 test bundles linked into its .vst3 folder,
// so the plug-in nodes open real bundles through the bridge and the load check; the calls the
// bundles logged while it lived; the test bundle's class ids.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::test {

// The well-behaved bundle's processors (see the test bundles' own header): Gain multiplies by
// 2 × parameter 0 (default 0.5) unless parameter 2 bypasses it; Mono Gain likewise on one channel;
// Impulses adds each note-on's velocity on channel 0 and pitch / 128 on channel 1 at its offset;
// Failing refuses every process call; Mono Impulses is Impulses on one channel, without
// parameters. Impulses' one parameter is 0 (its level); its state is a 64-bit float level and
// a 32-bit mode.
inline constexpr const char* kGainUid = "56454C4D4741494E4546464500000001";
inline constexpr const char* kMonoGainUid = "56454C4D4D4F4E4F4546464500000002";
inline constexpr const char* kImpulsesUid = "56454C4D494E535452554D4500000003";
inline constexpr const char* kFailingUid = "56454C4D4641494C494E472100000004";
inline constexpr const char* kMonoImpulsesUid = "56454C4D4D4F4E4F494E535400000006";

// The built test bundle `name` (its folder, "<name>.vst3").
std::filesystem::path vst3_test_bundle(const std::string& name);

// Sets HOME to a fresh folder (XDG_CACHE_HOME unset, so the scan cache lives there too) for its
// lifetime, with the bundles' call log in it; `link` installs a test bundle under a name of the
// test's choosing.
class Vst3Home {
public:
    // Without `log_calls` the bundles log nothing (benchmarks, allocation counts).
    explicit Vst3Home(bool log_calls = true);
    ~Vst3Home();
    Vst3Home(const Vst3Home&) = delete;
    Vst3Home& operator=(const Vst3Home&) = delete;

    // Installs bundle `name` as `as` (default: its own name); the installed path. A bundle's
    // library is named after its folder, so another name is a folder of its own whose library
    // links to the bundle's.
    std::filesystem::path link(const std::string& name, std::string as = "") const;
    // The well-behaved bundle, linked as `as`.
    std::string bundle(const std::string& as = "velmora_test") const {
        return link("velmora_test", as).string();
    }

    const std::filesystem::path& path() const { return path_; }

    // The calls the bundles logged since the last take (see the test bundles' own header).
    std::vector<std::string> take_calls();
    // Those of them that start with `prefix`.
    std::vector<std::string> take_calls(std::string_view prefix);

private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CACHE_HOME", "VELMORA_TEST_BUNDLE_LOG"};

    std::filesystem::path path_;
    std::size_t taken_ = 0;
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace kestrel::test
