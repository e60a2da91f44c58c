/*
 * Pins how PlatformCapabilities::assemble condenses the reports of a scanner and a playback
 * backend into plain lists and flags, and the exact sentence each CompatibilityKind shows. The
 * scanner is a stub defined here and the backend a configurable fake, so no plugin or audio device
 * is touched. Both are handed over by address, and a null pointer stands for a source that isn't
 * there.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/scanning.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/session/platform_capabilities.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

using plugins::PluginFormat;

class FormatsScanner final : public plugins::PluginScanner {
public:
    explicit FormatsScanner(std::vector<PluginFormat> formats) : formats_(std::move(formats)) {}
    // An empty initialiser makes the expected hold a default registry, so this counts as a
    // successful scan, not an error.
    std::expected<plugins::PluginRegistry, plugins::PluginScanError> scan() const override { return {}; }
    std::vector<PluginFormat> formats() const override { return formats_; }
    std::vector<plugins::FormatCoverage> readiness() const override { return {}; }

private:
    std::vector<PluginFormat> formats_;
};

TEST(PlatformCapabilitiesTest, AssembleSortsFormatsAndKeepsLayoutOrder) {
    // Audio Unit comes first and twice, so both the sorting and the dropping of duplicates show in
    // the result.
    const FormatsScanner scanner({PluginFormat::AudioUnit, PluginFormat::Vst3, PluginFormat::AudioUnit});
    playback::testing::FakePlaybackBackend backend;
    backend.set_hosts({PluginFormat::Vst3, PluginFormat::Vst3});
    // 5.1 ahead of stereo must come back in that order: layouts aren't sorted as formats are.
    backend.set_layouts({routing::ChannelLayout::surround51(), routing::ChannelLayout::stereo()});
    const auto caps = PlatformCapabilities::assemble(&scanner, &backend, true, true);
    EXPECT_EQ(caps.scanned_formats, (std::vector{PluginFormat::Vst3, PluginFormat::AudioUnit}));
    EXPECT_EQ(caps.hosted_formats, std::vector{PluginFormat::Vst3});
    EXPECT_EQ(caps.playable_layouts,
              (std::vector{routing::ChannelLayout::surround51(), routing::ChannelLayout::stereo()}));
    EXPECT_TRUE(caps.media_readable);
    EXPECT_TRUE(caps.second_flag);
}

TEST(PlatformCapabilitiesTest, WithoutScannerOrBackendTheListsAreEmpty) {
    // The flags differ here, which shows that each argument reaches its own field.
    const auto caps = PlatformCapabilities::assemble(nullptr, nullptr, false, true);
    EXPECT_TRUE(caps.scanned_formats.empty());
    EXPECT_TRUE(caps.hosted_formats.empty());
    EXPECT_TRUE(caps.playable_layouts.empty());
    EXPECT_FALSE(caps.media_readable);
    EXPECT_TRUE(caps.second_flag);
}

TEST(CompatibilityKindTest, Labels) {
    using K = CompatibilityKind;
    const std::pair<K, std::string> table[] = {
        {{K::UnrecognizedPluginFormat{}}, "this build doesn't know that plugin format"},
        {{K::FormatUnplayable{PluginFormat::AudioUnit}}, "Audio Unit plugins don't play on this device"},
        {{K::FormatUnplayable{PluginFormat::Vst3}}, "VST3 plugins don't play on this device"},
        {{K::PluginMissing{}}, "the plugin isn't installed here"},
        {{K::MediaMoved{}}, "this file isn't where the session left it"},
        {{K::MediaUnreadable{}}, "media can't be read on this device"},
        {{K::FoldedToStereo{routing::ChannelLayout::surround51()}},
         routing::ChannelLayout::surround51().identifier() +
             " doesn't play whole on this device \u2014 it is folded to stereo"},
    };
    for (const auto& [kind, text] : table) EXPECT_EQ(kind.label(), text);
}

}  // namespace
}  // namespace velmora
