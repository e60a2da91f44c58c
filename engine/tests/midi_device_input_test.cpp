/*
 * Drives a MidiDeviceInput against a fake MIDI platform and a backend that records what it is told
 * to play. Bytes played on a fake source become live events, which go to subscribers and, for
 * notes, through the monitoring plan to the recording backend. A watcher compares the platform's
 * sources with the open ones in passes, run either by a timer or by watch_pass_now. Subscriptions
 * are taken before the change under test, so its notices and events are waiting when the test
 * looks. Source ids count upwards and are not used again, so they show when a source was closed
 * and opened anew.
 */
#include "engine/midi/midi_device_input.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "engine/midi/testing/fake_midi_platform.hpp"
#include "engine/midi/testing/recording_backend.hpp"
#include "model/transport/transport.hpp"

namespace velmora::engine {
namespace {

using testing::describe;
using testing::FakeMidiPlatform;
using testing::RecordingBackend;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kLog = "velmora_engine::midi_input=trace";

// A MIDI input on the fake platform whose watcher passes only when asked.
struct Rig {
    // The test keeps its own hold on the platform and the backend, so it can still question both
    // after the input has been dropped.
    std::shared_ptr<FakeMidiPlatform> platform = std::make_shared<FakeMidiPlatform>();
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<MidiDeviceInput> input;

    // The default period of a day keeps the timer out of a test's way, so passes happen only where
    // the test calls watch_pass_now. Tests about the timer or about threads pass a few
    // milliseconds instead. Prepare the sources and errors that start-up should see before calling
    // this.
    void start(std::vector<std::string> generic = {},
               std::chrono::milliseconds period = std::chrono::hours(24)) {
        input = MidiDeviceInput::spawn(std::move(generic), backend, {platform, period});
    }

    std::vector<std::string> sources() const {
        std::vector<std::string> out;
        for (const auto& s : input->sources()) {
            // Yields strings such as "Keys #0", with " keyboard" added when the source is marked
            // as one.
            out.push_back(s.name + " #" + std::to_string(s.id) + (s.keyboard ? " keyboard" : ""));
        }
        return out;
    }
};

// What waits in a receiver now.
template <class T>
std::size_t drain(gui::Receiver<T>& receiver) {
    // Counts by removing, so a second call reports only what came in since the first.
    std::size_t n = 0;
    while (receiver.try_recv()) ++n;
    return n;
}

std::vector<std::string> warnings_and_infos(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        // Every level other than Warn is marked I.
        out.push_back(std::string(line.level == log::Level::Warn ? "W " : "I ") + line.message);
    }
    return out;
}

TEST(MidiDeviceInput, StartUpOpensEverySourceAndLogsWhatItFound) {
    log::Capture capture(kLog);
    Rig rig;
    rig.platform->add_source("Keys");
    rig.platform->add_source("OP-1 Field");
    const auto unreadable = rig.platform->add_source("Pads");
    // With its name unreadable, this port cannot match the generic profile "Pads". It still opens,
    // under a made-up name and as performance input only.
    rig.platform->set_name_error(unreadable, "gone");
    const auto drums = rig.platform->add_source("Drums");
    rig.platform->set_connect_error(drums, "busy");
    rig.start({"OP-1 Field", "Pads"});

    // Drums is absent because its connection failed, yet the attempt used up id 3.
    EXPECT_EQ(rig.sources(), (std::vector<std::string>{"Keys #0", "OP-1 Field #1", "unnamed port #2 #2"}));
    EXPECT_EQ(rig.input->devices(), (std::vector<control::SurfaceDevice>{{"OP-1 Field", 1}}));
    EXPECT_EQ(warnings_and_infos(capture),
              (std::vector<std::string>{
                  "I MIDI input starting; generic control-surface profiles configured for: OP-1 Field, Pads",
                  "I MIDI input discovered 4 port(s) at startup",
                  "I MIDI input port #0 discovered: \"Keys\" (performance input only)",
                  "I MIDI input connected: \"Keys\" as source 0",
                  "I MIDI input port #1 discovered: \"OP-1 Field\" (generic control-surface profile)",
                  "I MIDI input connected: \"OP-1 Field\" as source 1 and generic control surface",
                  "W MIDI input port #2 has no readable name: gone",
                  "I MIDI input port #2 discovered: \"unnamed port #2\" (performance input only)",
                  "I MIDI input connected: \"unnamed port #2\" as source 2",
                  "I MIDI input port #3 discovered: \"Drums\" (performance input only)",
                  "W MIDI input could not connect to \"Drums\": busy",
                  "I MIDI input ready: 3 live source(s), 1 control-surface device(s)",
                  "W MIDI input port watch could not read a port name: gone",
              }));
    // One client lists the ports and one more is opened for each of the four sources, including
    // the one that then fails to connect; the watcher has its own. Only three ports follow, since
    // Drums never gets that far.
    EXPECT_EQ(rig.platform->clients_opened(),
              (std::vector<std::string>{"velmora", "velmora", "velmora", "velmora", "velmora",
                                        "velmora-device-watch"}));
    EXPECT_EQ(rig.platform->ports_opened(),
              (std::vector<std::string>{"velmora-live-input", "velmora-live-input", "velmora-live-input"}));

    // The first pass closes the unreadable source for good and tries the failing one
    // again under a new id (3 was spent at start).
    auto changed = rig.input->subscribe_sources();
    // Each pass tries Drums again and spends an id on it, 4 and then 5, which is why it ends up as
    // #6 once the error is lifted. The failed attempts send no notice: the single one counted
    // below is for closing the unreadable source.
    rig.input->watch_pass_now();
    rig.input->watch_pass_now();
    EXPECT_EQ(rig.sources(), (std::vector<std::string>{"Keys #0", "OP-1 Field #1"}));
    EXPECT_EQ(drain(changed), 1u);
    EXPECT_EQ(rig.platform->readers(unreadable), 0u);
    rig.platform->set_connect_error(drums, std::nullopt);
    rig.input->watch_pass_now();
    EXPECT_EQ(rig.sources(), (std::vector<std::string>{"Keys #0", "OP-1 Field #1", "Drums #6"}));
    EXPECT_EQ(drain(changed), 1u);
}

TEST(MidiDeviceInput, StartsWithoutSourcesOrWithoutTheSystem) {
    struct Case {
        const char* name;
        const char* refused_client;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"no sources",
         "",
         {"I MIDI input starting; generic control-surface profiles configured for: none",
          "W MIDI input found no ports at startup; connect the keyboard before launching, then restart",
          "I MIDI input ready: 0 live source(s), 0 control-surface device(s)"}},
        {"no enumeration client",
         "velmora",
         {"I MIDI input starting; generic control-surface profiles configured for: none",
          "W MIDI input unavailable: no MIDI system"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture(kLog);
        Rig rig;
        rig.platform->set_client_error(c.refused_client, "no MIDI system");
        rig.start({}, std::chrono::milliseconds(5));
        EXPECT_EQ(warnings_and_infos(capture), c.logged);
        EXPECT_TRUE(rig.sources().empty());

        // The watcher's own timer opens a source plugged in later.
        auto changed = rig.input->subscribe_sources();
        rig.platform->set_client_error(c.refused_client, std::nullopt);
        rig.platform->add_source("Keys");
        // Blocks until a pass of the 5 ms timer has opened the source. It gets id 0, so the start
        // without sources spent none.
        EXPECT_TRUE(changed.recv().has_value());
        EXPECT_EQ(rig.sources(), (std::vector<std::string>{"Keys #0"}));
    }
}

TEST(MidiDeviceInput, MessagesBecomeLiveEventsForTheModelAndTheProcessor) {
    struct Row {
        Bytes bytes;
        std::string event;  // empty: none
    };
    // The key is the channel in the high byte and the pitch in the low one: channel 3 and pitch 60
    // give 0x33c. Velocity is widened from 7 to 16 bits and cut, not rounded: 64 * 65535 / 127 is
    // 33025.5 and gives 33025. A note-on with velocity zero or without a velocity byte counts as a
    // note-off. Program changes, system messages, data without a status byte and pitches above 127
    // give no event.
    const std::vector<Row> rows = {
        {{0x93, 60, 100}, "on src=0 key=0x33c ch=3 pitch=60 vel=51602"},
        {{0x90, 60, 0}, "off src=0 key=0x3c vel=0"},
        {{0x90, 61}, "off src=0 key=0x3d vel=0"},
        {{0x82, 62, 64}, "off src=0 key=0x23e vel=33025"},
        {{0x80, 63}, "off src=0 key=0x3f vel=0"},
        {{0x90, 200, 100}, ""},
        {{0x90}, ""},
        {{}, ""},
        {{0xB0, 74, 64}, "other src=0 b0 4a 40"},
        {{0xB0, 7, 127}, "other src=0 b0 07 7f"},
        {{0xE1, 0, 64}, "other src=0 e1 00 40"},
        {{0xD2, 30}, "other src=0 d2 1e"},
        {{0xC0, 5}, ""},
        {{0xF2, 0, 0}, ""},
        {{0x40, 1, 2}, ""},
        {{0xF0, 0x7E, 0x7F, 0xF7}, ""},
        {{0xF8}, ""},
        {{0xFE}, ""},
    };
    Rig rig;
    const auto keys = rig.platform->add_source("Keys");
    rig.start();
    // Subscribed before the first message, so each row finds at most its own event waiting.
    auto events = static_cast<live::EventInput&>(*rig.input).subscribe();
    rig.input->set_monitoring(live::LiveMonitoringPlan{LiveMonitorPlan{}});
    // Setting a monitoring plan sends this note-off to the backend ahead of any played note.
    std::vector<std::string> monitored = {"off src=0xfffffffd key=0x0 vel=0"};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        rig.platform->play(keys, row.bytes);
        auto got = events.try_recv();
        EXPECT_EQ(got ? describe(*got) : std::string(), row.event);
        // Only note lines, "on" and "off", are expected at the backend. Controllers, pitch bend
        // and channel pressure, the "other" lines, reach the model's channel alone.
        if (row.event.starts_with("o") && !row.event.starts_with("other")) monitored.push_back(row.event);
    }
    EXPECT_EQ(rig.backend->wait_for(monitored.size()), monitored);

    // Played through the processor alone: the model's channel hears nothing.
    rig.input->monitor(live::LiveEvent{live::LiveNoteOn{VoiceId(0), Level(9), 64, Pitch{64, 0}, 0xFFFFFFFF}});
    monitored.push_back("on src=0xffffffff key=0x40 ch=0 pitch=64 vel=9");
    // Waiting for the backend first shows that the event has been handled, which gives the empty
    // channel below its meaning.
    EXPECT_EQ(rig.backend->wait_for(monitored.size()), monitored);
    EXPECT_FALSE(events.try_recv().has_value());
}

TEST(MidiDeviceInput, ANoteOfASourceReachesTheBackendThroughTheMonitoredChain) {
    Rig rig;
    const auto keys = rig.platform->add_source("Keys");
    rig.start();
    LiveMonitorPlan plan;
    // Twelve semitones up turns pitch 60 into 72. The key stays 0x3c, so the later note-off, which
    // carries no pitch, still finds the note it ends.
    plan.processors = {effects::NativeEventProcessor{effects::Transposer{12, effects::Scale::Chromatic}}};
    static_cast<live::EventInput&>(*rig.input).set_monitoring(live::LiveMonitoringPlan{plan});
    rig.platform->play(keys, {0x90, 60, 127});
    rig.platform->play(keys, {0x80, 60, 0});
    EXPECT_EQ(rig.backend->wait_for(3), (std::vector<std::string>{"off src=0xfffffffd key=0x0 vel=0",
                                                                  "on src=0 key=0x3c ch=0 pitch=72 vel=65535",
                                                                  "off src=0 key=0x3c vel=0"}));
}

TEST(MidiDeviceInput, WatchPassesFollowTheSourcesThatComeAndGo) {
    log::Capture capture("velmora_engine::midi_input=info");
    Rig rig;
    const auto first = rig.platform->add_source("Keys");
    rig.start();
    auto changed = rig.input->subscribe_sources();
    auto events = rig.input->subscribe_events();
    // Makes one change, runs exactly one pass, then compares the open sources and the number of
    // notices that pass sent. The steps build on each other, so their order matters: ids and names
    // carry over from one to the next.
    auto step = [&](const char* what, auto change, std::vector<std::string> sources, std::size_t notices) {
        SCOPED_TRACE(what);
        change();
        rig.input->watch_pass_now();
        EXPECT_EQ(rig.sources(), sources);
        EXPECT_EQ(drain(changed), notices);
    };

    step(
        "a second source of the same name opens beside the first", [&] { rig.platform->add_source("Keys"); },
        {"Keys #0", "Keys #1"}, 1);
    step(
        "a pass without change does nothing", [] {}, {"Keys #0", "Keys #1"}, 0);
    rig.platform->play(first, {0x90, 60, 100});
    MidiAddress pads{};
    step(
        "a source that appears opens with the next id", [&] { pads = rig.platform->add_source("Pads"); },
        {"Keys #0", "Keys #1", "Pads #2"}, 1);
    // The pass sees the same names as before, so the source keeps id 2 and no notice goes out.
    step(
        "unplugged and plugged back between passes, nothing changes",
        [&] {
            rig.platform->remove_source(pads);
            pads = rig.platform->add_source("Pads");
        },
        {"Keys #0", "Keys #1", "Pads #2"}, 0);
    step(
        "a source that vanishes closes", [&] { rig.platform->remove_source(pads); }, {"Keys #0", "Keys #1"},
        1);
    step(
        "plugged back after the pass, it opens with a new id",
        [&] { pads = rig.platform->add_source("Pads"); }, {"Keys #0", "Keys #1", "Pads #3"}, 1);
    // The closing and the opening happen in one pass and share a single notice.
    step(
        "a renamed source closes under its old name and opens under its new one",
        [&] { rig.platform->rename_source(pads, "Drums"); }, {"Keys #0", "Keys #1", "Drums #4"}, 1);

    // The held note of a source that went away is not released by the watcher.
    const auto released = std::ranges::count_if(
        rig.backend->lines(), [](const std::string& l) { return l.starts_with("off src=0 "); });
    EXPECT_EQ(released, 0);
    // The single event is the note-on played between the second and third steps; sources that come
    // and go add none.
    EXPECT_EQ(drain(events), 1u);

    std::vector<std::string> watch_lines;
    for (const auto& line : capture.messages()) {
        if (line.find("appeared") != std::string::npos || line.find("disappeared") != std::string::npos) {
            watch_lines.push_back(line);
        }
    }
    // The unplugging and replugging between passes has left no line here, while the rename shows
    // up as a disappearance followed by an appearance.
    EXPECT_EQ(watch_lines, (std::vector<std::string>{
                               "MIDI input port appeared: \"Keys\"; opening it as a live source",
                               "MIDI input port appeared: \"Pads\"; opening it as a live source",
                               "MIDI input port disappeared: \"Pads\"",
                               "MIDI input port appeared: \"Pads\"; opening it as a live source",
                               "MIDI input port disappeared: \"Pads\"",
                               "MIDI input port appeared: \"Drums\"; opening it as a live source",
                           }));
}

TEST(MidiDeviceInput, AWatchPassWithoutItsClientsChangesNothing) {
    struct Case {
        const char* client;
        std::string warning;
        std::vector<std::string> sources;
    };
    // The two clients serve different halves of a pass. Without the watch client nothing can be
    // compared, so even the removed Keys stays listed. Without the reconnect client the comparison
    // still runs and closes Keys, but Pads cannot be opened.
    const std::vector<Case> cases = {
        {"velmora-device-watch", "MIDI input port watch unavailable: refused", {"Keys #0"}},
        {"velmora-reconnect", "MIDI input reconnect unavailable: refused", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        Rig rig;
        const auto keys = rig.platform->add_source("Keys");
        rig.start();
        rig.platform->remove_source(keys);
        rig.platform->add_source("Pads");
        rig.platform->set_client_error(c.client, "refused");
        // Begins after start-up, so it holds only what the passes log.
        log::Capture capture(kLog);
        rig.input->watch_pass_now();
        auto messages = capture.messages();
        EXPECT_NE(std::ranges::find(messages, c.warning), messages.end());
        EXPECT_EQ(rig.sources(), c.sources);
        rig.platform->set_client_error(c.client, std::nullopt);
        rig.input->watch_pass_now();
        // The refused pass spent no id, so Pads gets 1 in both cases.
        EXPECT_EQ(rig.sources(), (std::vector<std::string>{"Pads #1"}));
    }
}

TEST(MidiDeviceInput, DroppingReleasesWhatSoundsAndClosesEverySource) {
    Rig rig;
    const auto keys = rig.platform->add_source("Keys");
    rig.start({}, std::chrono::milliseconds(1));
    rig.input->set_monitoring(live::LiveMonitoringPlan{LiveMonitorPlan{}});
    rig.platform->play(keys, {0x90, 60, 127});
    // The note must have reached the backend before the input is dropped, or there might be
    // nothing sounding to release.
    rig.backend->wait_for(2);
    rig.input.reset();
    EXPECT_EQ(rig.platform->readers(keys), 0u);
    // Dropping adds the last two lines: the same general note-off that setting the plan sent, then
    // one for the held key 0x3c.
    EXPECT_EQ(rig.backend->wait_for(4),
              (std::vector<std::string>{"off src=0xfffffffd key=0x0 vel=0",
                                        "on src=0 key=0x3c ch=0 pitch=60 vel=65535",
                                        "off src=0xfffffffd key=0x0 vel=0", "off src=0 key=0x3c vel=0"}));
}

// Several sources playing at once while the watcher passes every millisecond,
// sources come and go and the UI thread changes the surface settings: no event
// of the steady source is lost, and dropping the input during a pass returns.
TEST(MidiDeviceInput, CallbacksPassesAndSettingsRunTogether) {
    Rig rig;
    // Added first, so it opens as source 0, the id that the count at the end looks for.
    const auto keys = rig.platform->add_source("Keys");
    const auto mixer = rig.platform->add_source("mixer");
    rig.start({"mixer"}, std::chrono::milliseconds(1));
    rig.input->set_monitoring(live::LiveMonitoringPlan{LiveMonitorPlan{}});
    auto events = rig.input->subscribe_events();
    // How many surface inputs arrive depends on how the threads interleave with the changing
    // settings, so they are drained at the end without being counted.
    auto inputs = rig.input->subscribe_surface_inputs();

    constexpr int kNotes = 300;
    std::atomic<bool> churning{true};
    std::thread churn([&] {
        while (churning.load()) {
            const auto drums = rig.platform->add_source("Drums");
            rig.platform->play(drums, {0x90, 36, 100});
            // Taking the name of a source that is already open, and listed as a generic surface,
            // makes the passes deal with two sources called "mixer" that may be gone a moment
            // later.
            rig.platform->rename_source(drums, "mixer");
            rig.platform->play(drums, {0xB0, 7, 1});
            rig.platform->remove_source(drums);
        }
    });
    std::vector<std::thread> players;
    players.emplace_back([&] {
        for (int i = 0; i < kNotes; ++i) {
            // The remainder keeps the pitch within the 0 to 127 that a data byte can hold; a
            // higher one would give no event and spoil the count.
            rig.platform->play(keys, {0x90, static_cast<std::uint8_t>(i % 128), 100});
            rig.platform->play(keys, {0x80, static_cast<std::uint8_t>(i % 128), 0});
        }
    });
    players.emplace_back([&] {
        for (int i = 0; i < kNotes; ++i)
            rig.platform->play(mixer, {0xB0, static_cast<std::uint8_t>(i % 16), 64});
    });
    for (int i = 0; i < 50; ++i) {
        // Switches Drums on and off as a surface while the churn thread keeps adding and removing
        // it.
        rig.input->set_enabled_devices(i % 2 == 0 ? std::vector<std::string>{"mixer", "Drums"}
                                                  : std::vector<std::string>{"mixer"});
        rig.input->set_claims(1, {{"cc.3", control::encoding::Encoding::Absolute}});
        rig.input->set_learn_capture(i % 3 == 0);
        (void)rig.input->devices();
        (void)rig.input->sources();
        rig.input->watch_pass_now();
    }
    // Every note must be played before the input goes, or the count below would come up short. The
    // churn thread runs on past the reset on purpose, so sources still change and play while the
    // input shuts down.
    for (auto& player : players) player.join();
    rig.input.reset();
    churning.store(false);
    churn.join();

    int from_keys = 0;
    // Events sent before the reset are still waiting in the receiver, so they can be counted after
    // the input is gone.
    while (auto event = events.try_recv()) {
        if (describe(*event).find(" src=0 ") != std::string::npos) ++from_keys;
    }
    // One note-on and one note-off for each of the 300 rounds, 600 in all.
    EXPECT_EQ(from_keys, 2 * kNotes);
    (void)drain(inputs);
}

}  // namespace
}  // namespace velmora::engine
