/*
 * Lists the sequencer ports that can be read and delivers the events of a chosen one to a callback
 * as MIDI bytes. The platform opens a client, the client creates a port of its own and subscribes
 * it to the source, and the resulting port object runs a thread that polls until its eventfd is
 * written. Port objects borrow the client's sequencer handle and use it in their destructor, so
 * they must be destroyed before the client that made them.
 */
#include "engine/midi/alsa_midi_platform.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/thread_name.hpp"

namespace velmora::engine {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";

std::string alsa_text(int error) { return snd_strerror(error); }

// True means the event is withheld: the reading loop skips it before decoding.
bool kept_from_input(snd_seq_event_type_t type) {
    switch (type) {
        case SND_SEQ_EVENT_SYSEX:
        case SND_SEQ_EVENT_CLOCK:
        case SND_SEQ_EVENT_TICK:
        case SND_SEQ_EVENT_QFRAME:
        case SND_SEQ_EVENT_SENSING: return true;
        default: return false;
    }
}

// One input port and the thread that reads its client. The client's handle
// belongs to the thread until the thread has ended.
class AlsaInputPort final : public MidiInputPort {
public:
    AlsaInputPort(snd_seq_t* seq, int port, int wake, snd_midi_event_t* decoder, MidiCallback callback)
        : seq_(seq), port_(port), wake_(wake), decoder_(decoder) {
        // Started in the body, after the members that read() uses are set. If the thread cannot
        // start, the constructor throws and the destructor does not run, so connect() still has
        // the decoder and the eventfd to free.
        thread_ = std::thread([this, callback = std::move(callback)] { read(callback); });
    }

    ~AlsaInputPort() override {
        const std::uint64_t one = 1;
        // The reader polls without a timeout, so this write is what ends it; a write interrupted
        // by a signal is repeated, or the join below could wait forever.
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {}
        // The join comes before any cleanup because the thread uses the handle, the decoder and
        // the eventfd until it returns. The port must not be destroyed from inside its own
        // callback, since a thread cannot join itself.
        thread_.join();
        snd_seq_delete_simple_port(seq_, port_);
        snd_midi_event_free(decoder_);
        ::close(wake_);
    }

private:
    void read(const MidiCallback& callback) {
        set_current_thread_name("velmora-midi-in");
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        // One slot more than ALSA needs; the last one holds the eventfd, which is why back() is
        // the wake test.
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
        fds.back() = pollfd{wake_, POLLIN, 0};
        std::array<unsigned char, 256> bytes{};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested before the input is read, so a stop takes effect even while events are
            // waiting.
            if (fds.back().revents != 0) return;
            // Reads until the queue is empty. This relies on the nonblocking mode set in
            // connect(): a blocking read would wait here and miss the wake.
            for (;;) {
                snd_seq_event_t* event = nullptr;
                const int got = snd_seq_event_input(seq_, &event);
                if (got == -ENOSPC) continue;  // the input overran; what follows is still good
                if (got < 0 || event == nullptr) break;
                if (kept_from_input(event->type)) continue;
                // Clears what the decoder kept from the event before, so each event is decoded on
                // its own.
                snd_midi_event_reset_decode(decoder_);
                const long size = snd_midi_event_decode(decoder_, bytes.data(), bytes.size(), event);
                // Events with no MIDI byte form give no positive size and are skipped. The span
                // points into a buffer reused for the next event, so the callback, which runs on
                // this thread, has to copy what it wants to keep.
                if (size > 0)
                    callback(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(size)));
            }
        }
    }

    snd_seq_t* seq_;
    int port_;
    int wake_;
    snd_midi_event_t* decoder_;
    std::thread thread_;
};

class AlsaClient final : public MidiClient {
public:
    explicit AlsaClient(snd_seq_t* seq) : seq_(seq), own_(snd_seq_client_id(seq)) {}
    ~AlsaClient() override { snd_seq_close(seq_); }

    std::vector<MidiAddress> sources() override {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        std::vector<MidiAddress> out;
        // A client number of -1 makes the query start at the first client; the port number is
        // reset the same way for each client.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == SND_SEQ_CLIENT_SYSTEM || id == own_) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                // Both capability bits are required, hence the comparison with the whole mask; a
                // nonzero test would accept a port having just one of them.
                if ((caps & readable) != readable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
                out.push_back({static_cast<std::uint32_t>(id),
                               static_cast<std::uint32_t>(snd_seq_port_info_get_port(port))});
            }
        }
        return out;
    }

    std::expected<std::string, std::string> source_name(MidiAddress source) override {
        snd_seq_port_info_t* port = nullptr;
        snd_seq_port_info_alloca(&port);
        const int got = snd_seq_get_any_port_info(seq_, static_cast<int>(source.client),
                                                  static_cast<int>(source.port), port);
        if (got < 0) return std::unexpected(alsa_text(got));
        return std::string(snd_seq_port_info_get_name(port));
    }

    std::expected<std::unique_ptr<MidiInputPort>, std::string> connect(MidiAddress source,
                                                                       std::string_view port_name,
                                                                       MidiCallback callback) override {
        // The ALSA call needs a terminated string, which a string_view does not promise.
        const std::string name(port_name);
        // Writable because the source delivers its events into this port.
        const int port = snd_seq_create_simple_port(
            seq_, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return std::unexpected(alsa_text(port));
        // Once the port exists, each failure leaves through here so that the port is deleted
        // again.
        auto fail = [&](std::string text) {
            snd_seq_delete_simple_port(seq_, port);
            return std::unexpected(std::move(text));
        };
        if (const int linked = snd_seq_connect_from(seq_, port, static_cast<int>(source.client),
                                                    static_cast<int>(source.port));
            linked < 0) {
            return fail(alsa_text(linked));
        }
        // The mode belongs to the handle, so it applies to every port of this client.
        if (const int nonblocking = snd_seq_nonblock(seq_, 1); nonblocking < 0)
            return fail(alsa_text(nonblocking));
        snd_midi_event_t* decoder = nullptr;
        if (const int made = snd_midi_event_new(256, &decoder); made < 0) return fail(alsa_text(made));
        // Turns off running status, so each decoded message carries its status byte.
        snd_midi_event_no_status(decoder, 1);
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            // Saved first, because freeing the decoder may change errno.
            const int error = errno;
            snd_midi_event_free(decoder);
            return fail(std::system_category().message(error));
        }
        try {
            // From here the port object owns the port, the decoder and the eventfd; the handle
            // stays with the client.
            return std::make_unique<AlsaInputPort>(seq_, port, wake, decoder, std::move(callback));
        } catch (const std::system_error& e) {
            snd_midi_event_free(decoder);
            ::close(wake);
            return fail(e.what());
        }
    }

private:
    snd_seq_t* seq_;
    int own_;
};

class AlsaPlatform final : public MidiPlatform {
public:
    std::expected<std::unique_ptr<MidiClient>, std::string> open_client(std::string_view name) override {
        // Checks existence only, to give a missing device its own message; other causes, such as
        // lacking permission, are reported by the open call.
        if (::access(kSequencerDevice, F_OK) != 0) return std::unexpected(std::string(kNoAlsaSequencer));
        snd_seq_t* seq = nullptr;
        if (const int opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0); opened < 0) {
            return std::unexpected(alsa_text(opened));
        }
        const std::string client_name(name);
        if (const int named = snd_seq_set_client_name(seq, client_name.c_str()); named < 0) {
            // No AlsaClient owns the handle yet, so it is closed by hand.
            snd_seq_close(seq);
            return std::unexpected(alsa_text(named));
        }
        return std::make_unique<AlsaClient>(seq);
    }
};

}  // namespace

std::shared_ptr<MidiPlatform> alsa_midi_platform() { return std::make_shared<AlsaPlatform>(); }

}  // namespace velmora::engine
