/*
 * Builds the control-surface map in force and writes the user's choice of generic MIDI ports back
 * to disk. Loading parses the compiled-in text, then lays the user's file over it; both go through
 * parse_map, which reads the document into MapFile and converts each BindingFile into a model
 * binding. Saving works on the raw JSON members instead of MapFile, so that content this code
 * doesn't model survives the rewrite. Toggling a port saves first and changes the App's
 * ControlMapStore only when the save succeeded.
 */
#include "app/shell/control_map.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <utility>

#include <fmt/core.h>

#include "app/shell/read_file.hpp"
#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/user_folders.hpp"
#include "gui/core/app.hpp"

namespace velmora::json {

namespace cm = velmora::control_map;

namespace {
// The names stand in the order of TargetFile's enumerators. The codec passes nothing else to tie a
// name to a value, so a new target must be added at the same position in both; the two lists below
// follow the same rule.
constexpr std::array<std::string_view, 6> kTargetNames = {
    "selected_track_volume", "selected_track_pan", "play", "stop", "toggle_record", "return_to_start"};
constexpr std::array<std::string_view, 4> kModeNames = {"absolute", "relative", "toggle", "increment"};
constexpr std::array<std::string_view, 3> kTakeoverNames = {"jump", "pickup", "scaled"};
}  // namespace

template <>
struct Codec<cm::TargetFile> {
    static std::expected<cm::TargetFile, Error> read(const Value& v) {
        return read_enum<cm::TargetFile>(v, kTargetNames);
    }
};

template <>
struct Codec<cm::ModeFile> {
    static std::expected<cm::ModeFile, Error> read(const Value& v) {
        return read_enum<cm::ModeFile>(v, kModeNames);
    }
};

template <>
struct Codec<cm::TakeoverFile> {
    static std::expected<cm::TakeoverFile, Error> read(const Value& v) {
        return read_enum<cm::TakeoverFile>(v, kTakeoverNames);
    }
};

template <>
struct Codec<cm::BindingFile> {
    static std::expected<cm::BindingFile, Error> read(const Value& v) {
        cm::BindingFile out;
        // The calls follow the order of the six values in a binding's array form, so keep that
        // order when adding a field.
        StructReader r(v, "BindingFile");
        r.field("element", out.element)
            .field("target", out.target)
            .field("mode", out.mode)
            .nullable("takeover", out.takeover)
            .nullable("sensitivity", out.sensitivity)
            .field_or("reverse", out.reverse, false);
        return r.finish(std::move(out));
    }
};

}  // namespace velmora::json

namespace velmora::control_map {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kControlMapTarget = "velmora::control_map";
// Replaces the separate errors of both attempted shapes, so a bad binding inside an otherwise good
// document also ends in this text.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum MapFile";
constexpr float kDefaultSensitivity = 0.02f;

// Must pass parse_map, since load() feeds it to embedded_map, which stops the program on a
// failure. It lists no ports, so generic ports come only from the user's file.
constexpr std::string_view kDefaultMap = R"({
  "generic_midi_ports": [],
  "bindings": [
    {
      "element": "fader.1",
      "target": "selected_track_volume",
      "mode": "absolute",
      "takeover": "scaled"
    },
    {
      "element": "vpot.1",
      "target": "selected_track_pan",
      "mode": "absolute",
      "takeover": "scaled"
    },
    {
      "element": "btn.play",
      "target": "play",
      "mode": "toggle"
    },
    {
      "element": "btn.stop",
      "target": "stop",
      "mode": "toggle"
    }
  ]
}
)";

// The object shape; the value must be an object (an array of its two fields is not taken).
std::expected<MapFile, json::Error> read_object(const json::Value& v) {
    // Needed because the struct reader also takes arrays of field values; without it an array
    // could pass as this shape.
    if (!v.is_object()) return std::unexpected(json::Error::invalid_type(v, "struct Current"));
    MapFile out;
    json::StructReader r(v, "Current");
    // Ports may be left out, but bindings may not: an object with ports alone matches neither
    // shape.
    r.field_or("generic_midi_ports", out.generic_midi_ports, std::vector<std::string>{})
        .field("bindings", out.bindings);
    return r.finish(std::move(out));
}

control::LayerTarget layer_target(TargetFile t) {
    using control::LayerTarget;
    using control::SurfaceCommand;
    switch (t) {
        case TargetFile::SelectedTrackVolume: return {LayerTarget::SelectedTrackVolume, {}};
        case TargetFile::SelectedTrackPan: return {LayerTarget::SelectedTrackPan, {}};
        case TargetFile::Play: return {LayerTarget::Command, {SurfaceCommand::Play, 0}};
        case TargetFile::Stop: return {LayerTarget::Command, {SurfaceCommand::Stop, 0}};
        case TargetFile::ToggleRecord: return {LayerTarget::Command, {SurfaceCommand::ToggleRecord, 0}};
        case TargetFile::ReturnToStart: return {LayerTarget::Command, {SurfaceCommand::ReturnToStart, 0}};
    }
    // Reached only for a value outside the enumerators, as each of them returns above.
    return {};
}

control::Takeover takeover_of(TakeoverFile t) {
    switch (t) {
        case TakeoverFile::Jump: return control::Takeover::Jump;
        case TakeoverFile::Pickup: return control::Takeover::Pickup;
        case TakeoverFile::Scaled: return control::Takeover::Scaled;
    }
    return control::Takeover::Scaled;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The file a write replaces: the final target of a chain of symlinks, else the path itself.
fs::path write_target(const fs::path& path) {
    fs::path target = path;
    // The limit ends a cycle such as a -> b -> a, in which case the last path reached is returned.
    // A path that doesn't exist or can't be examined is not a symlink and ends the walk at once.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec)) break;
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        // A relative link counts from the folder that holds the link: /c/map.json pointing to
        // real/m.json gives /c/real/m.json.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The members of an object with each repeated key reduced to its first place and last value.
std::vector<json::Member> distinct_members(const json::Value& object) {
    // For {"a":1,"b":2,"a":3} the result is a:3, b:2. set_member relies on this, because it
    // changes only the first match.
    std::vector<json::Member> out;
    for (const json::Member& m : object.members()) {
        auto same =
            std::find_if(out.begin(), out.end(), [&](const json::Member& o) { return o.key == m.key; });
        if (same != out.end()) {
            same->value = m.value;
        } else {
            out.push_back(m);
        }
    }
    return out;
}

json::Value string_list(const std::vector<std::string>& names) {
    std::vector<json::Value> items;
    items.reserve(names.size());
    for (const auto& n : names) items.push_back(json::Value::string(n));
    return json::Value::array(items);
}

// Replaces the value where the key already stands, which keeps the file's key order, and appends
// the key when it is new.
void set_member(std::vector<json::Member>& members, std::string_view key, json::Value value) {
    auto it =
        std::find_if(members.begin(), members.end(), [&](const json::Member& m) { return m.key == key; });
    if (it != members.end()) {
        it->value = std::move(value);
    } else {
        members.push_back(json::Member{std::string(key), {}, std::move(value), {}});
    }
}

}  // namespace

// Converts the file's flat fields into a glue mode that carries only the setting it uses. With
// mode relative, a sensitivity of -0.5 becomes 0 and a missing one 0.02; with mode absolute, a
// missing takeover becomes Scaled.
control::ControllerBinding BindingFile::to_binding() const {
    control::GlueMode glue_mode;
    switch (mode) {
        case ModeFile::Absolute:
            glue_mode = control::GlueMode::absolute(takeover_of(takeover.value_or(TakeoverFile::Scaled)));
            break;
        case ModeFile::Relative:
            glue_mode =
                control::GlueMode::relative(std::max(sensitivity.value_or(kDefaultSensitivity), 0.0f));
            break;
        case ModeFile::Toggle: glue_mode = control::GlueMode::toggle(); break;
        case ModeFile::Increment: glue_mode = control::GlueMode::increment(); break;
    }
    return {element, layer_target(target), control::Glue{glue_mode, reverse}};
}

std::expected<MapFile, json::Error> MapFile::from_json_text(std::string_view text) {
    // Text after the first JSON value is held back as an error until a shape has matched. So "[]
    // x" reports the trailing text, while "5 x" reports that no shape fits.
    std::optional<json::Error> trailing;
    auto value = json::parse_prefix(text, trailing);
    if (!value) return std::unexpected(std::move(value.error()));
    std::expected<MapFile, json::Error> file;
    // The bare array goes first. If one of its bindings is bad, the object attempt refuses the
    // array too, and the common error results.
    if (auto bare = json::read<std::vector<BindingFile>>(*value)) {
        file = MapFile{{}, std::move(*bare)};
    } else if (auto object = read_object(*value)) {
        file = std::move(*object);
    } else {
        return std::unexpected(json::Error::custom(std::string(kUntagged)));
    }
    if (trailing) return std::unexpected(std::move(*trailing));
    return file;
}

std::optional<fs::path> map_path() {
    auto config = user_folders::config_dir();
    if (!config) return std::nullopt;
    return *config / "control-surfaces.json";
}

std::string_view default_map_text() { return kDefaultMap; }

ControlMap embedded_map(std::string_view text) {
    auto map = parse_map(text);
    if (!map) invariant_broken("embedded controller map must be valid");
    return std::move(*map);
}

std::expected<ControlMap, std::string> parse_map(std::string_view text) {
    auto file = MapFile::from_json_text(text);
    if (!file) return std::unexpected(file.error().display());
    // Ports are checked before bindings, so a document with both faults reports the port. Trimming
    // serves only this test; accepted names keep their surrounding spaces.
    if (std::any_of(file->generic_midi_ports.begin(), file->generic_midi_ports.end(), blank))
        return std::unexpected(std::string("a generic MIDI port name is empty"));
    ControlMap map;
    map.generic_midi_ports = std::move(file->generic_midi_ports);
    for (const BindingFile& b : file->bindings) {
        if (blank(b.element)) return std::unexpected(std::string("a binding has an empty element name"));
        // The element is the key, so when two bindings name the same element the later one wins.
        map.layer.bindings.insert_or_assign(b.element, b.to_binding());
    }
    return map;
}

ControlMapStore load() {
    // The default map is complete before the user's file is looked at, so each early return below
    // leaves a usable map.
    ControlMapStore store{embedded_map(kDefaultMap), std::nullopt};
    const auto path = map_path();
    if (!path) return store;
    auto text = shell::read_file(*path);
    // Only a missing file counts as normal; other read errors, such as denied permission, go on to
    // the warning.
    if (!text && text.error() == std::errc::no_such_file_or_directory) return store;
    // The empty error is a placeholder: both branches below overwrite it.
    std::expected<ControlMap, std::string> user = std::unexpected(std::string());
    if (text) {
        user = parse_map(*text);
    } else {
        user = std::unexpected(os_error_text(text.error()));
    }
    if (!user) {
        VELMORA_WARN(kControlMapTarget, "control map: could not read {}: {}", path->native(), user.error());
        store.unreadable = Unreadable{*path, user.error()};
        return store;
    }
    // The layer is moved out and assigned back in one statement, so the store is whole again
    // before the ports are handled.
    store.map.layer = std::move(store.map.layer).overlaid_by(std::move(user->layer));
    // An empty list can't clear the default's ports; it leaves them in force.
    if (!user->generic_midi_ports.empty()) store.map.generic_midi_ports = std::move(user->generic_midi_ports);
    return store;
}

// Reads the current document, changes its port list and replaces the file. Every failure returns
// before the write or from it, so a file that can't be read or parsed is never overwritten with a
// fresh one.
std::expected<void, std::string> persist_generic_midi_ports(const std::vector<std::string>& ports) {
    const auto path = map_path();
    if (!path) return std::unexpected(std::string("home directory is unavailable"));
    const std::string shown = path->native();

    json::Value document;
    if (auto text = shell::read_file(*path)) {
        auto parsed = json::parse(*text);
        if (!parsed) return std::unexpected(fmt::format("{}: {}", shown, parsed.error().display()));
        document = std::move(*parsed);
    } else if (text.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(fmt::format("{}: {}", shown, os_error_text(text.error())));
    } else {
        // A new file needs an empty "bindings" array, because read_object requires that key when
        // the file is loaded again.
        std::array<json::Member, 1> empty = {json::Member{"bindings", {}, json::Value::array({}), {}}};
        document = json::Value::object(empty);
    }

    std::vector<json::Member> members;
    if (document.is_array()) {
        // The array shape has no place for ports, so it is turned into the object shape: [b]
        // becomes {"bindings": [b], "generic_midi_ports": [...]}.
        members.push_back(json::Member{"bindings", {}, std::move(document), {}});
    } else if (document.is_object()) {
        members = distinct_members(document);
    } else {
        return std::unexpected(fmt::format("{} must contain a JSON object or binding array", shown));
    }
    set_member(members, "generic_midi_ports", string_list(ports));
    // Covers an existing object that lacks the key, which could not be loaded after the rewrite
    // otherwise.
    if (std::none_of(members.begin(), members.end(),
                     [](const json::Member& m) { return m.key == "bindings"; }))
        members.push_back(json::Member{"bindings", {}, json::Value::array({}), {}});

    if (!path->has_parent_path()) return std::unexpected(fmt::format("{} has no parent directory", shown));
    std::error_code made;
    // A folder that already exists is not an error here, so this serves the first save and later
    // ones alike.
    fs::create_directories(path->parent_path(), made);
    if (made)
        return std::unexpected(fmt::format("{}: {}", path->parent_path().native(), os_error_text(made)));

    json::Writer w(true);
    w.value(json::Value::object(members));
    // Checked before the write, so a name that can't be encoded leaves the old file in place.
    if (w.invalid_text()) return std::unexpected(fmt::format("{}: a port name is not valid UTF-8", shown));
    std::string bytes = w.take();
    bytes += '\n';
    // Writing to the link's final target keeps the symlink itself; a rename over the link would
    // replace it with a plain file.
    if (auto written = write_atomically(write_target(*path), bytes); !written)
        return std::unexpected(fmt::format("{}: {}", shown, os_error_text(written.error())));
    return {};
}

std::vector<std::string> toggle_generic_midi_port(gui::App& app, std::string_view port) {
    // Works on copies, so the store's list is untouched while the save can still fail.
    std::vector<std::string> old = app.global<ControlMapStore>().map.generic_midi_ports;
    std::vector<std::string> next = old;
    if (std::find(next.begin(), next.end(), port) != next.end()) {
        // Removes every equal entry: toggling "A" in [A, B, A] gives [B], and toggling it again
        // gives [B, A].
        std::erase(next, port);
    } else {
        next.emplace_back(port);
    }
    // Saving comes before the update so that the list in memory doesn't run ahead of the file.
    if (auto saved = persist_generic_midi_ports(next); !saved) {
        VELMORA_WARN(kControlMapTarget, "control map: could not save generic MIDI ports: {}", saved.error());
        return old;
    }
    app.update_global<ControlMapStore>(
        [&](ControlMapStore& s, gui::App&) { s.map.generic_midi_ports = next; });
    return next;
}

}  // namespace velmora::control_map
