/*
 * Checks the legend and the equality of help subjects, the values that pair a kind with a payload
 * such as a track, a clip edge or a library item. A helper turns a bare kind into a complete
 * subject by asking which payload shape the kind needs, and the first test runs it over the whole
 * range of kinds against a table of expected titles. The remaining tests build subjects directly,
 * to cover legends that vary with the payload and to show which differences make two subjects
 * unequal. The tests share no mutable state and can run in any order.
 */
#include "model/help/help_subject.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::help {
namespace {

using Kind = HelpSubject::Kind;

// Gives binding subjects a payload that varies only by track, so two calls with the same track
// describe the same parameter and calls with different tracks do not.
editor::BindingRef volume_of(TrackId track) {
    return editor::BindingRef::for_param(automation::ParamRef::track_volume(track));
}

// A subject of the kind with a payload of its shape.
HelpSubject any_of_kind(Kind kind) {
    // payload_of needs only the kind, so the shape is known before a subject exists. The ids
    // passed below are arbitrary, because the legend test compares words and looks nothing up.
    switch (HelpSubject::payload_of(kind)) {
        case Payload::None: return HelpSubject::of(kind);
        case Payload::Track: return HelpSubject::of_track(kind, 3);
        case Payload::TrackClip: return HelpSubject::of_clip(kind, 3, 7);
        // clip_edge takes no kind, and neither do the scene, device and library row factories
        // below. A second kind sharing one of these shapes would need a branch on kind here, as
        // TrackPosition has, or the helper would return a subject of the wrong kind. The false
        // flag selects the start edge, which is why the table expects "clip start".
        case Payload::ClipEdge: return HelpSubject::clip_edge(3, 7, false);
        case Payload::Binding: return HelpSubject::of_binding(kind, volume_of(3));
        case Payload::TrackPosition:
            // Two kinds share this shape. Anything other than Send becomes a clip slot, so a third
            // kind with a track and a position must be added to this choice.
            return kind == Kind::Send ? HelpSubject::send(3, 0) : HelpSubject::clip_slot(3, 0);
        case Payload::Position: return HelpSubject::scene(0);
        case Payload::TrackDevice: return HelpSubject::of_device(3, 30);
        case Payload::Item: return HelpSubject::library_row(LibraryItem::device(4));
    }
    // Reached only if payload_of returns a value that no case names. Without it, control would run
    // off the end of a function that must return a value.
    return HelpSubject::of(kind);
}

TEST(HelpSubjectLegend, EveryKindHasItsTitle) {
    // The position in this table is the numeric value of the kind, so a kind inserted in the
    // middle of the enumeration needs its title inserted at the same place. Surplus titles do not
    // compile, but missing ones leave empty views at the tail, which show up only when the test
    // runs. Titles may repeat: "automation", "device" and "ledger" each belong to more than one
    // kind, so a title does not identify its kind.
    constexpr std::array<std::string_view, HelpSubject::kKinds> kLegends{"return to start",
                                                                         "play",
                                                                         "loop range",
                                                                         "record",
                                                                         "counter",
                                                                         "output scope",
                                                                         "launch quantum",
                                                                         "add track",
                                                                         "edit / mix / session",
                                                                         "who's here",
                                                                         "share",
                                                                         "light / dark",
                                                                         "help mode",
                                                                         "status bar",
                                                                         "control mappings",
                                                                         "midi learn",
                                                                         "ruler",
                                                                         "grid",
                                                                         "counter format",
                                                                         "scenes",
                                                                         "track header",
                                                                         "folder",
                                                                         "instrument",
                                                                         "arm",
                                                                         "solo",
                                                                         "mute",
                                                                         "clip",
                                                                         "clip start",
                                                                         "lane",
                                                                         "automation lane",
                                                                         "automation",
                                                                         "scale",
                                                                         "track height",
                                                                         "automation",
                                                                         "blade",
                                                                         "range",
                                                                         "channel strip",
                                                                         "inserts",
                                                                         "pan",
                                                                         "level",
                                                                         "automation",
                                                                         "master",
                                                                         "output",
                                                                         "input",
                                                                         "send",
                                                                         "channel format",
                                                                         "spatial panner",
                                                                         "routing matrix",
                                                                         "project output",
                                                                         "automation manager",
                                                                         "binding",
                                                                         "clip slot",
                                                                         "scene",
                                                                         "stop this track",
                                                                         "add scene",
                                                                         "stop all",
                                                                         "agent",
                                                                         "piano roll",
                                                                         "velocity",
                                                                         "roll ruler",
                                                                         "played window",
                                                                         "device chain",
                                                                         "device",
                                                                         "add device",
                                                                         "this panel",
                                                                         "import midi",
                                                                         "adopt tempo",
                                                                         "adopt key",
                                                                         "conform report",
                                                                         "new track",
                                                                         "channel order",
                                                                         "library",
                                                                         "shelves",
                                                                         "search library",
                                                                         "device",
                                                                         "ledger",
                                                                         "filter",
                                                                         "ledger",
                                                                         "delivery set",
                                                                         "pre-flight"};
    for (std::size_t i = 0; i < HelpSubject::kKinds; ++i) {
        // The cast relies on the kinds being numbered from 0 without gaps up to kKinds. For i = 1
        // the helper builds the subject for that kind, and its legend must read "play". A failure
        // prints the index, which tells apart kinds that share a title.
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(any_of_kind(kind).legend().view(), kLegends[i]) << "kind " << i;
    }
}

// For these two kinds the legend depends on the payload as well: the edge flag picks start or end,
// and the type of library item picks the word.
TEST(HelpSubjectLegend, ClipEdgesAndLibraryRowsNameWhatTheyCarry) {
    EXPECT_EQ(HelpSubject::clip_edge(3, 7, false).legend(), "clip start");
    EXPECT_EQ(HelpSubject::clip_edge(3, 7, true).legend(), "clip end");
    // The kind decides, whether or not the item is still there.
    EXPECT_EQ(HelpSubject::library_row(LibraryItem::device(4)).legend(), "device");
    EXPECT_EQ(HelpSubject::library_row(LibraryItem::device(99)).legend(), "device");
    EXPECT_EQ(HelpSubject::library_row(LibraryItem::media(12)).legend(), "file");
    // An id built from empty braces is enough here, since the expected word names the type of item
    // and not a particular plugin.
    EXPECT_EQ(HelpSubject::library_row(LibraryItem::plugin(plugins::PluginId::vst3({}))).legend(), "plugin");
}

// The unequal pairs mostly differ in a single part, so a comparison that forgot that part would
// fail on its own line.
TEST(HelpSubjectEquality, KindAndEveryPayloadPartCount) {
    EXPECT_EQ(HelpSubject::of(Kind::Play), HelpSubject::of(Kind::Play));
    EXPECT_NE(HelpSubject::of(Kind::Play), HelpSubject::of(Kind::Record));
    // The same payload under two kinds, or two payloads under one kind.
    EXPECT_NE(HelpSubject::of_track(Kind::Mute, 3), HelpSubject::of_track(Kind::Solo, 3));
    EXPECT_NE(HelpSubject::of_track(Kind::Mute, 3), HelpSubject::of_track(Kind::Mute, 4));
    EXPECT_NE(HelpSubject::clip_edge(3, 7, false), HelpSubject::clip_edge(3, 7, true));
    EXPECT_EQ(HelpSubject::clip_edge(3, 7, true), HelpSubject::clip_edge(3, 7, true));
    // Both subjects carry track 3 and position 0, so only the kind separates them.
    EXPECT_NE(HelpSubject::send(3, 0), HelpSubject::clip_slot(3, 0));
    EXPECT_NE(HelpSubject::send(3, 0), HelpSubject::send(3, 1));
    EXPECT_NE(HelpSubject::of_binding(Kind::Binding, volume_of(3)),
              HelpSubject::of_binding(Kind::Binding, volume_of(4)));
    // The two bindings are built by separate calls, so equality has to compare what they describe
    // and not which object they are.
    EXPECT_EQ(HelpSubject::of_binding(Kind::CurveScale, volume_of(3)),
              HelpSubject::of_binding(Kind::CurveScale, volume_of(3)));
    EXPECT_NE(HelpSubject::library_row(LibraryItem::device(4)),
              HelpSubject::library_row(LibraryItem::device(5)));
    // The number 4 is the same on both sides. The item type must count too, or a media file and a
    // device with equal ids would be taken for one subject.
    EXPECT_NE(HelpSubject::library_row(LibraryItem::media(4)),
              HelpSubject::library_row(LibraryItem::device(4)));
    // The track is the same on both sides, so the device id alone has to make the difference.
    EXPECT_NE(HelpSubject::of_device(3, 30), HelpSubject::of_device(3, 31));
}

}  // namespace
}  // namespace velmora::help
