// The MIDI system as the MIDI input uses it: clients that list the readable
// sources and connect an input port of their own to one of them.
//
//   MidiPlatform::open_client(name)   a client the system shows under `name`
//   MidiClient::sources()             the sources now, in the system's order
//   MidiClient::source_name(a)        the source's port name, or why it cannot be read
//   MidiClient::connect(a, port, cb)  an input port named `port` on this client,
//                                     reading source `a`; `cb` gets each message
//
// Rules every platform keeps:
// - `cb` runs on a thread of the platform's own, once per message, with the
//   message's bytes starting at its status byte. System-exclusive, clock, tick,
//   quarter-frame and active-sensing messages never reach it.
// - Destroying a port stops its callbacks: when the destructor returns no call is
//   running and none will start. A client outlives its ports.
// - Clients may be used from any one thread at a time; callbacks of different
//   ports may run at the same time.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// Where one source lives on the platform (for ALSA, the client and port numbers).
struct MidiAddress {
    std::uint32_t client = 0;
    std::uint32_t port = 0;

    friend auto operator<=>(const MidiAddress&, const MidiAddress&) = default;
};

using MidiCallback = std::function<void(std::span<const std::uint8_t>)>;

// An input port connected to one source; destroying it disconnects.
class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;
};

class MidiClient {
public:
    virtual ~MidiClient() = default;
    virtual std::vector<MidiAddress> sources() = 0;
    virtual std::expected<std::string, std::string> source_name(MidiAddress source) = 0;
    virtual std::expected<std::unique_ptr<MidiInputPort>, std::string> connect(MidiAddress source,
                                                                               std::string_view port_name,
                                                                               MidiCallback callback) = 0;
};

// Shared by the MIDI input's threads; callable from any thread.
class MidiPlatform {
public:
    virtual ~MidiPlatform() = default;
    virtual std::expected<std::unique_ptr<MidiClient>, std::string> open_client(std::string_view name) = 0;
};

}  // namespace velmora::engine
