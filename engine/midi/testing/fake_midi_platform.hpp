// An in-process MIDI system for tests: the test adds, removes and renames
// sources, makes their names unreadable or their connections fail, refuses
// clients by name, and plays bytes into whatever ports read a source. Played
// bytes reach the callbacks on the playing thread, filtered as a platform must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/midi/midi_platform.hpp"

namespace velmora::engine::testing {

class FakeMidiPlatform final : public MidiPlatform {
public:
    std::expected<std::unique_ptr<MidiClient>, std::string> open_client(std::string_view name) override;

    // A new source listed after every present one; addresses are never reused.
    MidiAddress add_source(std::string name);
    // The source leaves the list; ports reading it stay open but hear nothing.
    void remove_source(MidiAddress source);
    void rename_source(MidiAddress source, std::string name);
    // While set, reading the source's name fails with this text.
    void set_name_error(MidiAddress source, std::optional<std::string> error);
    // While set, connecting to the source fails with this text.
    void set_connect_error(MidiAddress source, std::optional<std::string> error);
    // While set, opening a client of this name fails with this text.
    void set_client_error(std::string client_name, std::optional<std::string> error);

    // Delivers one message to every open port reading the source; dropped when
    // the platform's input filter drops it.
    void play(MidiAddress source, std::vector<std::uint8_t> bytes);

    // Names of the clients opened so far, in order.
    std::vector<std::string> clients_opened() const;
    // Open ports reading the source.
    std::size_t readers(MidiAddress source) const;
    // Port names of every port opened so far, in order.
    std::vector<std::string> ports_opened() const;

    struct Port;
    struct Source {
        std::string name;
        std::optional<std::string> name_error;
        std::optional<std::string> connect_error;
        std::vector<std::weak_ptr<Port>> ports;
    };

private:
    class Client;

    mutable std::mutex mutex_;
    std::uint32_t next_client_ = 128;                   // guarded by mutex_
    std::map<MidiAddress, Source> sources_;             // guarded by mutex_; address order is list order
    std::map<std::string, std::string> client_errors_;  // guarded by mutex_
    std::vector<std::string> clients_opened_;           // guarded by mutex_
    std::vector<std::string> ports_opened_;             // guarded by mutex_
};

}  // namespace velmora::engine::testing
