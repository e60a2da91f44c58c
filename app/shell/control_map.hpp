// The application-wide control-surface map: which hardware control elements drive which
// targets, and which MIDI input ports count as generic control surfaces. It is the compiled-in
// default map overlaid by the user's control-surfaces.json in the configuration folder
// (base/user_folders.hpp); the only change written back is the list of generic ports.
//
// The file is a JSON document in one of two shapes, tried in this order:
//   [binding, ...]                                   bindings, no ports
//   {"generic_midi_ports": [name, ...], "bindings": [binding, ...], ...}
// A binding is {"element", "target", "mode", "takeover", "sensitivity", "reverse"}, or an
// array of those six values in that order. Unknown keys are skipped, a repeated key is an
// error. A document of neither shape fails with the one text "data did not match any variant
// of untagged enum MapFile"; a syntax error keeps its line and column.
//
// Rewriting the file keeps every other key and the order of keys, and goes through a
// temporary file beside the file (beside a symlink's target), forced to disk, then renamed
// over it: a crash mid-write leaves the old file whole.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "model/control/glue.hpp"

namespace velmora::gui {
class App;
}

namespace velmora::control_map {

enum class TargetFile : std::uint8_t {
    SelectedTrackVolume,
    SelectedTrackPan,
    Play,
    Stop,
    ToggleRecord,
    ReturnToStart,
};
enum class ModeFile : std::uint8_t { Absolute, Relative, Toggle, Increment };
enum class TakeoverFile : std::uint8_t { Jump, Pickup, Scaled };

// One binding as the file writes it.
struct BindingFile {
    std::string element;
    TargetFile target = TargetFile::Play;
    ModeFile mode = ModeFile::Toggle;
    std::optional<TakeoverFile> takeover;
    std::optional<float> sensitivity;
    bool reverse = false;

    // Absolute takes the takeover ("scaled" when none); relative the sensitivity, 0.02 when
    // none and 0 in place of a negative one; the other modes ignore both.
    control::ControllerBinding to_binding() const;
};

// A map document as read.
struct MapFile {
    std::vector<std::string> generic_midi_ports;
    std::vector<BindingFile> bindings;

    static std::expected<MapFile, json::Error> from_json_text(std::string_view text);
};

struct ControlMap {
    // In file order, duplicates kept.
    std::vector<std::string> generic_midi_ports;
    control::ControllerLayer layer;

    friend bool operator==(const ControlMap&, const ControlMap&) = default;
};

// A user file that was found but could not be read or parsed.
struct Unreadable {
    std::filesystem::path path;
    std::string error;

    friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

// App global: the map in force, and what the last load found wrong with the user's file (for
// the startup notice).
struct ControlMapStore {
    ControlMap map;
    std::optional<Unreadable> unreadable;
};

// <config>/control-surfaces.json; nothing without a home folder.
std::optional<std::filesystem::path> map_path();

// The compiled-in default map's text.
std::string_view default_map_text();
// The map of an embedded default text; the program stops when it does not parse.
ControlMap embedded_map(std::string_view text);

// A document's map, or why it cannot be used: the reader's error, "a generic MIDI port name is
// empty" or "a binding has an empty element name" (names blank after trimming).
std::expected<ControlMap, std::string> parse_map(std::string_view text);

// The default layer overlaid by the user's, and the user's ports when it lists any, else the
// default's. A missing file is silent; a file that cannot be read or parsed costs one warning
// and leaves the default map alone in force. Never fails.
ControlMapStore load();

// Writes `ports` as the file's "generic_midi_ports"; the failure text otherwise.
std::expected<void, std::string> persist_generic_midi_ports(const std::vector<std::string>& ports);

// Adds `port` to the store's generic ports, or removes every entry equal to it, and writes the
// file. Returns the list now in force: the new one, or after a failed write (logged) the old
// one, with the store unchanged.
std::vector<std::string> toggle_generic_midi_port(gui::App& app, std::string_view port);

}  // namespace velmora::control_map
