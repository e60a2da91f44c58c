// Document forms of tracks, scenes, their enumerations and the name counters:
// byte-exact round trips, defaults, the array form and every refusal text.
#include "model/tracks/tracks_json.hpp"

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// A track using every key: output to a bus, a send, an input, an event clip,
// an empty and a filled launcher slot (a media clip with a binding) and a
// track binding.
constexpr std::string_view kFullTrack =
    R"({"id":3,"name":"Lead \"1\"","color_ix":2,"role":"Lane","input_domain":"Events",)"
    R"("output":{"to":"track","id":9},"sends":[{"to":5,"level_db":-6.5,"tap":"pre","enabled":true}],)"
    R"("input":{"device":"Default","channels":[0,1]},"clips":[{"id":11,"name":"riff",)"
    R"("timeline":{"start":0,"duration":96000},"content":{"Events":{"sequence":{"source":{"offset":0,)"
    R"("length":3840,"ppq":960},"notes":[{"id":0,"start":0,"length":480,"pitch":{"semitone":60,"cents":0},)"
    R"("velocity":100,"release":0,"voice":0}],"looping":false}}}}],"slots":[null,{"id":12,"name":"vox",)"
    R"("timeline":{"start":96000,"duration":100},"content":{"Media":{"asset":4,"source":{"offset":5,)"
    R"("duration":100},"stream":{"kind":{"Audio":{"stream_index":1,"channels":{"Indices":[1,0]}}}}}},)"
    R"("bindings":[{"source":{"Curve":{"points":[{"id":1,"at":0,"value":100}]}},"target":{"TrackVolume":3},)"
    R"("depth":65535}]}],"source":"Arrangement","chain":{"spine":[],"edges":[]},"armed":false,)"
    R"("monitor_mode":"Auto","solo":false,"muted":false,"volume_db":-3.5,"pan":0.1,"automation":"Latch",)"
    R"("bindings":[{"source":{"Curve":{"points":[{"id":1,"at":0,"value":100}]}},"target":{"TrackVolume":3},)"
    R"("depth":65535}]})";

// The fifteen required keys only.
constexpr std::string_view kMinimalTrack =
    R"({"id":1,"name":"t","color_ix":0,"role":"Lane","input_domain":"Events","clips":[],"slots":[],)"
    R"("source":"Arrangement","chain":{"spine":[],"edges":[]},"armed":false,"solo":false,"muted":false,)"
    R"("volume_db":0.0,"pan":0.0,"automation":"Off"})";

// What the writer makes of it: the defaulted keys written, no "bindings".
constexpr std::string_view kMinimalTrackPretty = R"({
  "id": 1,
  "name": "t",
  "color_ix": 0,
  "role": "Lane",
  "input_domain": "Events",
  "output": {
    "to": "master"
  },
  "sends": [],
  "input": null,
  "clips": [],
  "slots": [],
  "source": "Arrangement",
  "chain": {
    "spine": [],
    "edges": []
  },
  "armed": false,
  "monitor_mode": "Auto",
  "solo": false,
  "muted": false,
  "volume_db": 0.0,
  "pan": 0.0,
  "automation": "Off"
})";

// Boils a read down to one string: the error's display text, or the word "accepted" when the text
// was read. A case that should have been refused then fails with a readable difference, and a test
// that cares only about refusal can compare against "accepted" with EXPECT_NE.
template <class T>
std::string refusal(std::string_view text) {
    auto r = json::from_str<T>(text);
    if (r) return "accepted";
    return r.error().display();
}

// The byte comparison works because kFullTrack already has the writer's key order, number spelling
// and lack of spaces. A change to any of these in the writer has to be made in the constant too.
TEST(TracksJson, FullTrackRoundTripsByteExactly) {
    auto track = json::from_str<Track>(kFullTrack);
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(json::to_string(*track), kFullTrack);

    const std::string pretty = json::to_string_pretty(*track);
    // A newline followed by exactly two spaces matches only a key of the track itself. The
    // bindings of the clip in the second slot are indented deeper, so they cannot satisfy this
    // search.
    EXPECT_NE(pretty.find("\n  \"bindings\": [\n"), std::string::npos);
    EXPECT_NE(pretty.back(), '\n');
    auto again = json::from_str<Track>(pretty);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *track);
    // Comparing the text as well as the value shows that writing is stable: reading the pretty
    // form and writing it again changes nothing.
    EXPECT_EQ(json::to_string_pretty(*again), pretty);

    // The fields are checked one by one because a reader and a writer that shared the same mistake
    // would still pass the round trip.
    EXPECT_EQ(track->output, routing::TrackOutput::track(9));
    ASSERT_EQ(track->slots.size(), 2u);
    // A null in "slots" keeps its place as an empty slot and is not dropped, so the filled one
    // stays at index 1.
    EXPECT_FALSE(track->slots[0].has_value());
    EXPECT_EQ(track->slots[1]->bindings.size(), 1u);
    EXPECT_EQ(track->automation, AutomationMode::Latch);
    // The value is held as a float, yet the compact text above must say 0.1 and not the longer
    // digits that a float widened to double would give.
    EXPECT_EQ(track->pan, 0.1f);
    // Runtime launcher state is never stored and starts absent.
    EXPECT_EQ(track->playing_slot, std::nullopt);
    EXPECT_EQ(track->pending_launch, std::nullopt);
}

// Five keys may be left out: output, sends, input, monitor_mode and bindings. The checks name the
// value each one takes, then the written text shows that the first four are spelled out while
// empty bindings stay absent.
TEST(TracksJson, DefaultedKeysAndOmittedBindings) {
    auto track = json::from_str<Track>(kMinimalTrack);
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(track->output, routing::TrackOutput::master());
    EXPECT_TRUE(track->sends.empty());
    EXPECT_EQ(track->input, std::nullopt);
    EXPECT_EQ(track->monitor_mode, MonitorMode::Auto);
    EXPECT_TRUE(track->bindings.empty());
    EXPECT_EQ(json::to_string_pretty(*track), kMinimalTrackPretty);
    // The completed text is a fixed point: with the defaults now explicit, reading and writing it
    // gives the same bytes.
    auto back = json::from_str<Track>(kMinimalTrackPretty);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::to_string_pretty(*back), kMinimalTrackPretty);
}

// The keys come almost in reverse, with "color" as an unknown key whose nested value has to be
// skipped whole. Role, source and automation use the object form, a variant name mapped to null.
TEST(TracksJson, KeysInAnyOrderUnknownKeysAndEnumObjectForms) {
    auto track = json::from_str<Track>(
        R"({"automation":{"Write":null},"pan":-1.0,"volume_db":6.0,"muted":true,"solo":true,"armed":true,)"
        R"("chain":{"spine":[],"edges":[]},"source":{"Session":null},"slots":[null],"clips":[],)"
        R"("monitor_mode":"In","color":[1,{"x":null}],"input_domain":"Audio","role":{"Bus":null},)"
        R"("color_ix":7,"name":"","id":18446744073709551615})");
    ASSERT_TRUE(track) << track.error().display();
    // This is the largest 64-bit unsigned value, 2^64 - 1. It would not survive a detour through a
    // double, so the id must be parsed as an integer.
    EXPECT_EQ(track->id, 18446744073709551615u);
    EXPECT_EQ(track->role, TrackRole::Bus);
    EXPECT_EQ(track->source, track::PlaybackSource::Session);
    EXPECT_EQ(track->automation, AutomationMode::Write);
    EXPECT_EQ(track->monitor_mode, MonitorMode::In);
    // The closing quote in the search text matters: "color_ix" is still written and contains
    // "color", but not "color" followed by a quote. The unknown key is therefore shown to be
    // dropped on writing.
    EXPECT_EQ(json::to_string(*track).find("color\""), std::string::npos);
}

TEST(TracksJson, ArrayForm) {
    // A track may also be an array whose values stand in the order the writer uses for keys. The
    // position in this list is what the lengths below refer to, so a new key in the middle shifts
    // them.
    const std::vector<std::string> values = {"1",
                                             R"("t")",
                                             "0",
                                             R"("Lane")",
                                             R"("Events")",
                                             R"({"to":"master"})",
                                             "[]",
                                             "null",
                                             "[]",
                                             "[]",
                                             R"("Arrangement")",
                                             R"({"spine":[],"edges":[]})",
                                             "false",
                                             R"("Auto")",
                                             "false",
                                             "false",
                                             "0.0",
                                             "0.0",
                                             R"("Off")",
                                             "[]"};
    // Joins the first n values with commas: 0 gives "[]" and 1 gives "[1]". There is no bounds
    // check, so n must not exceed the 20 values.
    auto array_of = [&](std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + values[i];
        return s + "]";
    };
    struct Case {
        std::size_t elements;
        // The index of the first value that is missing and has no default, which can be larger
        // than the number of elements given.
        std::optional<std::size_t> reported;  // absent: accepted
    };
    // With 5 elements, indexes 5 to 7 (output, sends, input) fall back to defaults, and the first
    // value that cannot is clips at index 8, so 8 is reported. With 13, monitor_mode is defaulted
    // and solo at index 14 is reported. With 19 only bindings is absent, which is allowed.
    const Case cases[] = {{0, 0},
                          {1, 1},
                          {4, 4},
                          {5, 8},
                          {6, 8},
                          {7, 8},
                          {8, 8},
                          {12, 12},
                          {13, 14},
                          {14, 14},
                          {18, 18},
                          {19, {}},
                          {20, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        const std::string text = array_of(c.elements);
        if (!c.reported) {
            auto track = json::from_str<Track>(text);
            ASSERT_TRUE(track) << track.error().display();
            // Holds for both accepted lengths: 19 elements leave bindings to the default, 20 give
            // an explicit empty list.
            EXPECT_TRUE(track->bindings.empty());
            continue;
        }
        // A short array is noticed at its closing bracket, so the column equals the length of the
        // text: "[1]" is refused at column 3.
        EXPECT_EQ(refusal<Track>(text), "invalid length " + std::to_string(*c.reported) +
                                            ", expected struct Track with 20 elements at line 1 column " +
                                            std::to_string(text.size()));
    }
    // Puts a twenty-first element in front of the closing bracket. Only the refusal is checked
    // here, not its wording.
    std::string extra = array_of(20);
    extra.insert(extra.size() - 1, ",1");
    EXPECT_NE(refusal<Track>(extra), "accepted");
}

// Each refusal is compared in full, position included. Most texts are edits of kMinimalTrack, so
// changing that constant moves the expected columns.
TEST(TracksJson, TrackRefusals) {
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;
    };
    // Replaces the first occurrence. The searched part has to occur in kMinimalTrack: otherwise
    // find returns npos and replace throws std::out_of_range.
    auto with = [](std::string_view replace, std::string_view by) {
        std::string s(kMinimalTrack);
        s.replace(s.find(replace), replace.size(), by);
        return s;
    };
    // Removes the parts one after another from the already shortened text. Parts include their
    // trailing comma, so what is left is still valid JSON and the refusal is about the missing
    // key, not the syntax.
    auto without = [](std::initializer_list<std::string_view> parts) {
        std::string s(kMinimalTrack);
        for (std::string_view part : parts) s.erase(s.find(part), part.size());
        return s;
    };
    // Columns count from 1. A duplicate is refused at the closing quote of the second key, before
    // its value is read: column 12 in the first case. A missing key is only known at the closing
    // brace, and the one named is the first in key order, whatever order the text uses. The level
    // 1e39 is a valid double but exceeds the float range, so it is refused and not turned into
    // infinity.
    const Case cases[] = {
        {"duplicate id", R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {"duplicate defaulted key", R"({"sends":[],"sends":[]})",
         "duplicate field `sends` at line 1 column 19"},
        {"missing first required key in table order", R"({"name":"x","color_ix":1})",
         "missing field `id` at line 1 column 25"},
        {"role and chain missing: the earlier in key order",
         without({R"("role":"Lane",)", R"("chain":{"spine":[],"edges":[]},)"}),
         "missing field `role` at line 1 column 187"},
        {"solo twice with equal values", with(R"("solo":false)", R"("solo":false,"solo":false)"),
         "duplicate field `solo` at line 1 column 180"},
        {"missing later key", with(R"("automation":"Off")", R"("x":1)"),
         "missing field `automation` at line 1 column 220"},
        {"unknown role", with(R"("role":"Lane")", R"("role":"Folder")"),
         "unknown variant `Folder`, expected one of `Lane`, `Bus`, `Master` at line 1 column 47"},
        {"role in lower case", with(R"("role":"Lane")", R"("role":"bus")"),
         "unknown variant `bus`, expected one of `Lane`, `Bus`, `Master` at line 1 column 44"},
        {"unknown source", with(R"("source":"Arrangement")", R"("source":"Clip")"),
         "unknown variant `Clip`, expected `Arrangement` or `Session` at line 1 column 107"},
        {"unknown automation in object form", with(R"("automation":"Off")", R"("automation":{"Auto":null})"),
         "unknown variant `Auto`, expected one of `Off`, `Read`, `Touch`, `Latch`, `Write` at line 1 column "
         "234"},
        {"unknown domain", with(R"("input_domain":"Events")", R"("input_domain":"Midi")"),
         "unknown variant `Midi`, expected one of `Events`, `Audio`, `Control`, `Picture` at line 1 column "
         "67"},
        {"enum object with data", with(R"("role":"Lane")", R"("role":{"Lane":1})"),
         "invalid type: integer `1`, expected unit at line 1 column 48"},
        {"not a record", R"("track")",
         R"(invalid type: string "track", expected struct Track at line 1 column 7)"},
        {"negative id", with(R"("id":1)", R"("id":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {"fractional colour", with(R"("color_ix":0)", R"("color_ix":1.5)"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
        {"level as text", with(R"("volume_db":0.0)", R"("volume_db":"0")"),
         R"(invalid type: string "0", expected f32 at line 1 column 203)"},
        {"level beyond f32", with(R"("volume_db":0.0)", R"("volume_db":1e39)"),
         "invalid value: floating point `1e39`, expected f32 at line 1 "
         "column 204"},
        {"bad clip inside", with(R"("clips":[])", R"("clips":[{"id":1}])"),
         "missing field `name` at line 1 column 87"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal<Track>(c.text), c.refusal);
    }
}

// Scenes follow the track rules for order, unknown keys and arrays, with "key" as the only value
// that may be left out.
TEST(ScenesJson, RoundTripAndRefusals) {
    constexpr std::string_view pretty = R"({
  "name": "Verse",
  "start": 48000,
  "key": "Bb minor"
})";
    auto scene = json::from_str<Scene>(pretty);
    ASSERT_TRUE(scene) << scene.error().display();
    // The musical key comes back in the spelling it was read in, so "Bb minor" is not replaced by
    // an equivalent name.
    EXPECT_EQ(json::to_string_pretty(*scene), pretty);

    struct Case {
        const char* what;
        std::string text;
        std::string result;  // written back compactly, or the refusal
    };
    // An absent key is written as null, unlike a track's empty bindings, which are omitted. In
    // array form two elements suffice because only the last has a default. Giving "key" twice is
    // refused even when both are null, so a null counts as a value that was given. The unspellable
    // key is reported at the closing brace, column 38, one past the end of its string.
    const Case cases[] = {
        {"no key of its own", R"({"name":"","start":0,"key":null})", R"({"name":"","start":0,"key":null})"},
        {"key missing", R"({"start":5,"name":"A","extra":{}})", R"({"name":"A","start":5,"key":null})"},
        {"array form with key", R"(["A",5,"C major"])", R"({"name":"A","start":5,"key":"C major"})"},
        {"array form without key", R"(["A",5])", R"({"name":"A","start":5,"key":null})"},
        {"array of one", R"(["A"])",
         "invalid length 1, expected struct Scene with 3 elements at line 1 column 5"},
        {"empty array", "[]", "invalid length 0, expected struct Scene with 3 elements at line 1 column 2"},
        {"missing start", R"({"name":"A"})", "missing field `start` at line 1 column 12"},
        {"key twice", R"({"key":null,"key":null})", "duplicate field `key` at line 1 column 17"},
        {"unspellable key", R"({"name":"A","start":0,"key":"H major"})",
         R"("H major" is not a key this build can spell at line 1 column 38)"},
        {"not a record", "7", "invalid type: integer `7`, expected struct Scene at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = json::from_str<Scene>(c.text);
        // Success and refusal share one comparison, so a case that goes the wrong way shows the
        // document or the error it actually got.
        EXPECT_EQ(s ? json::to_string(*s) : s.error().display(), c.result);
    }
}

TEST(TemplateCountersJson, ReadWriteAndRefusals) {
    // Unlike the fields of a track or scene, a repeated name in this map is not an error; the
    // later count of 4 replaces 3.
    auto map = json::from_str<TemplateCounters>(R"({"Midi":3,"Audio":1,"Midi":4})");
    ASSERT_TRUE(map) << map.error().display();
    EXPECT_EQ(map->at(TrackTemplate::Midi), 4u) << "a repeated template keeps its last count";
    // Midi was read first, yet Audio is written first: the map does not keep the order of the
    // document.
    EXPECT_EQ(json::to_string(*map), R"({"Audio":1,"Midi":4})");
    EXPECT_EQ(json::to_string_pretty(TemplateCounters{}), "{}");

    struct Case {
        const char* what;
        std::string text;
        std::string refusal;
    };
    // Names are refused at the closing quote of the key, before the count is read. A sequence in
    // place of the map is refused before its opening bracket is counted, hence column 0.
    const Case cases[] = {
        {"unknown template", R"({"Audio":1,"Bass":2})",
         "unknown variant `Bass`, expected one of `Audio`, `Instrument`, `Midi`, `Aux`, `Video`, `Master` at "
         "line 1 "
         "column 17"},
        {"negative count", R"({"Aux":-2})", "invalid value: integer `-2`, expected u64 at line 1 column 9"},
        {"not a map", "[]", "invalid type: sequence, expected a map at line 1 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal<TemplateCounters>(c.text), c.refusal);
    }
}

TEST(TracksJson, EnumerationForms) {
    EXPECT_EQ(json::to_string(AutomationMode::Touch), R"("Touch")");
    EXPECT_EQ(json::to_string(TrackTemplate::Instrument), R"("Instrument")");
    EXPECT_EQ(json::from_str<MonitorMode>(R"({"Off":null})"), MonitorMode::Off);
    // An empty object names no variant, so it is refused at the closing brace, where the name
    // should begin.
    EXPECT_EQ(refusal<MonitorMode>("{}"), "expected value at line 1 column 2");
    EXPECT_NE(refusal<MonitorMode>(R"({"In":null,"Off":null})"), "accepted");
    // Variant names are case sensitive. The column is the closing quote: seven letters and two
    // quotes make 9.
    EXPECT_EQ(refusal<track::PlaybackSource>(R"("session")"),
              "unknown variant `session`, expected `Arrangement` or `Session` at line 1 column 9");
}

TEST(TracksJson, ExtraKeysAndIntegerLevels) {
    auto plain = json::from_str<Track>(kMinimalTrack);
    ASSERT_TRUE(plain) << plain.error().display();

    std::string text(kMinimalTrack);
    // Inserts before the closing brace, so the unknown key comes last and its nested object has to
    // be skipped to reach the end of the track.
    text.insert(text.size() - 1, R"(,"colour":{"r":[1,2]})");
    auto with_colour = json::from_str<Track>(text);
    ASSERT_TRUE(with_colour) << with_colour.error().display();
    EXPECT_EQ(*with_colour, *plain) << "an unknown key reads as if it were absent";

    text = std::string(kMinimalTrack);
    // 15 is the length of the text being replaced, "volume_db":0.0 with its quotes. The two must
    // be changed together.
    text.replace(text.find(R"("volume_db":0.0)"), 15, R"("volume_db":0)");
    auto integer = json::from_str<Track>(text);
    ASSERT_TRUE(integer) << integer.error().display();
    EXPECT_EQ(integer->volume_db, 0.0f);
    // The integer spelling is not remembered: a level read from 0 is written as 0.0, like any
    // other whole level.
    EXPECT_EQ(json::to_string_pretty(*integer), kMinimalTrackPretty);
}

// Levels that are not finite would be written as null, which no reader takes:
// they are written as the nearest finite value so the document reads again.
TEST(TracksJson, NonFiniteLevelsAreWrittenReadably) {
    struct Case {
        float level;
        float read_back;
    };
    // NaN has no nearest number and becomes 0. The lower bound is lowest(), since min() is the
    // smallest positive normal float. The finite case shows that ordinary levels pass unchanged.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::lowest()},
        {-60.0f, -60.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // A default track is enough, because the writer spells out the required keys and the
        // result can be read again.
        Track t;
        t.volume_db = c.level;
        t.pan = c.level;
        const std::string text = json::to_string(t);
        auto back = json::from_str<Track>(text);
        ASSERT_TRUE(back) << back.error().display() << " in " << text;
        // The comparison is exact, so the digits written for the largest float must restore that
        // very value. Rounding them up past the float range would make the reader refuse the text.
        EXPECT_EQ(back->volume_db, c.read_back);
        EXPECT_EQ(back->pan, c.read_back);
    }
}

// A send's level that is not finite is saved as the nearest finite level, NaN as
// the quietest one (never louder than asked): the saved track opens again.
TEST(TracksJson, NonFiniteSendLevelsAreSavedReadably) {
    struct Case {
        float level;
        float read_back;
    };
    // NaN of either sign must end at the lowest level, so the result may not depend on the sign
    // bit. This differs from a track's own volume and pan, where NaN is read back as 0.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::lowest()},
        {-std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::lowest()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::lowest()},
        {-6.0f, -6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Track t;
        routing::TrackSend send;
        send.to = 7;
        send.level_db = c.level;
        t.sends.push_back(send);
        const std::string text = json::to_string_pretty(t);
        // The space after the colon belongs to the pretty form, which is why the track is written
        // with to_string_pretty here. The compact form has no such space and this search would
        // never match it.
        EXPECT_EQ(text.find(R"("level_db": null)"), std::string::npos) << text;
        auto back = json::from_str<Track>(text);
        ASSERT_TRUE(back) << back.error().display() << " in " << text;
        // Stops the test before the element is accessed if the send was lost on the way.
        ASSERT_EQ(back->sends.size(), 1u);
        EXPECT_EQ(back->sends[0].level_db, c.read_back);
        EXPECT_EQ(back->sends[0].to, 7u);
    }
}

TEST(TemplateCountersJson, EmptyMapAndNamesOfOtherEnumerations) {
    auto empty = json::from_str<TemplateCounters>("{}");
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->empty());
    // "Bus" is a track role, not a template.
    EXPECT_EQ(refusal<TemplateCounters>(R"({"Bus":1})"),
              "unknown variant `Bus`, expected one of `Audio`, `Instrument`, `Midi`, `Aux`, `Video`, "
              "`Master` at line 1 "
              "column 6");
    // A fraction is an invalid type, while a negative integer is an invalid value; both are
    // refused at the last digit of the number.
    EXPECT_EQ(refusal<TemplateCounters>(R"({"Aux":1.5})"),
              "invalid type: floating point `1.5`, expected u64 at line 1 column 10");
}

TEST(TracksJson, EnumerationObjectFormTakesOneNullEntry) {
    struct Case {
        const char* what;
        std::string text;
        std::string result;  // the value written back, or the refusal
    };
    // Whichever form is read, the bare name is written back. Spaces inside the object are allowed,
    // but the object must close after its one entry: a second one is refused at column 11, the end
    // of the first null. A number is neither form, so it gets the general "expected value".
    const Case cases[] = {
        {"bare name", R"("Touch")", R"("Touch")"},
        {"object form", R"({"Latch":null})", R"("Latch")"},
        {"object form with space", R"({ "Read" : null })", R"("Read")"},
        {"second entry", R"({"Off":null,"Read":null})", "expected value at line 1 column 11"},
        {"entry with data", R"({"Off":[]})", "invalid type: sequence, expected unit at line 1 column 7"},
        {"empty object", "{}", "expected value at line 1 column 2"},
        {"wrong case", R"("write")",
         "unknown variant `write`, expected one of `Off`, `Read`, `Touch`, `Latch`, `Write` at line 1 column "
         "7"},
        {"a number", "3", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mode = json::from_str<AutomationMode>(c.text);
        EXPECT_EQ(mode ? json::to_string(*mode) : mode.error().display(), c.result);
    }
}

}  // namespace
}  // namespace velmora
