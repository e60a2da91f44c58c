// The per-window services: each call makes new objects, the scanner asks VST3 before Audio Unit,
// and the inspector hands a request only to its own format's inspector.
#include "engine/services/services.hpp"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/midi/testing/recording_backend.hpp"
#include "model/devices/scanning.hpp"

namespace velmora::engine {
namespace {

// Fails each request with its own name as the detail, so the error tells a test which inspector
// was asked, without a real plugin.
class CountingInspector final : public plugins::PluginInspector {
public:
    explicit CountingInspector(std::string name) : name_(std::move(name)) {}
    std::expected<plugins::PluginReading, plugins::PluginInspectError> inspect(
        const plugins::PluginRequest&) const override {
        ++calls;
        return std::unexpected(plugins::PluginInspectError::failed(name_));
    }
    // Mutable because inspect is const; atomic, so calls from several threads are all counted.
    mutable std::atomic<int> calls{0};

private:
    std::string name_;
};

// Sets the id alone, since the routing under test goes by the plugin's format; the other fields
// keep their defaults.
plugins::PluginRequest request(plugins::PluginId id) {
    plugins::PluginRequest r;
    r.id = std::move(id);
    return r;
}

TEST(WindowServices, TheInspectorRoutesEachRequestToItsFormatsInspectorOnly) {
    struct Case {
        const char* what;
        plugins::PluginRequest request;
        const char* answered_by;
    };
    const Case cases[] = {
        {"VST3", request(plugins::PluginId::vst3({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
         "vst3"},
        {"Audio Unit",
         request(plugins::PluginId::audio_unit(plugins::OsType::from_chars("aufx"),
                                               plugins::OsType::from_chars("dely"),
                                               plugins::OsType::from_chars("Acme"))),
         "au"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto vst3 = std::make_shared<CountingInspector>("vst3");
        auto au = std::make_shared<CountingInspector>("au");
        // The test keeps its own shared pointers, so it can read both counters after the call.
        const auto inspector = format_inspector(vst3, au);
        const auto answer = inspector->inspect(c.request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().detail, c.answered_by);
        // Together with the name above, a sum of 1 proves that the other inspector got no call and
        // that the failure was not retried.
        EXPECT_EQ(vst3->calls + au->calls, 1);
    }
}

TEST(WindowServices, EveryWindowGetsServicesOfItsOwn) {
    const auto first = plugin_scanner();
    const auto second = plugin_scanner();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->formats(), (std::vector{plugins::PluginFormat::Vst3, plugins::PluginFormat::AudioUnit}));
    // Both temporaries live until the comparison is done, so the second can't reuse the first
    // one's address.
    EXPECT_NE(plugin_inspector(), plugin_inspector());

    // Without a folder a capture request is refused with a message; with one, the empty list below
    // is accepted, as it asks for no capture.
    const auto unsaved = audio_driver(std::nullopt);
    const auto saved = audio_driver(std::filesystem::temp_directory_path());
    EXPECT_NE(unsaved, saved);
    auto refused = unsaved->start({routing::AudioCaptureRequest{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "save the project before recording audio");
    EXPECT_TRUE(saved->start({}));

    const auto backend = std::make_shared<testing::RecordingBackend>();
    const auto keys = event_driver({"Pad"}, backend);
    const auto pads = event_driver({"Pad"}, backend);
    // Without this check a null keys beside a valid pads would pass as two different drivers.
    ASSERT_NE(keys, nullptr);
    EXPECT_NE(keys, pads);
}

}  // namespace
}  // namespace velmora::engine
