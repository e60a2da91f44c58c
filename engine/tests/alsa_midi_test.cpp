/*
 * Exercises the ALSA MIDI input against the machine's own sequencer. A test source creates ports
 * and sends raw events, MidiDeviceInput reads them and publishes them to a subscriber, and the
 * test compares the text form of what arrives. It then adds and removes a port to check the source
 * list. Without a sequencer that opens, the test is skipped. The first port has to exist before
 * the input is spawned, and the subscription before the first send.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/midi/alsa_midi_platform.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/midi/testing/alsa_test_source.hpp"
#include "engine/midi/testing/recording_backend.hpp"

namespace velmora::engine {
namespace {

using testing::describe;
using testing::sequencer_opens;

// Key 60 on channel 3.
void note(snd_seq_event_t& e, snd_seq_event_type_t type, unsigned char velocity) {
    testing::fill_note(e, type, 3, 60, velocity);
}

std::vector<std::string> names(const MidiDeviceInput& input) {
    std::vector<std::string> out;
    for (const auto& s : input.sources()) out.push_back(s.name);
    return out;
}

bool lists(const MidiDeviceInput& input, const std::string& name) {
    const auto all = names(input);
    return std::ranges::find(all, name) != all.end();
}

TEST(AlsaMidi, OpensReadsAndClosesTheSequencersPorts) {
    if (!sequencer_opens()) GTEST_SKIP() << kNoAlsaSequencer;
    testing::AlsaTestSource source;
    ASSERT_TRUE(source.open());
    const int first = source.add_port("velmora test keys");
    ASSERT_GE(first, 0);

    // The period of 24 hours outlasts the test, so the port changes further down are picked up by
    // the explicit watch_pass_now calls.
    auto input = MidiDeviceInput::spawn({}, std::make_shared<testing::RecordingBackend>(),
                                        {nullptr, std::chrono::hours(24)});
    ASSERT_TRUE(lists(*input, "velmora test keys"));
    EXPECT_FALSE(lists(*input, "velmora-live-input"));
    auto events = input->subscribe_events();

    source.send(first, [](snd_seq_event_t& e) { note(e, SND_SEQ_EVENT_NOTEON, 100); });
    // Clock, SysEx and active sensing must not reach the subscriber. Events keep their order, so
    // one that did would take a place among the three texts compared below.
    source.send(first, [](snd_seq_event_t& e) { e.type = SND_SEQ_EVENT_CLOCK; });
    std::array<unsigned char, 6> sysex{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    source.send(first, [&](snd_seq_event_t& e) {
        e.type = SND_SEQ_EVENT_SYSEX;
        e.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
        e.data.ext.len = sysex.size();
        // The event carries this pointer and not the bytes, so the array has to outlive the send.
        e.data.ext.ptr = sysex.data();
    });
    source.send(first, [](snd_seq_event_t& e) { e.type = SND_SEQ_EVENT_SENSING; });
    source.send(first, [](snd_seq_event_t& e) {
        e.type = SND_SEQ_EVENT_CONTROLLER;
        e.data.control.channel = 0;
        e.data.control.param = 74;
        e.data.control.value = 64;
    });
    source.send(first, [](snd_seq_event_t& e) { note(e, SND_SEQ_EVENT_NOTEOFF, 0); });

    std::vector<std::string> heard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.size() < 3) {
        auto event = events.recv_until(deadline);
        if (!event) break;
        heard.push_back(describe(*event));
    }
    // The id is given at run time, so it is looked up by the port's name.
    std::uint32_t id = 0;
    for (const auto& s : input->sources()) {
        if (s.name == "velmora test keys") id = s.id;
    }
    // Key 0x33c holds channel 3 above key 60 (0x3c). Velocity 100 widens to 100 * 65535 / 127 =
    // 51602, and controller 74 at 64 reads 4a 40.
    EXPECT_EQ(heard, (std::vector<std::string>{fmt::format("on src={} key=0x33c ch=3 pitch=60 vel=51602", id),
                                               fmt::format("other src={} b0 4a 40", id),
                                               fmt::format("off src={} key=0x33c vel=0", id)}))
        << "sources: " << ::testing::PrintToString(names(*input));

    const int later = source.add_port("velmora test pads");
    ASSERT_GE(later, 0);
    input->watch_pass_now();
    EXPECT_TRUE(lists(*input, "velmora test pads"));
    source.remove_port(later);
    input->watch_pass_now();
    EXPECT_FALSE(lists(*input, "velmora test pads"));
    EXPECT_TRUE(lists(*input, "velmora test keys"));
}

}  // namespace
}  // namespace velmora::engine
