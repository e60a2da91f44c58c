/*
 * Plays raw MIDI bytes into a device input on a fake platform and checks what each message turns
 * into: a surface input, a live event or nothing. The rig adds sources, spawns the input with a
 * list of enabled port names and subscribes to both streams, so a test compares a single line of
 * text. Claims are set per source id, while learn capture applies to the whole input. Changes of
 * the device list arrive on a third channel, which the later tests read to count notifications.
 */
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/midi/testing/fake_midi_platform.hpp"
#include "engine/midi/testing/recording_backend.hpp"

namespace velmora::engine {
namespace midi_surface_input_test {
namespace {

using control::encoding::Encoding;
using testing::describe;
using testing::FakeMidiPlatform;
using testing::RecordingBackend;
using Bytes = std::vector<std::uint8_t>;

// The sign is printed even for positive steps, so a step can't be mistaken for a level. The touch
// suffix appears only when the flag is set, which means each expected text without it also asserts
// that touch is false.
std::string describe_input(const control::SurfaceInput& in) {
    const std::string value = in.value.kind == control::SurfaceValue::Kind::Absolute
                                  ? fmt::format("level {}", in.value.level.value)
                                  : fmt::format("step {:+}", in.value.delta);
    return fmt::format("surface {} {} {}{}", in.surface, in.element, value, in.touch ? " touch" : "");
}

// Sources are numbered from 0 in the order given, and that number is the id seen in "surface 0"
// and "src=0".
struct Rig {
    std::shared_ptr<FakeMidiPlatform> platform = std::make_shared<FakeMidiPlatform>();
    std::shared_ptr<MidiDeviceInput> input;
    gui::Receiver<control::SurfaceInput> inputs;
    gui::Receiver<live::LiveEvent> events;

    // The receivers start on throwaway channels because the input to subscribe to does not exist
    // until the body has run spawn.
    explicit Rig(std::vector<std::string> sources, std::vector<std::string> generic)
        : inputs(gui::channel<control::SurfaceInput>().second),
          events(gui::channel<live::LiveEvent>().second) {
        // Sources go in before spawn, so the device list is already filled when the constructor
        // returns and no watch pass is needed first.
        for (auto& name : sources) platform->add_source(std::move(name));
        input = MidiDeviceInput::spawn(std::move(generic), std::make_shared<RecordingBackend>(),
                                       {platform, std::chrono::hours(24)});
        inputs = static_cast<control::ControlSurface&>(*input).subscribe();
        events = input->subscribe_events();
    }

    // What one message of source `address` became: a surface input, a live event, or "".
    std::string play(MidiAddress address, Bytes bytes) {
        // The result is read right after this call without waiting, so the helper depends on
        // delivery finishing inside it. At most one item is taken per call; a second one would
        // stay queued and show up in the next play.
        platform->play(address, std::move(bytes));
        if (auto in = inputs.try_recv()) return describe_input(*in);
        if (auto event = events.try_recv()) return describe(*event);
        return "";
    }
};

// Empties the receiver while counting, so a second call reports only what arrived since.
std::size_t drain_count(gui::Receiver<std::monostate>& receiver) {
    std::size_t n = 0;
    while (receiver.try_recv()) ++n;
    return n;
}

// Addresses of the first and second source a rig adds. The expected src=0 and src=1 hold only
// while the fake hands out addresses in this order.
constexpr MidiAddress kFirst{128, 0};
constexpr MidiAddress kSecond{129, 0};

TEST(MidiSurfaceInput, ControllersOfEnabledPortsDriveTheSurface) {
    struct Row {
        const char* name;
        std::vector<std::string> sources;           // ids 0, 1, ... in this order
        std::vector<control::ElementClaim> claims;  // for source 0
        bool learn = false;
        MidiAddress from = kFirst;
        Bytes bytes;
        std::string result;
    };
    // "OP1 synth" is enabled too, so its row shows that the missing hyphen costs it the dial
    // mapping, not its place in the set. "Keys" is absent and serves as the port outside the set.
    const std::vector<std::string> generic = {"OP-1 Field", "Op-1", "mixer", "OP1 synth"};
    // Absolute values stretch 0..127 to 0..65535 and cut the fraction: 64 * 65535 / 127 is
    // 33025.5, giving 33025. Two's complement reads 127 as 127 - 128 = -1, and binary offset reads
    // 66 as 66 - 64 = +2.
    const std::vector<Row> rows = {
        {"OP-1 dial forwards",
         {"OP-1 Field"},
         {},
         false,
         kFirst,
         {0xB0, 1, 1},
         "surface 0 dial.blue step +1"},
        {"OP-1 dial back", {"OP-1 Field"}, {}, false, kFirst, {0xB0, 1, 127}, "surface 0 dial.blue step -1"},
        {"OP-1 orange dial",
         {"OP-1 Field"},
         {},
         false,
         kFirst,
         {0xB0, 4, 3},
         "surface 0 dial.orange step +3"},
        {"any case of op-1", {"Op-1"}, {}, false, kFirst, {0xB0, 2, 2}, "surface 0 dial.green step +2"},
        {"op1 is not op-1", {"OP1 synth"}, {}, false, kFirst, {0xB0, 1, 1}, "other src=0 b0 01 01"},
        {"generic fader", {"mixer"}, {}, false, kFirst, {0xB0, 7, 127}, "surface 0 fader.1 level 65535"},
        {"generic fader on any channel",
         {"mixer"},
         {},
         false,
         kFirst,
         {0xB9, 7, 0},
         "surface 0 fader.1 level 0"},
        {"generic knob", {"mixer"}, {}, false, kFirst, {0xB0, 10, 64}, "surface 0 vpot.1 level 33025"},
        {"unclaimed controller is a live event",
         {"mixer"},
         {},
         false,
         kFirst,
         {0xB0, 74, 5},
         "other src=0 b0 4a 05"},
        {"claimed controller",
         {"mixer"},
         {{"cc.74", Encoding::Absolute}},
         false,
         kFirst,
         {0xB0, 74, 127},
         "surface 0 cc.74 level 65535"},
        {"a claim overrides the profile's coding",
         {"mixer"},
         {{"fader.1", Encoding::RelativeBinaryOffset}},
         false,
         kFirst,
         {0xB0, 7, 66},
         "surface 0 fader.1 step +2"},
        {"the later claim of an element wins",
         {"mixer"},
         {{"cc.20", Encoding::Absolute}, {"cc.20", Encoding::RelativeTwosComplement}},
         false,
         kFirst,
         {0xB0, 20, 127},
         "surface 0 cc.20 step -1"},
        {"claims belong to one source",
         {"mixer", "mixer"},
         {{"cc.74", Encoding::Absolute}},
         false,
         kSecond,
         {0xB0, 74, 1},
         "other src=1 b0 4a 01"},
        {"learn takes unclaimed controllers raw",
         {"mixer"},
         {},
         true,
         kFirst,
         {0xB0, 74, 127},
         "surface 0 cc.74 level 65535"},
        {"learn ignores codings",
         {"OP-1 Field"},
         {},
         true,
         kFirst,
         {0xB0, 1, 127},
         "surface 0 dial.blue level 65535"},
        {"learn leaves ports outside the set alone",
         {"Keys"},
         {},
         true,
         kFirst,
         {0xB0, 74, 127},
         "other src=0 b0 4a 7f"},
        {"a port outside the set never drives the surface",
         {"Keys"},
         {{"fader.1", Encoding::Absolute}},
         false,
         kFirst,
         {0xB0, 7, 127},
         "other src=0 b0 07 7f"},
        {"a two-byte controller message is not taken", {"mixer"}, {}, true, kFirst, {0xB0, 7}, ""},
        {"notes of an enabled port stay notes",
         {"mixer"},
         {},
         true,
         kFirst,
         {0x90, 60, 127},
         "on src=0 key=0x3c ch=0 pitch=60 vel=65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh rig per row keeps claims and learn mode from leaking into the next row.
        Rig rig(row.sources, generic);
        rig.input->set_claims(0, row.claims);
        rig.input->set_learn_capture(row.learn);
        EXPECT_EQ(rig.play(row.from, row.bytes), row.result);
    }
}

TEST(MidiSurfaceInput, EnablingDevicesChangesTheListOnceAndOnlyOnChange) {
    Rig rig({"Keys", "mixer", "Pads"}, {"mixer"});
    auto changed = rig.input->subscribe_devices();
    // The id is the source's position among all sources, not among the enabled ones: "mixer" was
    // added second and gets 1.
    EXPECT_EQ(rig.input->devices(), (std::vector<control::SurfaceDevice>{{"mixer", 1}}));
    const auto clients = rig.platform->clients_opened().size();

    // Setting the same set again must neither open another platform client nor notify subscribers.
    rig.input->set_enabled_devices({"mixer"});
    EXPECT_EQ(rig.platform->clients_opened().size(), clients);
    EXPECT_FALSE(changed.try_recv().has_value());

    // The repeated "Pads" yields one entry, and the list follows source order rather than the
    // order of the names here.
    rig.input->set_enabled_devices({"Pads", "Keys", "Pads"});
    EXPECT_EQ(rig.input->devices(), (std::vector<control::SurfaceDevice>{{"Keys", 0}, {"Pads", 2}}));
    EXPECT_EQ(rig.platform->clients_opened().back(), "velmora-device-watch");
    EXPECT_TRUE(changed.try_recv().has_value());
    EXPECT_FALSE(changed.try_recv().has_value());
    EXPECT_EQ(rig.play(kFirst, {0xB0, 7, 0}), "surface 0 fader.1 level 0");
    // "mixer" has left the set, so the fader message that could drive the surface before is now a
    // plain live event.
    EXPECT_EQ(rig.play(kSecond, {0xB0, 7, 0}), "other src=1 b0 07 00");

    // Sending display text must not come back as a device change or as an input of the surface.
    rig.input->display(0, {{"fader.1", "Volume", "-6 dB", Level(100)}});
    EXPECT_FALSE(changed.try_recv().has_value());
    EXPECT_FALSE(rig.inputs.try_recv().has_value());
}

TEST(MidiSurfaceInput, ARepluggedSurfaceComesBackUnderANewIdWithoutItsClaims) {
    Rig rig({"mixer"}, {"mixer"});
    auto changed = rig.input->subscribe_devices();
    rig.input->set_claims(0, {{"cc.74", Encoding::Absolute}});
    EXPECT_EQ(rig.play(kFirst, {0xB0, 74, 127}), "surface 0 cc.74 level 65535");

    rig.platform->remove_source(kFirst);
    // Each pass sees one difference, first the removal and then the return, which accounts for the
    // two notifications counted below.
    rig.input->watch_pass_now();
    EXPECT_TRUE(rig.input->devices().empty());
    const auto back = rig.platform->add_source("mixer");
    rig.input->watch_pass_now();
    EXPECT_EQ(rig.input->devices(), (std::vector<control::SurfaceDevice>{{"mixer", 1}}));
    EXPECT_EQ(drain_count(changed), 2u);
    // The claim was stored for id 0 and the port is now id 1, so the controller falls through to a
    // live event until it is claimed again.
    EXPECT_EQ(rig.play(back, {0xB0, 74, 127}), "other src=1 b0 4a 7f");
    rig.input->set_claims(1, {{"cc.74", Encoding::Absolute}});
    EXPECT_EQ(rig.play(back, {0xB0, 74, 127}), "surface 1 cc.74 level 65535");
}

}  // namespace
}  // namespace midi_surface_input_test
}  // namespace velmora::engine
