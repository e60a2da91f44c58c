/*
 * Opens an output-only ALSA sequencer client and sends events straight to whoever subscribed to
 * its ports.
 */
#include "engine/midi/testing/alsa_test_source.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::engine::testing {

bool sequencer_opens() {
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

AlsaTestSource::AlsaTestSource() {
    // On failure `seq_` stays null and `open()` reports it; the port and send methods use `seq_`
    // unchecked, so ask `open()` first.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) seq_ = nullptr;
    if (seq_) snd_seq_set_client_name(seq_, "velmora-test-source");
}

AlsaTestSource::~AlsaTestSource() {
    if (seq_) snd_seq_close(seq_);
}

int AlsaTestSource::add_port(const char* name) {
    return snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

void AlsaTestSource::remove_port(int port) { snd_seq_delete_simple_port(seq_, port); }

void AlsaTestSource::send(int port, const std::function<void(snd_seq_event_t&)>& fill) {
    snd_seq_event_t event;
    // The event is an uninitialised local, so it is cleared before `fill` sets its type and data.
    snd_seq_ev_clear(&event);
    fill(event);
    // Addressing is set after `fill` and overrides anything it put there. Direct output bypasses
    // the client's buffer, so no drain call is needed.
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_event_output_direct(seq_, &event);
}

void fill_note(snd_seq_event_t& event, snd_seq_event_type_t type, unsigned char channel, unsigned char key,
               unsigned char velocity) {
    event.type = type;
    event.data.note.channel = channel;
    event.data.note.note = key;
    event.data.note.velocity = velocity;
}

}  // namespace velmora::engine::testing
