/*
 * Fixes the stored JSON form of the routing records: the exact text written, the variations
 * accepted on reading, and the message for each kind of refusal. Small templates read a text as a
 * given type and return either the value or the error message, and most tests feed them tables of
 * cases. Reading checks the form of a record, while the rules between its fields are left to
 * validate, so several tests read a record successfully and then expect validate to refuse it.
 * Later tests write a session holding many kinds of record, read it back and compare both values
 * and text. The last ones cover cut-off documents, values that cannot be read, and error
 * positions.
 */
#include "model/routing/routing_json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::routing {
namespace {

using R = ChannelRole;

// Returns the message without its position. A text that is accepted gives "(read)", so a wrong
// acceptance shows up as a plain mismatch in the caller's comparison.
template <class T>
std::string error_text(std::string_view text) {
    auto r = json::from_str<T>(text);
    if (r) return "(read)";
    return r.error().message;
}

// For texts that must be readable. A failure is recorded with the text and the error, and a
// default value is returned so that the test goes on; T therefore needs a default constructor.
template <class T>
T read_ok(std::string_view text) {
    auto r = json::from_str<T>(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().display());
    return r ? *r : T{};
}

// Holds pointers and no copies, so the texts must outlive the table. String literals do.
struct ErrorCase {
    const char* json;
    const char* message;
};

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        // The offending JSON is attached to the check, because many cases share this one line.
        const auto text = error_text<T>(c.json);
        EXPECT_EQ(text, c.message) << c.json;
    }
}

// ------------------------------------------------------------- layouts, roles

TEST(RoutingJson, LayoutsAndRoleMaps) {
    // An alias such as "ltrt" is accepted on reading, but the writer uses the one standard
    // spelling.
    EXPECT_EQ(read_ok<ChannelLayout>(R"("5.1")"), ChannelLayout::surround51());
    EXPECT_EQ(read_ok<ChannelLayout>(R"("ltrt")"), ChannelLayout::lt_rt());
    EXPECT_EQ(json::to_string(ChannelLayout::lt_rt()), R"("lt_rt")");
    EXPECT_EQ(json::to_string(ChannelLayout::custom("wide \"x\"")), R"("wide \"x\"")");
    // Without quotes, 5.1 is a JSON number, so it is refused even though the quoted text names a
    // layout.
    expect_errors<ChannelLayout>({
        {"5.1", "invalid type: floating point `5.1`, expected a channel-layout identifier"},
        {"null", "invalid type: null, expected a channel-layout identifier"},
        {"{}", "invalid type: map, expected a channel-layout identifier"},
    });

    using Map = RoleMap<MonoFileReference>;
    // Entries may be stored in any order; they are written back in role order, so left comes
    // before right.
    const auto map = read_ok<Map>(R"({"right": {"asset": 2}, "left": {"asset": 1}})");
    EXPECT_EQ(map, (Map{{R::Left, {1}}, {R::Right, {2}}}));
    EXPECT_EQ(json::to_string(map), R"({"left":{"asset":1},"right":{"asset":2}})");
    // A repeated key in a role map is not an error and the last entry wins. Records with fixed
    // fields behave differently and refuse a repeated field.
    EXPECT_EQ(read_ok<Map>(R"({"left": {"asset": 1}, "left": {"asset": 5}})"), (Map{{R::Left, {5}}}));
    // Role names are case-sensitive. The bare names "ambisonic_acn" and "discrete" are recognised,
    // but they need a number that this form has no room for, so they get a message of their own.
    expect_errors<Map>({
        {R"({"Left": {"asset": 1}})",
         "unknown variant `Left`, expected one of `mono`, `left`, `right`, `center`, `lfe`, `left_surround`, "
         "`right_surround`, `left_rear_surround`, `right_rear_surround`, `left_top_front`, "
         "`right_top_front`, "
         "`left_top_rear`, `right_top_rear`, `lt`, `rt`, `ambisonic_acn`, `discrete`"},
        {R"({"ambisonic_acn": {"asset": 1}})", "invalid type: unit variant, expected newtype variant"},
        {R"({"discrete": {"asset": 1}})", "invalid type: unit variant, expected newtype variant"},
        {R"({"left": {}})", "missing field `asset`"},
        {R"([])", "invalid type: sequence, expected a map"},
    });
}

// Numbered roles are stored by their label and read back, so a document that
// holds an ambisonic or discrete channel map can be saved and reopened.
TEST(RoutingJson, NumberedRoleKeysRoundTrip) {
    using Map = RoleMap<MonoFileReference>;
    // The entries are out of order on purpose: left is listed last but is written first, because
    // the map sorts by role kind and then by number.
    const Map map{{R::ambisonic_acn(0), {1}},
                  {R::ambisonic_acn(15), {2}},
                  {R::discrete(1), {3}},
                  {R::discrete(65535), {4}},
                  {R::Left, {5}}};
    const auto text = json::to_string(map);
    // Fixed roles use their stored names, while numbered ones use labels such as "ACN 0". The
    // numbers 15 and 65535 test the upper ends.
    EXPECT_EQ(text, R"({"left":{"asset":5},"ACN 0":{"asset":1},"ACN 15":{"asset":2},"D1":{"asset":3},)"
                    R"("D65535":{"asset":4}})");
    EXPECT_EQ(read_ok<Map>(text), map);
    // Only the exact written form reads back.
    for (const char* key :
         {"ACN 01", "ACN 256", "ACN +1", "acn 1", "D", "D01", "D65536", "d1", "ACN", "D 1"}) {
        // Doubled braces print as one, so the first key gives {"ACN 01": {"asset": 1}}. Leading
        // zeros, signs, changed case, a missing number and out-of-range numbers are refused, so
        // that each role has a single spelling and two keys cannot mean the same role.
        const auto json = fmt::format(R"({{"{}": {{"asset": 1}}}})", key);
        EXPECT_TRUE(error_text<Map>(json).starts_with("unknown variant")) << key;
    }
}

// -------------------------------------------------------------- clip sources

TEST(RoutingJson, AudioClipSources) {
    // A missing layout is read as stereo and is then written out, so the saved form states it
    // explicitly.
    const auto interleaved = read_ok<AudioSourceRef>(R"({"source_kind": "interleaved", "asset": 7})");
    EXPECT_EQ(interleaved, AudioSourceRef::interleaved(7, ChannelLayout::stereo()));
    EXPECT_EQ(json::to_string(interleaved), R"({"source_kind":"interleaved","asset":7,"layout":"stereo"})");
    // A tagged record may also be an array, with the tag first and the fields in their declared
    // order.
    EXPECT_EQ(read_ok<AudioSourceRef>(R"(["interleaved", 7, "5.1"])"),
              AudioSourceRef::interleaved(7, ChannelLayout::surround51()));
    // The tag need not come first, and unknown fields are passed over.
    EXPECT_EQ(read_ok<AudioSourceRef>(R"({"asset": 7, "source_kind": "interleaved", "note": 1})"),
              interleaved);

    // The channels are given with right before left, and the layout ahead of the tag. The written
    // form below restores the standard order of both.
    const auto group = read_ok<AudioSourceRef>(
        R"({"layout": "5.1", "source_kind": "channel_group", "channels": {"right": {"asset": 2}, "left": {"asset": 1},)"
        R"( "center": {"asset": 3}, "lfe": {"asset": 4}, "left_surround": {"asset": 5}, "right_surround": {"asset": 6}}})");
    EXPECT_TRUE(group.validate().has_value());
    EXPECT_EQ(
        json::to_string(group),
        R"({"source_kind":"channel_group","layout":"5.1","channels":{"left":{"asset":1},"right":{"asset":2},)"
        R"("center":{"asset":3},"lfe":{"asset":4},"left_surround":{"asset":5},"right_surround":{"asset":6}}})");
    // This reads without error, since the form is correct. It is validate that finds a mono layout
    // given a left channel where it needs the mono role.
    const auto mono_left = read_ok<AudioSourceRef>(
        R"({"source_kind": "channel_group", "layout": "mono", "channels": {"left": {"asset": 1}}})");
    EXPECT_EQ(mono_left.validate().error(), RoutingError::ChannelGroupDoesNotMatchLayout);
    // An unknown layout name makes a custom layout, which has the roles left and right, so a group
    // with those two channels fits it.
    const auto custom = read_ok<AudioSourceRef>(
        R"({"source_kind": "channel_group", "layout": "quad-ish", "channels": {"left": {"asset": 1}, "right": {"asset": 2}}})");
    EXPECT_TRUE(custom.validate().has_value());
    // Just the layout has a default here. An empty channel map is readable, but leaving the
    // channels out is an error, as the table below shows.
    EXPECT_EQ(read_ok<AudioSourceRef>(R"({"source_kind": "channel_group", "channels": {}})").layout,
              ChannelLayout::stereo());
    // A role given twice: the later entry replaces the earlier.
    EXPECT_EQ(read_ok<AudioSourceRef>(R"({"source_kind": "channel_group", "channels": {"left": {"asset": 1},)"
                                      R"( "right": {"asset": 2}, "left": {"asset": 3}}})")
                  .channels.at(R::Left),
              MonoFileReference{3});

    // For an array form with an internal tag, the length in the message leaves the tag out:
    // ["interleaved"] is reported as length 0 of 2. A repeated field is refused, whether it is the
    // tag or a plain field.
    expect_errors<AudioSourceRef>({
        {R"({"source_kind": "Interleaved", "asset": 7})",
         "unknown variant `Interleaved`, expected `interleaved` or `channel_group`"},
        {R"({"asset": 7})", "missing field `source_kind`"},
        {R"({"source_kind": "interleaved"})", "missing field `asset`"},
        {R"({"source_kind": "channel_group"})", "missing field `channels`"},
        {R"({"source_kind": "interleaved", "asset": 1, "asset": 2})", "duplicate field `asset`"},
        {R"({"source_kind": "interleaved", "source_kind": "interleaved", "asset": 2})",
         "duplicate field `source_kind`"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum AudioSourceRef"},
        {R"(["interleaved"])",
         "invalid length 0, expected struct variant AudioSourceRef::Interleaved with 2 elements"},
        {R"([])", "missing field `source_kind`"},
        {R"({"source_kind": true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"source_kind": "channel_group", "channels": {"Left": {"asset": 1}}})",
         "unknown variant `Left`, expected one of `mono`, `left`, `right`, `center`, `lfe`, `left_surround`, "
         "`right_surround`, `left_rear_surround`, `right_rear_surround`, `left_top_front`, "
         "`right_top_front`, "
         "`left_top_rear`, `right_top_rear`, `lt`, `rt`, `ambisonic_acn`, `discrete`"},
    });

    // The unknown field "x" is skipped and the source may come before the id. The array form below
    // gives the id first and nests the source as an array of its own.
    const auto clip =
        read_ok<AudioClip>(R"({"source": {"source_kind": "interleaved", "asset": 3}, "id": 4, "x": 0})");
    EXPECT_EQ(clip, (AudioClip{4, AudioSourceRef::interleaved(3, ChannelLayout::stereo())}));
    EXPECT_EQ(read_ok<AudioClip>(R"([4, ["interleaved", 3]])"), clip);
    // A plain record in array form counts what it found, so [4] is length 1 of 2.
    expect_errors<AudioClip>({
        {R"({"source": {"source_kind": "interleaved", "asset": 3}})", "missing field `id`"},
        {R"({"id": 4})", "missing field `source`"},
        {R"({"id": 4, "id": 5})", "duplicate field `id`"},
        {R"([4])", "invalid length 1, expected struct AudioClip with 2 elements"},
    });
}

// ----------------------------------------------------------- sends, outputs

TEST(RoutingJson, SendsAndOutputs) {
    // An integer is accepted for the level, and the writer adds the decimal part, so -6 is saved
    // as -6.0.
    const auto send = read_ok<TrackSend>(R"({"to": 3, "level_db": -6, "tap": "pre", "enabled": true})");
    EXPECT_EQ(send, (TrackSend{3, -6.0f, SendTap::Pre, true}));
    EXPECT_EQ(json::to_string(send), R"({"to":3,"level_db":-6.0,"tap":"pre","enabled":true})");
    // The array takes the fields in the order to, level_db, tap, enabled. A tap point may also be
    // written as an object holding null in place of a plain string.
    EXPECT_EQ(read_ok<TrackSend>(R"([3, -6.5, {"post": null}, false])"),
              (TrackSend{3, -6.5f, SendTap::Post, false}));
    EXPECT_EQ(
        read_ok<TrackSend>(R"({"enabled": true, "tap": "post", "extra": [1], "level_db": 0.1, "to": 1})")
            .level_db,
        0.1f);
    // Missing fields are reported in declared order, not in the order of the text. With nothing
    // but "enabled" present the message names "to", and once that is given it names "level_db"
    // ahead of "tap".
    expect_errors<TrackSend>({
        {R"({"to": 3, "level_db": -6, "tap": "pre"})", "missing field `enabled`"},
        {R"({"enabled": true})", "missing field `to`"},
        {R"({"to": 3, "enabled": true})", "missing field `level_db`"},
        {R"({"to": 3, "level_db": -6, "tap": "Pre", "enabled": true})",
         "unknown variant `Pre`, expected `pre` or `post`"},
        {R"({"to": 3, "to": 4})", "duplicate field `to`"},
        {R"([3, -6, "pre"])", "invalid length 3, expected struct TrackSend with 4 elements"},
        {R"("send")", "invalid type: string \"send\", expected struct TrackSend"},
        {R"({"to": 3, "level_db": null, "tap": "pre", "enabled": true})", "invalid type: null, expected f32"},
    });

    // A level beyond the float range would narrow to an infinity, which a send
    // cannot store (it would be written as null and never read back): refused.
    EXPECT_EQ(read_ok<TrackSend>(R"({"to": 1, "level_db": -3.4e38, "tap": "pre", "enabled": true})").level_db,
              -3.4e38f);
    // The largest finite float is about 3.4028e38, so 3.5e38 is already too large while the
    // -3.4e38 above still fits. The message quotes the number between its fixed parts, so its
    // start and end are compared and the middle is not.
    for (const char* level : {"1e39", "-1e39", "3.5e38"}) {
        const auto text = error_text<TrackSend>(
            fmt::format(R"({{"to": 1, "level_db": {}, "tap": "pre", "enabled": true}})", level));
        EXPECT_TRUE(text.starts_with("invalid value: ") && text.ends_with(", expected a finite f32"))
            << level << ": " << text;
    }

    const auto track = read_ok<TrackOutput>(R"({"id": 9, "to": "track"})");
    EXPECT_EQ(track, TrackOutput::track(9));
    EXPECT_EQ(json::to_string(track), R"({"to":"track","id":9})");
    // An id beside "master" is ignored and is not written back, since the master output has no
    // such field.
    EXPECT_EQ(read_ok<TrackOutput>(R"({"to": "master", "id": 9})"), TrackOutput::master());
    EXPECT_EQ(json::to_string(TrackOutput::master()), R"({"to":"master"})");
    EXPECT_EQ(read_ok<TrackOutput>(R"(["track", 4])"), TrackOutput::track(4));
    // A track's own output reaches the master or another track. "bus" is a valid kind for a graph
    // endpoint but not here.
    expect_errors<TrackOutput>({
        {R"({"to": "bus", "id": 2})", "unknown variant `bus`, expected `master` or `track`"},
        {R"({"to": "track"})", "missing field `id`"},
        {R"({"id": 2})", "missing field `to`"},
        {R"({"to": "track", "id": 2, "id": 3})", "duplicate field `id`"},
        {R"("master")", "invalid type: string \"master\", expected internally tagged enum TrackOutput"},
    });
}

// ---------------------------------------------------------- input endpoints

TEST(RoutingJson, InputEndpoints) {
    using Input = std::optional<InputEndpoint>;
    // A failed read would return an empty optional as well; it is the check inside read_ok that
    // tells the two apart.
    EXPECT_EQ(read_ok<Input>("null"), std::nullopt);
    // Both fields have defaults, so an empty object is the default device with its first channel.
    const auto empty = read_ok<InputEndpoint>("{}");
    EXPECT_EQ(empty, InputEndpoint{});
    EXPECT_EQ(empty.label(), "Default input \u00B7 1");
    EXPECT_EQ(empty.short_label(), "in 1");
    // The channel order is data and is kept, so [1, 0] stays swapped and is labelled "2, 1".
    EXPECT_EQ(read_ok<InputEndpoint>(R"({"channels": [1, 0], "device": {"Default": null}})").channels.label(),
              "2, 1");
    // A short array is accepted here because the missing channels have a default. Arrays of
    // records with required fields are refused when short.
    EXPECT_EQ(read_ok<InputEndpoint>(R"([{"Named": "Box"}])"),
              (InputEndpoint{InputDeviceRef::named("Box"), InputChannels()}));
    // Defaults are written out in full, so the stored endpoint does not depend on what a later
    // default would be.
    EXPECT_EQ(json::to_string(InputEndpoint{}), R"({"device":"Default","channels":[0]})");

    // Quotes, backslashes and characters beyond ASCII in a device name must survive the trip, as
    // the name is matched exactly when the device is looked up.
    for (const char* name : {"Studio \"A\" \\ B", "Ünïcödé — 声", ""}) {
        const InputEndpoint endpoint{InputDeviceRef::named(name), InputChannels::pair(2)};
        const auto text = json::to_string_pretty(Input(endpoint));
        EXPECT_EQ(read_ok<Input>(text), endpoint) << text;
    }
    // Reading applies the same rules as InputChannels::from_list and passes its messages on, so a
    // stored file cannot bring in an empty or repeated list. An index too large for 16 bits is
    // refused, where narrowing would turn 70000 into 4464.
    expect_errors<InputEndpoint>({
        {R"({"channels": []})", "an input takes at least one channel"},
        {R"({"channels": [2, 5, 2]})", "input channel 3 is named twice"},
        {R"({"channels": [70000]})", "invalid value: integer `70000`, expected u16"},
        {R"({"channels": [-1]})", "invalid value: integer `-1`, expected u16"},
        {R"({"device": "Named"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"device": "Other"})", "unknown variant `Other`, expected `Default` or `Named`"},
        {R"({"device": "default"})", "unknown variant `default`, expected `Default` or `Named`"},
        {R"({"device": "Default", "device": "Default"})", "duplicate field `device`"},
        {R"({"channels": [0], "channels": [1]})", "duplicate field `channels`"},
    });
}

// ------------------------------------------------------------- routing graph

TEST(RoutingJson, RoutingGraphRecords) {
    EXPECT_EQ(json::to_string(RoutingGraph{}), R"({"buses":{},"connections":[]})");
    EXPECT_EQ(read_ok<RoutingGraph>(R"({"buses": {}, "connections": []})"), RoutingGraph{});

    // Bus 7 holds a record whose id is 9: the key and the id are not compared on reading, and both
    // are kept. The maximum may be missing or null, with the same meaning.
    const auto graph = read_ok<RoutingGraph>(
        R"({"connections": [], "buses": {"7": {"id": 9, "format": {"mode": "flexible"}},)"
        R"( "10": {"id": 10, "format": {"maximum_channels": null, "mode": "flexible"}},)"
        R"( "2": {"id": 2, "format": {"mode": "fixed"}}}})");
    ASSERT_EQ(graph.buses.size(), 3u);
    EXPECT_EQ(graph.buses.at(7).id, 9u);
    EXPECT_EQ(graph.buses.at(7).format, BusFormat::flexible(std::nullopt));
    EXPECT_EQ(graph.buses.at(10).format, BusFormat::flexible(std::nullopt));
    EXPECT_EQ(graph.buses.at(2).format, BusFormat::fixed(ChannelLayout::stereo()));
    // Buses are written in numeric order 2, 7, 10, where sorting the keys as text would put "10"
    // first. An absent limit is written as null, unlike the missing field it was read from.
    EXPECT_EQ(json::to_string(graph),
              R"({"buses":{"2":{"id":2,"format":{"mode":"fixed","layout":"stereo"}},)"
              R"("7":{"id":9,"format":{"mode":"flexible","maximum_channels":null}},)"
              R"("10":{"id":10,"format":{"mode":"flexible","maximum_channels":null}}},"connections":[]})");

    EXPECT_EQ(json::to_string(Endpoint::project_output()), R"({"kind":"project_output"})");
    // The project output has no id, so null is accepted in that place and any number is refused,
    // as the first case below shows.
    EXPECT_EQ(read_ok<Endpoint>(R"({"kind": "project_output", "id": null})"), Endpoint::project_output());
    EXPECT_EQ(read_ok<Endpoint>(R"({"id": 4, "kind": "bus"})"), Endpoint::bus(4));
    EXPECT_EQ(read_ok<Endpoint>(R"({"kind": "track", "id": 4, "note": "x"})"), Endpoint::track(4));
    EXPECT_EQ(read_ok<Endpoint>(R"(["track", 4])"), Endpoint::track(4));
    EXPECT_EQ(read_ok<Endpoint>(R"(["project_output", null])"), Endpoint::project_output());
    // In array form this record counts its tag, so ["bus"] is length 1, while the clip source
    // above reports 0 for the same shape.
    expect_errors<Endpoint>({
        {R"({"kind": "project_output", "id": 3})", "invalid type: integer `3`, expected unit"},
        {R"({"kind": "bus"})", "missing field `id`"},
        {R"({"id": 3})", "missing field `kind`"},
        {R"({"kind": "output"})",
         "unknown variant `output`, expected one of `track`, `bus`, `project_output`"},
        {R"({"kind": "bus", "kind": "bus", "id": 1})", "duplicate field `kind`"},
        {R"({"kind": "bus", "id": 1, "id": 1})", "duplicate field `id`"},
        {R"({"kind": "bus", "id": "1"})", "invalid type: string \"1\", expected u64"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Endpoint"},
        {R"(["bus"])", "invalid length 1, expected adjacently tagged enum Endpoint"},
        {R"("bus")", "invalid type: string \"bus\", expected adjacently tagged enum Endpoint"},
    });

    // The mode may be given by its position as well as by name, which is why 7 is refused as an
    // index outside 0 and 1 and not as a wrong type.
    expect_errors<BusFormat>({
        {R"({"mode": "dynamic"})", "unknown variant `dynamic`, expected `fixed` or `flexible`"},
        {R"({"layout": "5.1"})", "missing field `mode`"},
        {R"({"mode": 7})", "invalid value: integer `7`, expected variant index 0 <= i < 2"},
        {R"({"mode": "fixed", "layout": 5})",
         "invalid type: integer `5`, expected a channel-layout identifier"},
        {R"({"mode": "flexible", "maximum_channels": -1})", "invalid value: integer `-1`, expected u16"},
    });
    EXPECT_EQ(read_ok<BusFormat>(R"({"layout": "5.1", "mode": "fixed"})"),
              BusFormat::fixed(ChannelLayout::surround51()));
    // Position 1 is the second mode, flexible. Reordering the modes would change the meaning of
    // documents stored this way.
    EXPECT_EQ(read_ok<BusFormat>(R"({"mode": 1, "maximum_channels": 8})"), BusFormat::flexible(8));

    // A downmix must bring its coefficients, while the manual kind ignores them even when their
    // type is wrong, as the check below shows.
    expect_errors<ChannelAdaptation>({
        {R"({"kind": "downmix"})", "missing field `coefficients`"},
        {R"({"kind": "upmix"})",
         "unknown variant `upmix`, expected one of `identity`, `downmix`, `manual`, "
         "`manual_no_automatic_upmix`"},
        {R"({})", "missing field `kind`"},
        {R"(null)", "invalid type: null, expected internally tagged enum ChannelAdaptation"},
    });
    EXPECT_EQ(read_ok<ChannelAdaptation>(R"({"kind": "manual", "coefficients": 5})"),
              ChannelAdaptation::manual());

    // Written in the usual order but with spaces, so the text produced below differs from it in
    // spacing alone.
    const char* connection_json =
        R"({"source": {"kind": "track", "id": 12}, "destination": {"kind": "project_output"},)"
        R"( "matrix": {"source_channels": 2, "destination_channels": 2, "cells": [)"
        R"({"source_channel": 0, "destination_channel": 0, "gain_db": 0.0},)"
        R"( {"source_channel": 1, "destination_channel": 1, "gain_db": 0.0}]}, "adaptation": {"kind": "identity"}})";
    const auto connection = read_ok<Connection>(connection_json);
    EXPECT_EQ(connection.source, Endpoint::track(12));
    EXPECT_EQ(connection.matrix.cells.size(), 2u);
    EXPECT_EQ(
        json::to_string(connection),
        R"({"source":{"kind":"track","id":12},"destination":{"kind":"project_output"},)"
        R"("matrix":{"source_channels":2,"destination_channels":2,"cells":[)"
        R"({"source_channel":0,"destination_channel":0,"gain_db":0.0},)"
        R"({"source_channel":1,"destination_channel":1,"gain_db":0.0}]},"adaptation":{"kind":"identity"}})");
    auto with_comment = std::string(connection_json);
    // Position 1 is just after the opening brace, so the extra field comes first and must be
    // skipped for the record to compare equal.
    with_comment.insert(1, R"("comment": "main", )");
    EXPECT_EQ(read_ok<Connection>(with_comment), connection);
    // The adaptation has no default: a connection has to say how it treats differing channel
    // counts.
    expect_errors<Connection>({
        {R"({"source": {"kind": "project_output"}, "destination": {"kind": "project_output"},)"
         R"( "matrix": {"source_channels": 1, "destination_channels": 1, "cells": []}})",
         "missing field `adaptation`"},
    });

    // A non-finite gain has no stored form: it is written as null, which does
    // not read back (and such a cell never passes validation).
    const MatrixCell bad{0, 0, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(json::to_string(bad), R"({"source_channel":0,"destination_channel":0,"gain_db":null})");
    // The temporary string behind c_str lives until the end of this whole statement, which covers
    // the call. Building the case table in an earlier statement would leave it with a dangling
    // pointer.
    expect_errors<MatrixCell>({{json::to_string(bad).c_str(), "invalid type: null, expected f32"}});

    // The layout falls back to stereo, but a name is required.
    EXPECT_EQ(read_ok<ProjectOutput>(R"({"name": "Room"})"),
              (ProjectOutput{"Room", ChannelLayout::stereo()}));
    expect_errors<ProjectOutput>({{R"({"layout": "5.1"})", "missing field `name`"}});

    // JSON keys are strings, so a bus number is stored in quotes and must still parse as a number.
    expect_errors<RoutingGraph>({
        {R"({"buses": {"x": {"id": 1, "format": {"mode": "fixed"}}}, "connections": []})",
         "invalid value: expected key to be a number in quotes"},
        {R"({"buses": {}})", "missing field `connections`"},
    });
}

// ------------------------------------------------------------- session audio

TEST(RoutingJson, SessionAudioDefaultForm) {
    const SessionAudio audio;
    // The pretty form is compared as exact text: two spaces per level, and empty maps and lists
    // kept on one line.
    EXPECT_EQ(json::to_string_pretty(audio), R"({
  "tracks": {},
  "clips": {},
  "routing": {
    "buses": {},
    "connections": []
  },
  "project_output": {
    "name": "Main Output",
    "layout": "stereo"
  }
})");
    // The project output is the one part that may be left out; it becomes "Main Output" in stereo.
    // The table below shows that the other three are required.
    EXPECT_EQ(
        read_ok<SessionAudio>(R"({"tracks": {}, "clips": {}, "routing": {"buses": {}, "connections": []}})"),
        audio);
    expect_errors<SessionAudio>({
        {R"({"clips": {}, "routing": {"buses": {}, "connections": []}})", "missing field `tracks`"},
        {R"({"tracks": {}, "routing": {"buses": {}, "connections": []}})", "missing field `clips`"},
        {R"({"tracks": {}, "clips": {}})", "missing field `routing`"},
        {R"([])", "invalid length 0, expected struct SessionAudio with 4 elements"},
        {R"(3)", "invalid type: integer `3`, expected struct SessionAudio"},
    });
}

TEST(RoutingJson, TrackDeclarations) {
    // Neither the format nor the track names a layout, so both become stereo, which is what the
    // left and right panner positions need to pass validation.
    const char* no_layout =
        R"({"id": 3, "format": {"mode": "fixed"}, "strip": {"volume_db": 0, "muted": false, "solo": false},)"
        R"( "panner": {"positions": {"left": {"azimuth_degrees": -30, "elevation_degrees": 0, "divergence": 0},)"
        R"( "right": {"azimuth_degrees": 30, "elevation_degrees": 0, "divergence": 0, "lfe_send_db": -12}}}})";
    const auto track = read_ok<AudioTrack>(no_layout);
    EXPECT_EQ(track.layout, ChannelLayout::stereo());
    EXPECT_TRUE(track.validate().has_value());
    // A missing LFE send is read as minus infinity and is left out again on writing. Writing it as
    // a number is impossible, and as null it could not be read back.
    EXPECT_EQ(track.panner.positions.at(R::Left).lfe_send_db, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(json::to_string(track.panner.positions.at(R::Left)),
              R"({"azimuth_degrees":-30.0,"elevation_degrees":0.0,"divergence":0.0})");
    EXPECT_EQ(json::to_string(track.panner.positions.at(R::Right)),
              R"({"azimuth_degrees":30.0,"elevation_degrees":0.0,"divergence":0.0,"lfe_send_db":-12.0})");

    auto fixed51 = std::string(no_layout);
    // The replaced text {"mode": "fixed"} is 17 characters long; the count must change with the
    // text. The format now asks for 5.1 while the track's own layout still defaults to stereo, so
    // reading succeeds and validate refuses the pair.
    fixed51.replace(fixed51.find(R"({"mode": "fixed"})"), 17, R"({"mode": "fixed", "layout": "5.1"})");
    EXPECT_EQ(read_ok<AudioTrack>(fixed51).validate().error(), RoutingError::TrackLayoutNotAllowed);

    EXPECT_EQ(read_ok<TrackFormat>(R"({"mode": "fixed"})"), TrackFormat::fixed(ChannelLayout::stereo()));
    EXPECT_EQ(read_ok<TrackFormat>(R"({"layout": "7.1", "mode": "fixed"})"),
              TrackFormat::fixed(ChannelLayout::surround71()));
    EXPECT_EQ(read_ok<TrackFormat>(R"(["adaptive", 6])"), TrackFormat::adaptive(6));
    // An adaptive track must give its channel limit, whereas a flexible bus may leave its limit
    // out. The two mode names are not interchangeable.
    expect_errors<TrackFormat>({
        {R"({"mode": "adaptive"})", "missing field `maximum_channels`"},
        {R"({"mode": "flexible"})", "unknown variant `flexible`, expected `fixed` or `adaptive`"},
        {R"({"layout": "mono"})", "missing field `mode`"},
        {R"({"mode": "adaptive", "maximum_channels": 70000})",
         "invalid value: integer `70000`, expected u16"},
        {R"("fixed")", "invalid type: string \"fixed\", expected internally tagged enum TrackFormat"},
        {R"(["adaptive"])", "invalid length 0, expected struct variant TrackFormat::Adaptive with 1 element"},
    });
    // The second case has no layout either, but that field has a default, so the first missing
    // field reported is "strip".
    expect_errors<AudioTrack>({
        {R"({"id": 1})", "missing field `format`"},
        {R"({"id": 1, "format": {"mode": "fixed"}, "panner": {"positions": {}}})", "missing field `strip`"},
        {R"([1, {"mode": "fixed"}, "stereo", {"volume_db": 0, "muted": false, "solo": false}])",
         "invalid length 4, expected struct AudioTrack with 5 elements"},
        {R"({"id": 1, "id": 2})", "duplicate field `id`"},
    });
    // Leaving out the LFE send is allowed, but an explicit null is not: the default applies to a
    // missing field and not to an empty value.
    expect_errors<SpatialPosition>({
        {R"({"azimuth_degrees": 0, "elevation_degrees": 0})", "missing field `divergence`"},
        {R"({"azimuth_degrees": 0, "elevation_degrees": 0, "divergence": 0, "lfe_send_db": null})",
         "invalid type: null, expected f32"},
        {R"(true)", "invalid type: boolean `true`, expected struct SpatialPosition"},
    });
    expect_errors<MixStrip>({{R"({"volume_db": 0, "muted": false})", "missing field `solo`"}});
    expect_errors<Panner>({{R"({})", "missing field `positions`"}});
    // Three values are enough for the array form because the fourth, the LFE send, has a default.
    EXPECT_EQ(read_ok<SpatialPosition>("[1, 2, 0.5]"), (SpatialPosition{1, 2, 0.5f}));
}

TEST(RoutingJson, TrackMapsAreOrderedByNumber) {
    auto make = [](AudioTrackId id) {
        return AudioTrack{id, TrackFormat::fixed(ChannelLayout::mono()), ChannelLayout::mono(), MixStrip{},
                          Panner::centred(ChannelLayout::mono())};
    };
    SessionAudio audio;
    audio.tracks.emplace(10, make(10));
    audio.tracks.emplace(2, make(2));
    const auto text = json::to_string(audio);
    // Written as numbers, 2 comes before 10. The tracks were added in the other order, so neither
    // insertion order nor text order would pass.
    EXPECT_LT(text.find(R"("2":)"), text.find(R"("10":)"));

    // The two entries differ in every field that the checks look at, so a merge of the two would
    // be noticed as well as a wrong choice.
    const char* repeated =
        R"({"tracks": {"4": {"id": 4, "format": {"mode": "adaptive", "maximum_channels": 2}, "layout": "mono",)"
        R"( "strip": {"volume_db": 0, "muted": false, "solo": false}, "panner": {"positions": {}}},)"
        R"( "4": {"id": 5, "format": {"mode": "fixed"}, "strip": {"volume_db": -3, "muted": true, "solo": false},)"
        R"( "panner": {"positions": {}}}}, "clips": {}, "routing": {"buses": {}, "connections": []}})";
    const auto read = read_ok<SessionAudio>(repeated);
    ASSERT_EQ(read.tracks.size(), 1u);
    EXPECT_EQ(read.tracks.at(4).id, 5u);  // the later entry; its own id is not compared with the key
    EXPECT_TRUE(read.tracks.at(4).strip.muted);
}

// A session audio record with every kind of record in it, including numbered
// roles, matrices and downmix adaptations.
SessionAudio full_record() {
    SessionAudio audio;
    // Builds a track through the checked factory and files it under its own id. Even ids are muted
    // and track 3 is soloed, so both flags appear with both values.
    auto add_track = [&](AudioTrackId id, TrackFormat format, ChannelLayout layout, float volume) {
        auto made = AudioTrack::create(id, std::move(format), layout, MixStrip{volume, id % 2 == 0, id == 3},
                                       Panner::centred(layout));
        EXPECT_TRUE(made.has_value()) << id;
        audio.tracks.emplace(id, *made);
    };
    add_track(1, TrackFormat::fixed(ChannelLayout::stereo()), ChannelLayout::stereo(), -3.5f);
    add_track(2, TrackFormat::fixed(ChannelLayout::surround51()), ChannelLayout::surround51(), 0.1f);
    // Order 3 ambisonic has 16 channels, exactly the limit that the adaptive format allows.
    add_track(3, TrackFormat::adaptive(16), *ChannelLayout::ambisonic(3), 6.0f);
    add_track(12, TrackFormat::fixed(*ChannelLayout::discrete(3)), *ChannelLayout::discrete(3), -120.25f);
    // The at calls need the roles to exist already. Panner::centred has added one position per
    // role of the layout, and at throws for a missing role where operator[] would quietly add one.
    auto& panned = audio.tracks.at(2).panner.positions;
    panned.at(R::Left) = SpatialPosition{-30.0f, 0.0f, 0.25f, -6.0f};
    // Very small and very large values are used here and in the gains below to make the number
    // writer use exponents.
    panned.at(R::Lfe) = SpatialPosition{0.0f, -90.0f, 1.0f, 1e-7f};
    // Role 4 exists because the layout of track 3 has the roles ACN 0 to ACN 15.
    audio.tracks.at(3).panner.positions.at(R::ambisonic_acn(4)).azimuth_degrees = 179.99f;

    audio.clips.emplace(5, AudioClip{5, AudioSourceRef::interleaved(40, ChannelLayout::custom("wide"))});
    // The group's roles must match the layout: discrete(2) has the roles D1 and D2, so the map
    // holds exactly those.
    audio.clips.emplace(
        6, AudioClip{6, AudioSourceRef::channel_group(*ChannelLayout::discrete(2),
                                                      {{R::discrete(1), {41}}, {R::discrete(2), {42}}})});
    audio.clips.emplace(7, AudioClip{7, AudioSourceRef::channel_group(ChannelLayout::lt_rt(),
                                                                      {{R::Lt, {43}}, {R::Rt, {44}}})});

    // Covers a bus with a limit, one without and one with a fixed layout. The key and the id are
    // the same in each.
    audio.routing.buses.emplace(20, Bus{20, BusFormat::flexible(8)});
    audio.routing.buses.emplace(21, Bus{21, BusFormat::flexible(std::nullopt)});
    audio.routing.buses.emplace(100, Bus{100, BusFormat::fixed(ChannelLayout::surround51())});
    audio.project_output = ProjectOutput{"Room \u00B7 A", ChannelLayout::surround51()};

    // Six source channels fold into two. Each cell is source, destination and gain in decibels,
    // counted from zero, so sources stay below 6 and destinations below 2. Channel 2, the centre,
    // goes to both sides at -3.0103 dB.
    ChannelMatrix fold{
        6, 2, {{0, 0, 0.0f}, {1, 1, 0.0f}, {2, 0, -3.0103f}, {2, 1, -3.0103f}, {4, 0, -1e-6f}}};
    // The same matrix serves as the connection's own and as the downmix coefficients, and the
    // named layouts, 5.1 and two discrete channels, agree with its 6 by 2 size.
    audio.routing.connections.push_back(Connection{
        Endpoint::track(2), Endpoint::bus(20), fold,
        ChannelAdaptation::downmix({ChannelLayout::surround51(), *ChannelLayout::discrete(2), fold})});
    // Track 1 is stereo and bus 100 is 5.1, hence 2 by 6.
    audio.routing.connections.push_back(Connection{Endpoint::track(1), Endpoint::bus(100),
                                                   ChannelMatrix{2, 6, {{0, 0, 0.0f}, {1, 1, -0.5f}}},
                                                   ChannelAdaptation::manual_no_automatic_upmix()});
    audio.routing.connections.push_back(Connection{Endpoint::bus(100), Endpoint::project_output(),
                                                   ChannelMatrix{6, 6, {{5, 5, 12.0f}}},
                                                   ChannelAdaptation::identity()});
    // Track 12 has three discrete channels, so source channel 2 is its last one.
    audio.routing.connections.push_back(Connection{Endpoint::track(12), Endpoint::bus(21),
                                                   ChannelMatrix{3, 1, {{2, 0, 1e20f}}},
                                                   ChannelAdaptation::manual()});
    return audio;
}

TEST(RoutingJson, SessionAudioRoundTripsByteExactly) {
    const auto audio = full_record();
    // Checked before the round trip, so that a failure further down points to the JSON code and
    // not to a bad record. The second validate call is needed only for the message.
    ASSERT_TRUE(audio.validate().has_value()) << audio.validate().error();
    const auto text = json::to_string_pretty(audio);
    const auto back = json::from_str<SessionAudio>(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    // The values are compared first and the text after them, because two records could compare
    // equal and still be written differently.
    EXPECT_EQ(*back, audio);
    EXPECT_TRUE(back->validate().has_value());
    EXPECT_EQ(json::to_string_pretty(*back), text);
    // Numbered roles are stored by label.
    EXPECT_NE(text.find(R"("ACN 15": {)"), std::string::npos);
    EXPECT_NE(text.find(R"("D2": {)"), std::string::npos);
    // The gain must keep its short exponent form and not be spelled out in digits.
    EXPECT_NE(text.find(R"("gain_db": 1e20)"), std::string::npos);
    // The compact form reads back the same.
    EXPECT_EQ(json::from_str<SessionAudio>(json::to_string(audio)), audio);
}

// A stored document in the writer's own form comes back byte for byte.
TEST(RoutingJson, StoredDocumentIsRewrittenUnchanged) {
    // Everything here follows the writer's habits: declared field order, decimals on whole levels,
    // roles in order and limits stated. The LFE sends are present for the center and lfe roles
    // alone. The 0.0 there must be kept, because a missing send means minus infinity and not zero.
    const std::string stored =
        R"({"tracks":{"4":{"id":4,"format":{"mode":"fixed","layout":"5.1"},"layout":"5.1",)"
        R"("strip":{"volume_db":-0.5,"muted":false,"solo":true},"panner":{"positions":{)"
        R"("left":{"azimuth_degrees":-30.0,"elevation_degrees":0.0,"divergence":0.0},)"
        R"("right":{"azimuth_degrees":30.0,"elevation_degrees":0.0,"divergence":0.0},)"
        R"("center":{"azimuth_degrees":0.0,"elevation_degrees":0.0,"divergence":0.0,"lfe_send_db":-10.0},)"
        R"("lfe":{"azimuth_degrees":0.0,"elevation_degrees":0.0,"divergence":1.0,"lfe_send_db":0.0},)"
        R"("left_surround":{"azimuth_degrees":-110.0,"elevation_degrees":0.0,"divergence":0.0},)"
        R"("right_surround":{"azimuth_degrees":110.0,"elevation_degrees":0.0,"divergence":0.0}}}}},)"
        R"("clips":{"9":{"id":9,"source":{"source_kind":"interleaved","asset":31,"layout":"5.1"}}},)"
        R"("routing":{"buses":{"3":{"id":3,"format":{"mode":"flexible","maximum_channels":2}}},"connections":[)"
        R"({"source":{"kind":"track","id":4},"destination":{"kind":"bus","id":3},)"
        R"("matrix":{"source_channels":6,"destination_channels":2,"cells":[)"
        R"({"source_channel":0,"destination_channel":0,"gain_db":0.0},)"
        R"({"source_channel":2,"destination_channel":1,"gain_db":-3.0103}]},)"
        R"("adaptation":{"kind":"downmix","coefficients":{"source_layout":"5.1","destination_layout":"discrete-2",)"
        R"("matrix":{"source_channels":6,"destination_channels":2,"cells":[)"
        R"({"source_channel":2,"destination_channel":0,"gain_db":-3.0103}]}}}},)"
        R"({"source":{"kind":"bus","id":3},"destination":{"kind":"project_output"},)"
        R"("matrix":{"source_channels":2,"destination_channels":2,"cells":[]},"adaptation":{"kind":"identity"}}]},)"
        R"("project_output":{"name":"Main Output","layout":"stereo"}})";
    const auto audio = json::from_str<SessionAudio>(stored);
    ASSERT_TRUE(audio.has_value()) << audio.error().display();
    EXPECT_TRUE(audio->validate().has_value());
    // Any change to field order, number format or default handling shows up here as a difference
    // in the text.
    EXPECT_EQ(json::to_string(*audio), stored);
    EXPECT_EQ(json::from_str<SessionAudio>(json::to_string_pretty(*audio)), *audio);
}

// A track imported at an ambisonic or unnamed multichannel layout gets a
// panner keyed by numbered roles; such a session saves and reopens.
TEST(RoutingJson, ImportedNumberedLayoutsSaveAndReopen) {
    // First-order ambisonic gives the panner the keys ACN 0 to ACN 3, and six discrete channels
    // give D1 to D6. The latter has as many channels as 5.1 but none of its roles.
    for (const auto& layout : {*ChannelLayout::ambisonic(1), *ChannelLayout::discrete(6)}) {
        SessionAudio audio;
        auto track =
            AudioTrack::create(9, TrackFormat::fixed(layout), layout, MixStrip{}, Panner::centred(layout));
        ASSERT_TRUE(track.has_value());
        audio.tracks.emplace(9, *track);
        const auto text = json::to_string_pretty(audio);
        const auto back = json::from_str<SessionAudio>(text);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        EXPECT_EQ(*back, audio) << layout.identifier();
    }
}

// A document cut short reports its syntax error, except where serde meets a
// value error first: a record tagged inside its object is collected whole,
// so only a bad tag ahead of the break comes first.
TEST(RoutingJson, TruncatedDocuments) {
    // In the second case the asset has the wrong type, yet the cut-off end is reported, because
    // the fields are not interpreted until the object is complete. In the third case the bad tag
    // is met before the break and is reported at once.
    expect_errors<AudioSourceRef>({
        {R"({"source_kind": "interleaved", "asset": 7)", "EOF while parsing an object"},
        {R"({"asset": "x", "source_kind": "interleaved")", "EOF while parsing an object"},
        {R"({"source_kind": "bogus", "asset": )",
         "unknown variant `bogus`, expected `interleaved` or `channel_group`"},
        {R"(["interleaved", 7)", "EOF while parsing a list"},
    });
    expect_errors<Endpoint>({{R"({"kind": "bus")", "EOF while parsing an object"}});
    // The two closing braces finish the format and the bus, so the text breaks off inside the map
    // of buses.
    expect_errors<RoutingGraph>(
        {{R"({"buses": {"1": {"id": 1, "format": {"mode": "fixed"}})", "EOF while parsing an object"}});
    expect_errors<RoleMap<MonoFileReference>>({{R"({"left": {"asset": 1})", "EOF while parsing an object"}});
}

// A record tagged inside its object is taken in whole before its fields are
// read: a value that cannot be read refuses it even under a key it does not
// have, where a plain record passes over such a value.
TEST(RoutingJson, TaggedRecordsReadEveryValue) {
    expect_errors<TrackOutput>({
        {R"({"to": "master", "x": 1e400})", "number out of range"},
        {R"({"x": "\uDC00", "to": "master"})", "lone leading surrogate in hex escape"},
        {R"(["track", 4, 1e400])", "number out of range"},
    });
    // A plain record skips the unknown value without converting it, so the same 1e400 does no harm
    // here.
    EXPECT_EQ(read_ok<TrackSend>(R"({"to": 1, "x": 1e400, "level_db": 0, "tap": "pre", "enabled": true})").to,
              1u);
}

TEST(RoutingJson, ErrorsCarryPositions) {
    auto r = json::from_str<TrackSend>("{\n  \"to\": 3,\n  \"tap\": \"pre\"\n}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "missing field `level_db` at line 4 column 1");
    auto t = json::from_str<TrackSend>(R"({"to": 3, "level_db": 1, "tap": "Pre", "enabled": true})");
    ASSERT_FALSE(t.has_value());
    // Column 37 is the closing quote of "Pre": the error is placed at the end of the rejected
    // value, not at its start or at its key.
    EXPECT_EQ(t.error().display(), "unknown variant `Pre`, expected `pre` or `post` at line 1 column 37");
}

}  // namespace
}  // namespace velmora::routing
