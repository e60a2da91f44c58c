// A sequencer client of a test's own ("velmora-test-source") with readable, subscribable ports that
// the test creates, deletes and plays events into, for tests of the ALSA MIDI path. Where the
// sequencer device does not open, `sequencer_opens` says so and the test skips.
#pragma once

#include <functional>

#include <alsa/asoundlib.h>

namespace velmora::engine::testing {

// Whether /dev/snd/seq opens on this machine.
bool sequencer_opens();

class AlsaTestSource {
public:
    AlsaTestSource();
    ~AlsaTestSource();
    AlsaTestSource(const AlsaTestSource&) = delete;
    AlsaTestSource& operator=(const AlsaTestSource&) = delete;

    bool open() const { return seq_ != nullptr; }

    // The new port's number, negative on failure.
    int add_port(const char* name);
    void remove_port(int port);

    // Sends one event, filled by `fill`, from the port to its subscribers at once.
    void send(int port, const std::function<void(snd_seq_event_t&)>& fill);

private:
    snd_seq_t* seq_ = nullptr;
};

// Fills a note event of the given type, key and velocity on the channel.
void fill_note(snd_seq_event_t& event, snd_seq_event_type_t type, unsigned char channel, unsigned char key,
               unsigned char velocity);

}  // namespace velmora::engine::testing
