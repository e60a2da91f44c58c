// The session document: byte-stable round trips of a session holding every
// record kind, the layout of the text, the version rule, the nine checks in
// order, defaults of missing keys, and what building a session does.
#include "model/session/session_document.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_document_fixture.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using testing::document_media_clip;
using testing::document_track;
using testing::rich_document;

// A failed encode is only an EXPECT, so the test goes on with an empty string and the caller's
// comparison or decode fails on that, rather than reading a value that is not there.
std::string encoded(const SessionDocument& d) {
    auto bytes = encode(d);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// `text` with ` "sample_rate": 48000,` written after every `"offset": N,`.
std::string with_sample_rates(std::string text) {
    // The single space after the colon is the spacing of the pretty-printed text; a compact
    // document would have no match and come back unchanged.
    constexpr std::string_view key = "\"offset\": ";
    constexpr std::string_view rate = " \"sample_rate\": 48000,";
    std::size_t at = text.find(key);
    while (at != std::string::npos) {
        // `end` starts just past the key and then walks over the digits. An offset that is not a
        // plain number leaves `end == digits` and gets no rate.
        std::size_t end = at + key.size();
        const std::size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // The comma has to be there because the rate goes in after it and brings its own:
        // `"offset": 500,` turns into `"offset": 500, "sample_rate": 48000,`. With no comma the
        // result would not be valid JSON.
        if (end > digits && end < text.size() && text[end] == ',') {
            text.insert(end + 1, rate);
            end += 1 + rate.size();
        }
        // The search resumes after the inserted text, so each offset is visited once and the loop
        // ends although the string grows.
        at = text.find(key, end);
    }
    return text;
}

// The encoded document with the member `key` replaced by `json` (or removed
// when `json` is empty), the rest written as encode writes it.
std::string with_member(const SessionDocument& d, std::string_view key, std::string_view json_text) {
    auto value = json::parse(encoded(d));
    EXPECT_TRUE(value.has_value());
    json::Writer w(true);
    w.begin_object();
    bool seen = false;
    for (const auto& m : value->members()) {
        if (m.key == key) {
            seen = true;
            // An empty `json_text` drops the member, though `seen` is already set, so the append
            // after the loop does not run either.
            if (json_text.empty()) continue;
            w.key(m.key);
            // The text goes in raw rather than through a parsed value, which lets a case supply
            // repeated keys, numbers out of range or a particular spelling such as `15.0`.
            w.raw(json_text);
            continue;
        }
        w.key(m.key);
        w.value(m.value);
    }
    // A key the document does not have is appended as the last member, which is how a test adds an
    // unknown key.
    if (!seen && !json_text.empty()) {
        w.key(key);
        w.raw(json_text);
    }
    w.end_object();
    return w.take();
}

// Gives one string for both outcomes, so a table can hold the expected result of accepted and
// refused input in the same column.
std::string refusal(std::string_view bytes) {
    auto d = decode(bytes);
    return d ? std::string("accepted") : d.error().display();
}

// Takes the document through its bytes. Encoding does not validate, so a document that breaks a
// rule still gets written, and it is decode that refuses it.
std::string refusal(const SessionDocument& d) { return refusal(encoded(d)); }

TEST(SessionDocument, RichSessionRoundTripsByteForByte) {
    // The text is taken from a built session and not from the fixture directly, because building
    // can reorder or rescale content; only the text of a built session is expected to come back
    // identical.
    const Session original = Session::from_document(*rich_document().validate());
    const std::string first = encoded(original.document());
    auto decoded = decode(first);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    EXPECT_EQ(decoded->format, kSessionFormat);
    // Compared while `decoded` still holds its value; it is moved into the reopened session just
    // below and must not be read after that.
    EXPECT_EQ(encoded(*decoded), first);

    const Session reopened = Session::from_document(std::move(*decoded));
    // This helper leaves the ledger out, so the ledger needs its own comparison on the next line
    // to complete the check.
    EXPECT_TRUE(testing::same_document_but_ledger(original, reopened));
    EXPECT_EQ(original.ledger, reopened.ledger);
    EXPECT_EQ(encoded(reopened.document()), first);

    // Silence keeps its true peak of minus infinity through null.
    EXPECT_NE(first.find("\"true_peak_dbtp\": null"), std::string::npos);
    // Stops the test here if the count is off, since the next lines index the second delivery.
    ASSERT_EQ(reopened.deliveries.size(), 3u);
    EXPECT_TRUE(std::isinf(reopened.deliveries[1].measured->true_peak_dbtp));
    // `isinf` accepts both signs, so the sign is checked separately: a null read as plus infinity
    // would pass the line above.
    EXPECT_LT(reopened.deliveries[1].measured->true_peak_dbtp, 0.0f);
    // The id is a plain number of more than 20 digits.
    EXPECT_NE(first.find("\"id\": 1267650600228229401496703217721"), std::string::npos);
}

TEST(SessionDocument, WritesTheKeysInOrderPrettyPrinted) {
    const std::string text = encoded(rich_document());
    EXPECT_TRUE(text.starts_with(
        "{\n  \"format\": {\n    \"version\": 15,\n    \"min_reader\": 15\n  },\n  \"id\": "));
    // The text ends at the closing brace without a final newline. The trailing-text case in
    // ReaderRules needs this to work out its column.
    EXPECT_EQ(text.back(), '}');
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    std::vector<std::string> keys;
    // Collects the keys as a list in document order, so a swapped, missing or additional key
    // changes the comparison.
    for (const auto& m : value->members()) keys.push_back(m.key);
    const std::vector<std::string> expected{
        "format",       "id",       "name",      "sample_rate", "bit_depth", "frame_rate", "tempo",
        "meter",        "key",      "tc_start",  "length",      "tracks",    "scenes",     "master_db",
        "ledger",       "next_id",  "name_seq",  "color_seq",   "assets",    "media",      "control_bindings",
        "multichannel", "delivery", "deliveries"};
    EXPECT_EQ(keys, expected);
    // Assets come in key order, so a save is byte-stable.
    EXPECT_LT(text.find("\"1\": {"), text.find("\"2\": {"));
    // This pair tells numeric order from text order: sorted as strings, "17" would come before
    // "2".
    EXPECT_LT(text.find("\"2\": {"), text.find("\"17\": {"));
    EXPECT_NE(
        text.find("\"ledger\": [\n    {\n      \"at\": 0,\n      \"kind\": \"Marker\",\n      \"author\": "
                  "\"you\",\n      \"text\": \"Marker 1\"\n    },"),
        std::string::npos);
}

// A bare integer is the legacy form and is stamped 15/15 once accepted, while the object form
// keeps the `min_reader` it was given. Below format 13, acceptance also depends on the source
// windows naming their sample rate.
TEST(SessionDocument, VersionRule) {
    struct Case {
        bool rated;  // every source window names its rate
        std::string format;
        std::string outcome;  // "accepted" or the display text
        FormatVersion stamp;  // when accepted
    };
    const SessionDocument plain = rich_document();
    const Case cases[]{
        {false, "15", "accepted", {15, 15}},
        {false, "14", "accepted", {15, 15}},
        {false, "13", "accepted", {15, 15}},
        {false,
         "12",
         "clip 10 was written before format 13 and its source window names no sample rate, so the clock it "
         "counts in is unknowable",
         {}},
        {true, "12", "accepted", {15, 15}},
        {true, "1", "accepted", {15, 15}},
        {false,
         R"({"version": 15, "min_reader": 16})",
         "format version 15 (requires reader 16) is unsupported",
         {}},
        {false,
         R"({"version": 16, "min_reader": 15})",
         "format version 16 (requires reader 15) is unsupported",
         {}},
        {false, R"({"version": 15, "min_reader": 3})", "accepted", {15, 3}},
        {false, R"({"min_reader": 3, "extra": [1], "version": 15})", "accepted", {15, 3}},
        {false, R"({"version": 3, "min_reader": 15, "version": 15})", "accepted", {15, 15}},
        {false, "0", "format version 0 (requires reader 0) is unsupported", {}},
        {false, "4294967296", "format version exceeds u32 at line 2 column 22", {}},
        {false,
         R"("15")",
         "invalid type: string \"15\", expected a legacy format integer or a format version object at line 2 "
         "column 16",
         {}},
        {false,
         "-1",
         "invalid type: integer `-1`, expected a legacy format integer or a format version object at line 2 "
         "column 14",
         {}},
        {false,
         "15.0",
         "invalid type: floating point `15.0`, expected a legacy format integer or a format version object "
         "at "
         "line 2 column 16",
         {}},
        {false,
         "null",
         "invalid type: null, expected a legacy format integer or a format version object at line 2 column "
         "16",
         {}},
        {false,
         "[15, 15]",
         "invalid type: sequence, expected a legacy format integer or a format version object at line 2 "
         "column 13",
         {}},
        {false, R"({"version": 15})", "missing field `min_reader` at line 2 column 27", {}},
    };
    for (const auto& c : cases) {
        std::string text = with_member(plain, "format", c.format);
        // Runs on the pretty text that `with_member` returns, whose spacing the search key needs.
        // With the rates in place even format 1 is accepted; without them format 12 is refused.
        if (c.rated) text = with_sample_rates(std::move(text));
        auto d = decode(text);
        const std::string got = d ? std::string("accepted") : d.error().display();
        EXPECT_EQ(got, c.outcome) << c.format;
        if (d) {
            // The stamp is compared only for accepted text, so the refused rows leave it as `{}`.
            EXPECT_EQ(d->format, c.stamp) << c.format;
        }
    }

    // A document taken at 15/3 is written back at 15/15.
    auto lifted = decode(with_member(plain, "format", R"({"version": 15, "min_reader": 3})"));
    ASSERT_TRUE(lifted.has_value());
    // Decoding alone keeps 15/3; it is the trip through a session that raises the stamp to the
    // current format.
    EXPECT_EQ(Session::from_document(std::move(*lifted)).document().format, kSessionFormat);
}

TEST(SessionDocument, MissingKeysTakeDefaultsOrAreRefused) {
    const SessionDocument d = rich_document();
    auto value = json::parse(encoded(d));
    ASSERT_TRUE(value.has_value());
    json::Writer w(true);
    w.begin_object();
    for (const auto& m : value->members()) {
        const std::string_view k = m.key;
        // These seven keys may be absent. All are left out together, so one decode shows each
        // default, and no default depends on another of these keys being present.
        if (k == "tempo" || k == "meter" || k == "key" || k == "control_bindings" || k == "multichannel" ||
            k == "delivery" || k == "deliveries")
            continue;
        w.key(k);
        w.value(m.value);
    }
    w.end_object();
    auto read = decode(w.take());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->tempo, Tempo{});
    EXPECT_EQ(read->meter, (Meter{4, 4}));
    EXPECT_EQ(read->key, (Key{Mode::Major, Tonic{Letter::C, Accidental::Natural}}));
    EXPECT_TRUE(read->control_bindings.empty());
    EXPECT_EQ(read->multichannel, routing::SessionAudio{});
    EXPECT_EQ(read->delivery, delivery::Delivery{});
    EXPECT_TRUE(read->deliveries.empty());

    // Only the start of the message is compared, because the line number that follows depends on
    // how long the fixture's text is.
    EXPECT_TRUE(refusal(with_member(d, "media", "")).starts_with("missing field `media` at line "));
    EXPECT_TRUE(refusal(with_member(d, "assets", "")).starts_with("missing field `assets` at line "));
    EXPECT_TRUE(refusal(with_member(d, "tracks", "")).starts_with("missing field `tracks` at line "));
}

TEST(SessionDocument, ReaderRules) {
    const SessionDocument d = rich_document();
    const auto tempo_of = [&](std::string_view bpm) {
        // The result is dereferenced unchecked, so this helper is only for tempos that decode
        // accepts. Out-of-range values qualify, as they are clamped and not refused.
        return decode(with_member(d, "tempo", bpm))->tempo.value;
    };
    // Tempo is held within 20 to 999: 5000 drops to 999, 5 rises to 20, and 133.25 passes through
    // unrounded.
    EXPECT_EQ(tempo_of("5000"), 999.0);
    EXPECT_EQ(tempo_of("5"), 20.0);
    EXPECT_EQ(tempo_of("133.25"), 133.25);

    // An unknown key is skipped and not written back.
    auto extra = decode(with_member(d, "notes", R"({"anything": [1, {"x": null}]})"));
    ASSERT_TRUE(extra.has_value());
    // Equal bytes show both that the unknown member left no trace and that skipping its nested
    // value did not disturb the others.
    EXPECT_EQ(encoded(*extra), encoded(d));

    // A repeated key and trailing text are refused with the reader's position.
    const std::string text = encoded(d);
    // `substr(1)` cuts the opening brace, which is written again in front of the new member. The
    // document's own `name` then becomes the second one and triggers the refusal.
    const std::string repeated = "{\n  \"name\": \"x\"," + text.substr(1);
    EXPECT_EQ(refusal(repeated).substr(0, 23), "duplicate field `name` ");
    // The last line holds only the closing brace in column 1, so the space is column 2 and `x`
    // column 3. The line number is the count of newlines plus one.
    EXPECT_EQ(refusal(text + " x"), fmt::format("trailing characters at line {} column 3",
                                                std::count(text.begin(), text.end(), '\n') + 1));
    EXPECT_EQ(refusal(text + " \n\t"), "accepted");
    EXPECT_EQ(refusal(with_member(d, "bit_depth", "256")).substr(0, 58),
              "invalid value: integer `256`, expected u8 at line 9 column");

    // A level beyond the 32-bit range would read as infinity and be written as
    // null, which no reader takes: it is refused when read.
    EXPECT_TRUE(refusal(with_member(d, "master_db", "1e39"))
                    .starts_with("invalid value: floating point `1e39`, expected f32 at line "));

    // The list form of the values in key order; trailing defaults may be left off.
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    json::Writer list(false);
    list.begin_array();
    for (const auto& m : value->members()) {
        // Stopping here leaves off the last four values. A list has no keys, so only values at the
        // end can be omitted; a gap earlier would shift each later value onto the wrong field.
        if (m.key == "control_bindings") break;
        list.value(m.value);
    }
    list.end_array();
    auto from_list = decode(list.take());
    ASSERT_TRUE(from_list.has_value()) << from_list.error().display();
    EXPECT_TRUE(from_list->control_bindings.empty());
    // Tracks stand before the cut, so they must arrive whole; this shows that values are matched
    // to fields by position.
    EXPECT_EQ(from_list->tracks, d.tracks);
}

// The nine messages are declared in the order in which the checks run. When a document breaks two
// rules, the earlier message is the one reported.
TEST(SessionDocument, ChecksRunInOrder) {
    using Edit = void (*)(SessionDocument&);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each edit
        // works on the document passed to it.
        Edit edit;
        std::string text;
    };
    const std::string properties = "session properties are invalid";
    const std::string tracks = "session has duplicate track ids";
    const std::string slots = "a track has slots outside the scene list";
    const std::string layout = "a track has overlapping clips, or a clip its lane cannot hold";
    const std::string clips = "session has duplicate clip ids";
    const std::string multichannel = "multichannel routing is invalid";
    const std::string track_binding = "a track holds a binding targeting another track";
    const std::string control = "control bindings must name one element and an existing track";
    const std::string routed = "a track is routed somewhere that is not a bus in this session";
    const Case cases[]{
        {"sample rate 0", [](auto& d) { d.sample_rate = 0; }, properties},
        {"bit depth 0", [](auto& d) { d.bit_depth = 0; }, properties},
        {"length 0 before duplicate tracks",
         [](auto& d) {
             // Breaks two rules at once, a zero length and a repeated track id. The properties
             // message must win, which fixes the order of the first two checks.
             d.length = Samples{0};
             d.tracks.push_back(d.tracks[0]);
         },
         properties},
        {"duplicate track", [](auto& d) { d.tracks[3].id = 1; }, tracks},
        {"slots beyond scenes", [](auto& d) { d.scenes.pop_back(); }, slots},
        {"overlap", [](auto& d) { d.tracks[0].clips[1].timeline.start = Samples{47999}; }, layout},
        {"bus with a slot clip", [](auto& d) { d.tracks[3].slots = {document_media_clip(77, 0, 10)}; },
         layout},
        {"lane slot of another domain", [](auto& d) { d.tracks[1].slots = {document_media_clip(77, 0, 10)}; },
         layout},
        {"picture clip on an audio lane",
         [](auto& d) {
             d.tracks[0].clips.push_back(d.tracks[2].clips[0]);
             d.tracks[0].clips.back().timeline.start = Samples{100000};
             // An overlap would give the same message and a repeated id a later one, so the copy
             // has its own start and id. What remains to be refused is a picture clip on an audio
             // lane.
             d.tracks[0].clips.back().id = 99;
         },
         layout},
        {"clip id across tracks", [](auto& d) { d.tracks[1].clips[0].id = 10; }, clips},
        {"slot and arrangement clip id", [](auto& d) { d.tracks[0].slots[1]->id = 11; }, clips},
        {"flexible bus without room",
         [](auto& d) {
             // Map key and bus id agree, which leaves the flexible format of 0 as the thing to
             // refuse.
             d.multichannel.routing.buses.emplace(1, routing::Bus{1, routing::BusFormat::flexible(0)});
         },
         multichannel},
        {"track binding for another track",
         [](auto& d) { d.tracks[0].bindings[0].target = automation::ParamRef::track_pan(2); }, track_binding},
        {"blank element", [](auto& d) { d.control_bindings[0].element = " \t"; }, control},
        {"repeated element", [](auto& d) { d.control_bindings[1].element = "btn.play"; }, control},
        {"binding on a missing track",
         [](auto& d) { d.control_bindings[2].target.param = automation::ParamRef::track_volume(55); },
         control},
        {"command on a missing track", [](auto& d) { d.control_bindings[1].target.command.track = 55; },
         control},
        {"output to a lane", [](auto& d) { d.tracks[0].output = routing::TrackOutput::track(2); }, routed},
        {"send to a missing track", [](auto& d) { d.tracks[1].sends[0].to = 55; }, routed},
        {"command without a track passes", [](auto& d) { d.control_bindings[0].target.command.track = 55; },
         "accepted"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the edit changes the document and `validate` consumes
        // it.
        SessionDocument d = rich_document();
        c.edit(d);
        auto valid = std::move(d).validate();
        EXPECT_EQ(valid ? std::string("accepted") : valid.error().text, c.text) << c.what;
        // And the same through the bytes.
        SessionDocument again = rich_document();
        c.edit(again);
        // Equality with the bare text also shows that decode adds no line or column to a failed
        // check, as it does for errors in the JSON itself.
        EXPECT_EQ(refusal(again), c.text) << c.what;
    }
}

TEST(SessionDocument, BuildingTheSession) {
    SessionDocument d = rich_document();
    Track& audio = d.tracks[0];
    // Windows that name a rate count in the project rate afterwards.
    std::get<MediaClip>(audio.clips[0].content).source = SourceSegment{44100, 1, 44100};
    // Both windows should end as `{48000, 1}` without a rate. An offset of 44100 at rate 44100 is
    // one second, or 48000 in the project rate. The second value scales from 1 to about 1.09 and
    // becomes 1; here it starts at 0 and is raised to 1.
    std::get<MediaClip>(audio.clips[1].content).source = SourceSegment{44100, 0, 44100};
    // A rate of 0 cannot be scaled by. The expected result is offset 0 and a second value of 1,
    // with the rate removed.
    std::get<MediaClip>(audio.slots[1]->content).source = SourceSegment{500, 7, 0};
    // Two clips starting together keep their order, after a later one.
    Track& events = d.tracks[1];
    Clip late = events.clips[0];
    late.id = 21;
    late.timeline.start = Samples{200000};
    Clip second = events.clips[0];
    second.id = 22;
    second.timeline.start = Samples{100000};
    Clip third = second;
    third.id = 23;
    // A zero duration lets this clip share its start with the second one without counting as an
    // overlap, so the document still validates.
    third.timeline.duration = Samples{0};
    // Stored as 21, 22, 23 with starts 200000, 100000, 100000. Sorting by start must give 22, 23,
    // 21, and the tie between 22 and 23 keeps its stored order only if the sort is stable.
    events.clips = {late, second, third};
    // Set so that the check further down means something: a playing slot does not survive into the
    // built session.
    events.playing_slot = 0;
    // The event track lacks its multichannel declaration; the video track never gets one.
    d.multichannel.tracks.erase(2);
    // Shuffled so that the built session has to sort them by element name.
    d.control_bindings = {d.control_bindings[3], d.control_bindings[0], d.control_bindings[2],
                          d.control_bindings[1]};
    auto valid = std::move(d).validate();
    ASSERT_TRUE(valid.has_value()) << valid.error().text;
    const Session s = Session::from_document(std::move(*valid));

    // The session looks tracks up by id, whereas the document holds them in a list, so id 1 is the
    // track edited above as `d.tracks[0]`.
    const Track& a = s.tracks.at(1);
    EXPECT_EQ(std::get<MediaClip>(a.clips[0].content).source, (SourceSegment{48000, 1, std::nullopt}));
    EXPECT_EQ(std::get<MediaClip>(a.clips[1].content).source, (SourceSegment{48000, 1, std::nullopt}));
    EXPECT_EQ(std::get<MediaClip>(a.slots[1]->content).source, (SourceSegment{0, 1, std::nullopt}));
    const Track& e = s.tracks.at(2);
    ASSERT_EQ(e.clips.size(), 3u);
    EXPECT_EQ(e.clips[0].id, 22u);
    EXPECT_EQ(e.clips[1].id, 23u);
    EXPECT_EQ(e.clips[2].id, 21u);
    EXPECT_FALSE(e.playing_slot.has_value());
    EXPECT_TRUE(s.multichannel.tracks.contains(2));
    EXPECT_FALSE(s.multichannel.tracks.contains(3));
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{1, 2, 3, 4}));
    std::vector<std::string> elements;
    for (const auto& b : s.control_bindings) elements.push_back(b.element);
    EXPECT_EQ(elements, (std::vector<std::string>{"btn.play", "btn.solo", "fader.1", "vpot.1"}));
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_EQ(s.next_id, 99u);

    // The snapshot skips an id of the order that has no track.
    Session gap = s;
    // Placed in second position, so the snapshot has to step over the gap and still go on to the
    // tracks behind it.
    gap.track_order.insert(gap.track_order.begin() + 1, 404);
    EXPECT_EQ(gap.document().tracks.size(), 4u);
}

}  // namespace
}  // namespace velmora
