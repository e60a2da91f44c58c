/*
 * Checks the control-surface map from JSON text to the file on disk. The ControlMapDocument tests
 * feed text to parse_map or embedded_map and compare the bindings or the exact error. The
 * ControlMapFile tests load a file over the built-in default and toggle MIDI ports, which updates
 * the ControlMapStore held by the app and rewrites the file. The rename defined here stands in for
 * the C library's, so that one test can kill a child process between writing the temporary file
 * and putting it in place.
 */
#include "app/shell/control_map.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/tests/shell_rig.hpp"
#include "base/log.hpp"

namespace {
// Set in a child process to stop it dead between writing a temporary file and renaming it.
std::atomic<bool> g_kill_at_rename{false};
}  // namespace

// Every rename of this test binary comes here first.
extern "C" int rename(const char* from, const char* to) noexcept {
    // SIGKILL can't be caught, so no destructor or other cleanup runs and the temporary file stays
    // on disk, as after a crash.
    if (g_kill_at_rename) std::raise(SIGKILL);
    // With AT_FDCWD on both sides renameat does what rename does. Calling rename here would
    // recurse into this function.
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace velmora::control_map {
namespace {

using control::ControllerBinding;
using control::Glue;
using control::GlueMode;
using control::LayerTarget;
using control::SurfaceCommand;
using control::Takeover;
using shell_testing::HomeRig;
using shell_testing::read_text;
using shell_testing::write_text;
using Lines = std::vector<std::string>;
using Ports = std::vector<std::string>;
namespace fs = std::filesystem;

// The one message for a wrong shape: unknown names, wrong types, and missing or repeated keys all
// give it, without a position.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum MapFile";

LayerTarget command(SurfaceCommand::Kind k) { return {LayerTarget::Command, {k, 0}}; }

// reverse defaults to false, which is also what a binding without that key reads as.
ControllerBinding binding(std::string element, LayerTarget target, GlueMode mode, bool reverse = false) {
    return {std::move(element), target, Glue{mode, reverse}};
}

// Written out by hand and not parsed, so that a change to the embedded text shows up as a failed
// comparison. It has no MIDI ports.
ControlMap default_map() {
    ControlMap map;
    for (auto b :
         {binding("fader.1", {LayerTarget::SelectedTrackVolume, {}}, GlueMode::absolute(Takeover::Scaled)),
          binding("vpot.1", {LayerTarget::SelectedTrackPan, {}}, GlueMode::absolute(Takeover::Scaled)),
          binding("btn.play", command(SurfaceCommand::Play), GlueMode::toggle()),
          binding("btn.stop", command(SurfaceCommand::Stop), GlueMode::toggle())}) {
        map.layer.bindings.emplace(b.element, b);
    }
    return map;
}

// Puts the given fields after a fixed element "e", so a row spells out just what it tests. A row
// that brings its own element must cut out the fixed one, or the key is repeated.
std::string one_binding(std::string_view fields) {
    return "[{\"element\": \"e\", " + std::string(fields) + "}]";
}

TEST(ControlMapDocument, ShapesAndContentFaults) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
        std::size_t bindings = 0;
        Ports ports = {};
    };
    // Syntax errors carry a position that can be counted: in "[] x" the x is character 4. "[1] x"
    // has a wrong shape as well as trailing text, and the shape is reported. The blank-element row
    // removes 16 characters from index 2, which is exactly the fixed element with its comma and
    // space. In the last row a port and an element are both blank, and the port is reported.
    const Case cases[] = {
        {R"([{"element": "fader.1", "target": "play", "mode": "toggle"}])", "", 1},
        {R"({"bindings": []})", ""},
        {R"({"bindings": [], "comment": "x", "generic_midi_ports": ["A", "A"]})", "", 0, {"A", "A"}},
        {R"({"generic_midi_ports": ["X"]})", std::string(kUntagged)},
        {R"({"generic_midi_ports": null, "bindings": []})", std::string(kUntagged)},
        {R"({"bindings": [], "bindings": []})", std::string(kUntagged)},
        {one_binding(R"("target": "Play", "mode": "toggle")"), std::string(kUntagged)},
        {one_binding(R"("target": "play", "mode": "relative", "sensitivity": "1")"), std::string(kUntagged)},
        {one_binding(R"("target": "play", "mode": "toggle", "mode": "toggle")"), std::string(kUntagged)},
        {one_binding(R"("target": "play")"), std::string(kUntagged)},
        {one_binding(R"("target": "play", "mode": "toggle", "reverse": null)"), std::string(kUntagged)},
        {one_binding(R"("target": "play", "mode": "toggle", "extra": [1, {"a": 2}])"), "", 1},
        {R"([["fader.1", "selected_track_volume", "absolute", null, null, true]])", "", 1},
        {R"([{"target": {"play": null}, "element": "b", "mode": "toggle"}])", "", 1},
        {R"([1])", std::string(kUntagged)},
        {"7", std::string(kUntagged)},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[1] x", std::string(kUntagged)},
        {"{\n  \"bindings\": [,]\n}", "expected value at line 2 column 16"},
        {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
        {one_binding(R"("element": "   ", "target": "play", "mode": "toggle")").replace(2, 16, ""),
         "a binding has an empty element name"},
        {R"({"generic_midi_ports": ["  "], "bindings": [{"element": " ", "target": "play", "mode": "toggle"}]})",
         "a generic MIDI port name is empty"},
    };
    for (const Case& c : cases) {
        const auto map = parse_map(c.text);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() isn't
            // read from a result that holds a value.
            ASSERT_TRUE(map.has_value()) << c.text << ": " << map.error();
            EXPECT_EQ(map->layer.bindings.size(), c.bindings) << c.text;
            EXPECT_EQ(map->generic_midi_ports, c.ports) << c.text;
        } else {
            ASSERT_FALSE(map.has_value()) << c.text;
            EXPECT_EQ(map.error(), c.error) << c.text;
        }
    }
}

TEST(ControlMapDocument, BindingsBecomeGluesAndTheLastOfAnElementCounts) {
    // Each letter covers a rule. c leaves out the sensitivity and gets 0.02, d is given -1 and
    // becomes 0, and e keeps 1. f is a toggle, so its takeover and sensitivity are dropped, and g
    // shows that a null takeover is accepted. The second a replaces the first in target and mode
    // alike. The spaces in " h " stay part of the name, although a name made of spaces alone is
    // refused.
    const auto map = parse_map(R"({"bindings": [
        {"element": "a", "target": "selected_track_volume", "mode": "absolute"},
        {"element": "b", "target": "selected_track_pan", "mode": "absolute", "takeover": "pickup", "reverse": true},
        {"element": "c", "target": "toggle_record", "mode": "relative"},
        {"element": "d", "target": "return_to_start", "mode": "relative", "sensitivity": -1},
        {"element": "e", "target": "stop", "mode": "relative", "sensitivity": 1},
        {"element": "f", "target": "play", "mode": "toggle", "takeover": "jump", "sensitivity": 5},
        {"element": "g", "target": "play", "mode": "increment", "takeover": null},
        {"element": "a", "target": "play", "mode": "absolute", "takeover": "jump"},
        {"element": " h ", "target": "play", "mode": "toggle"}
    ]})");
    ASSERT_TRUE(map.has_value()) << map.error();
    ControlMap expected;
    for (auto b : {
             binding("a", command(SurfaceCommand::Play), GlueMode::absolute(Takeover::Jump)),
             binding("b", {LayerTarget::SelectedTrackPan, {}}, GlueMode::absolute(Takeover::Pickup), true),
             binding("c", command(SurfaceCommand::ToggleRecord), GlueMode::relative(0.02f)),
             binding("d", command(SurfaceCommand::ReturnToStart), GlueMode::relative(0.0f)),
             binding("e", command(SurfaceCommand::Stop), GlueMode::relative(1.0f)),
             binding("f", command(SurfaceCommand::Play), GlueMode::toggle()),
             binding("g", command(SurfaceCommand::Play), GlueMode::increment()),
             binding(" h ", command(SurfaceCommand::Play), GlueMode::toggle()),
         }) {
        // emplace keeps the first of two equal keys, the opposite of what the parser does, so the
        // list above holds just the a that counts.
        expected.layer.bindings.emplace(b.element, b);
    }
    EXPECT_EQ(*map, expected);
}

TEST(ControlMapDocument, TheEmbeddedDefaultReadsAndACorruptOneStops) {
    EXPECT_EQ(embedded_map(default_map_text()), default_map());
    // The statement runs in a child process that must die with this text on stderr. The same wrong
    // shape in a user's file is an ordinary error; in the built-in map it ends the program.
    EXPECT_DEATH(embedded_map("[1]"), "embedded controller map must be valid");
}

// Gives each test its own home folder, app and log. install loads the file into the app as its
// global store, which store reads and toggle changes, so tests that use those two call install
// first. Tests of loading alone call load and look at the returned value.
struct ControlMapFile : ::testing::Test {
    // Declared ahead of rig, so it is constructed first and destroyed last and is in place during
    // the rig's whole life.
    log::Capture log{"velmora::control_map=trace"};
    HomeRig rig;

    fs::path file() const { return rig.config() / "control-surfaces.json"; }
    std::string path_text() const { return file().string(); }
    void install() { rig.app().set_global(load()); }
    const ControlMapStore& store() { return rig.app().global<ControlMapStore>(); }
    Ports toggle(std::string_view port) { return toggle_generic_midi_port(rig.app(), port); }
};

TEST_F(ControlMapFile, WithoutAFileTheDefaultIsSilent) {
    const ControlMapStore loaded = load();
    EXPECT_EQ(loaded.map, default_map());
    // A missing file is a normal state: it is neither logged nor noted as unreadable.
    EXPECT_FALSE(loaded.unreadable.has_value());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ControlMapFile, UserBindingsOverlayTheDefaultAndNonEmptyPortsReplaceIt) {
    // fader.1 and btn.play are in the default and knob.9 is new. vpot.1 and btn.stop aren't
    // mentioned here and must come through unchanged.
    write_text(file(), R"({"generic_midi_ports": ["Port A"], "bindings": [
        {"element": "fader.1", "target": "selected_track_volume", "mode": "relative"},
        {"element": "btn.play", "target": "stop", "mode": "toggle"},
        {"element": "btn.play", "target": "play", "mode": "increment"},
        {"element": "knob.9", "target": "play", "mode": "toggle"}]})");
    ControlMap expected = default_map();
    expected.generic_midi_ports = {"Port A"};
    expected.layer.bindings["fader.1"].glue.mode = GlueMode::relative(0.02f);
    // Of the two btn.play entries the last one counts. Its target is Play, as in the default, so
    // the mode is all that changes.
    expected.layer.bindings["btn.play"].glue.mode = GlueMode::increment();
    expected.layer.bindings["knob.9"] = binding("knob.9", command(SurfaceCommand::Play), GlueMode::toggle());
    EXPECT_EQ(load().map, expected);

    // An empty port list and no bindings overlay nothing, so the default comes back whole.
    write_text(file(), R"({"generic_midi_ports": [], "bindings": []})");
    EXPECT_EQ(load().map, default_map());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ControlMapFile, AnUnusableFileWarnsLeavesTheDefaultAndIsKeptForTheNotice) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A shape fault, a content fault and a syntax fault; in the last, the stray brace is character
    // 15.
    const Case cases[] = {
        {one_binding(R"("target": "louder", "mode": "toggle")"), std::string(kUntagged)},
        {R"({"generic_midi_ports": ["  "], "bindings": []})", "a generic MIDI port name is empty"},
        {"{\"bindings\": [}", "expected value at line 1 column 15"},
    };
    for (const Case& c : cases) {
        write_text(file(), c.text);
        const ControlMapStore loaded = load();
        EXPECT_EQ(loaded.map, default_map()) << c.text;
        ASSERT_TRUE(loaded.unreadable.has_value()) << c.text;
        // The store keeps the path and the bare reason apart, while the log line below joins them.
        EXPECT_EQ(*loaded.unreadable, (Unreadable{file(), c.error}));
        EXPECT_EQ(log.messages().back(), "control map: could not read " + path_text() + ": " + c.error);
    }
    // A file that exists but cannot be read.
    fs::remove(file());
    // A directory in the file's place exists but can't be read as a file; error 21 is EISDIR on
    // Linux.
    fs::create_directories(file());
    const ControlMapStore loaded = load();
    EXPECT_EQ(loaded.map, default_map());
    EXPECT_EQ(log.messages().back(),
              "control map: could not read " + path_text() + ": Is a directory (os error 21)");
    // Three cases and the directory give one warning each, so no load warns twice.
    EXPECT_EQ(log.messages().size(), 4u);
}

TEST_F(ControlMapFile, WithoutHomeTheDefaultHoldsAndTogglingFails) {
    // Written before HOME is taken away, so a port A turning up later would show that the file was
    // still found.
    write_text(file(), R"({"generic_midi_ports": ["A"], "bindings": []})");
    shell_testing::EnvVar no_home("HOME", std::nullopt);
    install();
    EXPECT_EQ(store().map, default_map());
    // With nowhere to save, the toggle is dropped: the caller gets the list in force, still empty,
    // and not the one it asked for.
    EXPECT_EQ(toggle("X"), Ports{});
    EXPECT_EQ(store().map.generic_midi_ports, Ports{});
    // A single line in all: loading without a home is silent, and the failed toggle warns.
    EXPECT_EQ(log.messages(),
              Lines{"control map: could not save generic MIDI ports: home directory is unavailable"});
}

TEST_F(ControlMapFile, TogglingWithoutAFileWritesAnObjectWithTheOnePort) {
    install();
    EXPECT_EQ(toggle("X"), Ports{"X"});
    // bindings is written empty although the default bindings are in force. The file holds the
    // user's overlay, and copying the default into it would pin those bindings for good.
    EXPECT_EQ(read_text(file()), "{\n  \"bindings\": [],\n  \"generic_midi_ports\": [\n    \"X\"\n  ]\n}\n");
    EXPECT_EQ(store().map.generic_midi_ports, Ports{"X"});
    EXPECT_EQ(store().map.layer, default_map().layer);
    // The second toggle takes the port out again. The file stays, with an empty list.
    EXPECT_EQ(toggle("X"), Ports{});
    EXPECT_EQ(read_text(file()), "{\n  \"bindings\": [],\n  \"generic_midi_ports\": []\n}\n");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ControlMapFile, ABareArrayIsWrappedWithItsBindingsUnchanged) {
    // A bare array has no place for ports, so the toggle must turn it into an object with the
    // array under "bindings".
    write_text(file(),
               R"([{"element": "fader.1", "target": "play", "mode": "relative", "sensitivity": 0.5}])");
    install();
    EXPECT_EQ(toggle("Launch Control"), Ports{"Launch Control"});
    EXPECT_EQ(read_text(file()),
              "{\n"
              "  \"bindings\": [\n"
              "    {\n"
              "      \"element\": \"fader.1\",\n"
              "      \"target\": \"play\",\n"
              "      \"mode\": \"relative\",\n"
              "      \"sensitivity\": 0.5\n"
              "    }\n"
              "  ],\n"
              "  \"generic_midi_ports\": [\n"
              "    \"Launch Control\"\n"
              "  ]\n"
              "}\n");
    // The layer in force is not reloaded by a toggle, and the rewritten file reads as before.
    EXPECT_EQ(load().map.layer, store().map.layer);
}

TEST_F(ControlMapFile, TogglingKeepsOtherKeysInPlaceAndRemovesEveryCopy) {
    // X stands twice among other ports, and "comment" and "z" are keys that the map makes no use
    // of but the rewrite has to keep.
    write_text(file(),
               R"({"comment": "mine", "generic_midi_ports": ["A", "X", "B", "X"], "bindings": [], "z": 1})");
    install();
    EXPECT_EQ(store().map.generic_midi_ports, (Ports{"A", "X", "B", "X"}));
    // One toggle takes out both copies and leaves A and B in order. Removing just the first would
    // leave the port on after it was switched off.
    EXPECT_EQ(toggle("X"), (Ports{"A", "B"}));
    EXPECT_EQ(read_text(file()),
              "{\n  \"comment\": \"mine\",\n  \"generic_midi_ports\": [\n    \"A\",\n    \"B\"\n  ],\n"
              "  \"bindings\": [],\n  \"z\": 1\n}\n");
    // No "bindings" yet: added after the ports.
    write_text(file(), R"({"note": true})");
    // The file now names no ports, yet A and B are written: the toggle starts from the list in
    // force and not from the one on disk, and appends C to it.
    EXPECT_EQ(toggle("C"), (Ports{"A", "B", "C"}));
    EXPECT_EQ(read_text(file()),
              "{\n  \"note\": true,\n  \"generic_midi_ports\": [\n    \"A\",\n    \"B\",\n    \"C\"\n  ],\n"
              "  \"bindings\": []\n}\n");
}

TEST_F(ControlMapFile, AFailedSaveKeepsTheOldListAndTheFile) {
    write_text(file(), R"({"generic_midi_ports": ["A"], "bindings": []})");
    // Loads the good file, so A is in force before the cases below replace the text on disk.
    install();
    struct Case {
        std::string text;
        std::string failure;
    };
    // Two valid JSON values that can't hold ports, and a text that ends inside its array after 14
    // characters.
    const Case cases[] = {
        {"7", path_text() + " must contain a JSON object or binding array"},
        {"\"ports\"", path_text() + " must contain a JSON object or binding array"},
        {"{\"bindings\": [", path_text() + ": EOF while parsing a list at line 1 column 14"},
    };
    for (const Case& c : cases) {
        write_text(file(), c.text);
        // The returned list is the old one, so a caller that shows it stays in step with the
        // store.
        EXPECT_EQ(toggle("B"), Ports{"A"}) << c.text;
        // The text is left as it was, even though it is unusable, so the user can still correct
        // it.
        EXPECT_EQ(read_text(file()), c.text);
        EXPECT_EQ(store().map.generic_midi_ports, Ports{"A"});
        EXPECT_EQ(log.messages().back(), "control map: could not save generic MIDI ports: " + c.failure);
    }
    // The failed saves leave no temporary file in the folder.
    EXPECT_EQ(shell_testing::names_in(rig.config()), Lines{"control-surfaces.json"});
}

TEST_F(ControlMapFile, ASymlinkedFileKeepsItsLink) {
    const fs::path real = rig.home() / "dotfiles" / "surfaces.json";
    write_text(real, R"({"bindings": []})");
    fs::create_directories(rig.config());
    // The target is relative to the folder the link is in, two levels below home, and not to the
    // working directory.
    fs::create_symlink("../../dotfiles/surfaces.json", file());
    install();
    EXPECT_EQ(toggle("X"), Ports{"X"});
    // Renaming a new file onto the link would replace it with a plain file and cut off the real
    // one, so the save has to go to the link's target.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_text(real), "{\n  \"bindings\": [],\n  \"generic_midi_ports\": [\n    \"X\"\n  ]\n}\n");
    EXPECT_EQ(shell_testing::names_in(rig.config()), Lines{"control-surfaces.json"});
}

TEST_F(ControlMapFile, AToggleKilledBeforeTheRenameLeavesTheOldFileWhole) {
    // All on one line, while the writer spreads JSON over several, so old and new text can't be
    // mistaken for each other.
    const std::string old =
        R"({"generic_midi_ports": ["A"], "bindings": [{"element": "e", "target": "play", "mode": "toggle"}]})";
    write_text(file(), old);
    install();
    // The block runs in a child process, so the flag set there isn't seen here and renames in this
    // process go on working. The files the child writes are real and stay for the checks below.
    EXPECT_EXIT(
        {
            g_kill_at_rename = true;
            toggle("B");
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(read_text(file()), old);
    // The new text was whole on disk beside it when the process died.
    std::optional<fs::path> temporary;
    // Nothing is assumed of the temporary name but its extension.
    for (const auto& e : fs::directory_iterator(rig.config()))
        if (e.path().extension() == ".tmp") temporary = e.path();
    ASSERT_TRUE(temporary.has_value());
    // Complete new content with B added. Because writing is finished before the rename, a stop
    // between the two leaves both the old and the new text whole.
    EXPECT_EQ(read_text(*temporary),
              "{\n  \"generic_midi_ports\": [\n    \"A\",\n    \"B\"\n  ],\n  \"bindings\": [\n    {\n"
              "      \"element\": \"e\",\n      \"target\": \"play\",\n      \"mode\": \"toggle\"\n    }\n  "
              "]\n}\n");
}

}  // namespace
}  // namespace velmora::control_map
