/*
 * Checks the text form of a clipboard envelope: the exact bytes written, the variants the reader
 * accepts, what it refuses, and its size bound. Small helpers nest JSON text from the clip
 * outwards through item, bundle and envelope, so a test can spoil one layer and keep the rest
 * valid. The later tests carry text on through validate and plan, showing which problems the
 * reader lets pass for those steps to refuse.
 */
#include "model/clipboard/payload_json.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/clipboard/clipboard.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/clipboard/clipboard_fixture.hpp"

namespace velmora::clipboard {
namespace {

using namespace testing;

// Serves both as the expected output and as reader input, so it must keep matching
// generated_clip(0, 0, 10) in one_generated_clip(), down to the order of the keys.
constexpr std::string_view kClip = R"({"id":0,"name":"clip 0","timeline":{"start":0,"duration":10},)"
                                   R"("content":{"Generated":{"domain":"Audio","kind":"Placeholder"}}})";

// An envelope around `payload` (the text of the "payload" value).
std::string envelope_text(std::string_view payload, std::string_view schema = "1") {
    // The doubled braces are how fmt writes a literal brace. The schema is passed as text so that
    // tests can also put in values no 16-bit integer could hold, such as -1 or 1.0.
    return fmt::format(R"({{"producer":"Velmora","schema":{},"payload":{}}})", schema, payload);
}

std::string clips_text(std::string_view items) {
    // The items arrive already joined by commas; an empty string gives an empty array.
    return fmt::format(R"({{"kind":"Clips","data":{{"source_rate":48000,"items":[{}]}}}})", items);
}

std::string item_text(std::string_view media = "null") {
    return fmt::format(R"({{"lane_offset":0,"start_offset":0,"clip":{},"media":{}}})", kClip, media);
}

ClipboardEnvelope one_generated_clip() {
    DetachedClip item;
    item.clip = generated_clip(0, 0, 10);
    // The offsets and the media are left at their defaults, which are written as 0, 0 and null,
    // just as in item_text().
    return ClipboardEnvelope{ClipboardProducer::Velmora, 1, ClipboardPayload{ClipBundle{48000, {item}}}};
}

TEST(PayloadJsonTest, WritesCompactlyWithKeysInOrder) {
    // Comparing strings instead of parsed values pins the key order, the lack of spaces and the
    // explicit null for absent media.
    EXPECT_EQ(envelope_json(one_generated_clip()), envelope_text(clips_text(item_text())));

    const ClipboardEnvelope notes{ClipboardProducer::Velmora, 1,
                                  ClipboardPayload{EventNoteBundle{480, {}, {}}}};
    EXPECT_EQ(
        envelope_json(notes),
        R"({"producer":"Velmora","schema":1,"payload":{"kind":"EventNotes","data":{"source_ppq":480,"notes":[],"lanes":[]}}})");
}

TEST(PayloadJsonTest, RoundTripsEveryKindOfContent) {
    // One clip for each of three contents: media with a source offset of 30, events with notes,
    // and generated. A field lost on the way would show up in the comparison of the envelopes.
    const Session s = lanes()
                          .clip(20, media_clip(1, 96000, 1000, 30))
                          .clip(30, event_clip(2, 50000, 700, {note(1, 0, 240), note(2, 480, 240, 70)}))
                          .clip(40, generated_clip(3, 48000, 500))
                          .build();
    const auto clips = SessionClipboard::envelope(clips_source({{20, 1}, {30, 2}, {40, 3}}), s);
    ASSERT_TRUE(clips.has_value());
    const std::string text = envelope_json(*clips);
    const auto back = read_envelope(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *clips);
    // Writing the value again must give the same bytes, so reading and writing once more changes
    // nothing in the text.
    EXPECT_EQ(envelope_json(*back), text);

    const auto notes = SessionClipboard::envelope(notes_source({NoteId{2}, NoteId{1}}, 30, 2), s);
    ASSERT_TRUE(notes.has_value());
    const auto notes_back = read_envelope(envelope_json(*notes));
    ASSERT_TRUE(notes_back.has_value());
    EXPECT_EQ(*notes_back, *notes);
}

// All these texts must read as the same envelope. Keys may come in any order and unknown ones are
// passed over; a struct may be an array of its values in order; a kind may be given by its index,
// so 0 means Clips; a producer may be an object with a null value; and an item written as an
// object may leave out its media.
TEST(PayloadJsonTest, ReadsEveryFormTheReaderRulesAllow) {
    const ClipboardEnvelope want = one_generated_clip();
    const std::string item = item_text();
    // 200 arrays inside one another. Here they sit under an unknown key and are skipped; the
    // refusal test puts the same text where an item belongs.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string bundle = fmt::format(R"({{"source_rate":48000,"items":[{}]}})", item);
    for (const std::string& text : std::vector<std::string>{
             envelope_text(clips_text(item)),
             envelope_text(fmt::format(R"({{"data":{},"kind":"Clips"}})", bundle)),
             envelope_text(
                 fmt::format(R"({{"extra":[1,{{"x":2}}],"kind":"Clips","more":null,"data":{}}})", bundle)),
             envelope_text(fmt::format(R"(["Clips",{}])", bundle)),
             envelope_text(fmt::format(R"({{"kind":0,"data":{}}})", bundle)),
             envelope_text(
                 clips_text(fmt::format(R"({{"lane_offset":0,"start_offset":0,"clip":{}}})", kClip))),
             envelope_text(clips_text(fmt::format(R"([0,0,{},null])", kClip))),
             fmt::format(R"({{"schema":1,"payload":{},"producer":"Velmora","note":"hi"}})", clips_text(item)),
             fmt::format(R"({{"producer":{{"Velmora":null}},"schema":1,"payload":{}}})", clips_text(item)),
             fmt::format(R"(["Velmora",1,{}])", clips_text(item)),
             fmt::format(" \n\t{} \n", envelope_text(clips_text(item))),
             // A key that is skipped is passed over without a nesting limit.
             fmt::format(R"({{"producer":"Velmora","deep":{},"schema":1,"payload":{}}})", deep,
                         clips_text(item)),
         }) {
        const auto got = read_envelope(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, want) << text;
    }
}

// The reader has one answer for text it cannot take, whether the JSON itself is broken or just has
// the wrong shape. Several cases are near misses of accepted forms: an item array must have its
// media, though an item object need not, and a known key may not appear twice, though unknown keys
// are allowed.
TEST(PayloadJsonTest, RefusesAnythingElseAsMalformed) {
    const std::string item = item_text();
    const std::string payload = clips_text(item);
    const std::string bundle = fmt::format(R"({{"source_rate":48000,"items":[{}]}})", item);
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string name;
        std::string text;
    };
    // The numeric cases sit just past the limits: 65536 is one more than 16 bits hold, and
    // 4294967296 one more than 32 bits hold. Index 2 is refused because there are two kinds,
    // counted from 0. The last case shows that a skipped value must still be well-formed JSON.
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", ""},
             {"plain text", "3 Velmora clips"},
             {"cut short", envelope_text(payload).substr(0, 60)},
             {"trailing text", envelope_text(payload) + "x"},
             {"another producer", fmt::format(R"({{"producer":"Other","schema":1,"payload":{}}})", payload)},
             {"the producer in lower case",
              fmt::format(R"({{"producer":"velmora","schema":1,"payload":{}}})", payload)},
             {"no producer", fmt::format(R"({{"schema":1,"payload":{}}})", payload)},
             {"a schema beyond 16 bits", envelope_text(payload, "65536")},
             {"a negative schema", envelope_text(payload, "-1")},
             {"a fractional schema", envelope_text(payload, "1.0")},
             {"a schema twice",
              fmt::format(R"({{"producer":"Velmora","schema":1,"schema":1,"payload":{}}})", payload)},
             {"no payload", R"({"producer":"Velmora","schema":1})"},
             {"no kind", envelope_text(fmt::format(R"({{"data":{}}})", bundle))},
             {"no data", envelope_text(R"({"kind":"Clips"})")},
             {"kind twice",
              envelope_text(fmt::format(R"({{"kind":"Clips","kind":"Clips","data":{}}})", bundle))},
             {"data twice",
              envelope_text(fmt::format(R"({{"kind":"Clips","data":{},"data":{}}})", bundle, bundle))},
             {"an unknown kind", envelope_text(fmt::format(R"({{"kind":"Notes","data":{}}})", bundle))},
             {"a kind in lower case", envelope_text(fmt::format(R"({{"kind":"clips","data":{}}})", bundle))},
             {"a kind index past the end", envelope_text(fmt::format(R"({{"kind":2,"data":{}}})", bundle))},
             {"clip data under the notes kind",
              envelope_text(fmt::format(R"({{"kind":"EventNotes","data":{}}})", bundle))},
             {"a payload array too short", envelope_text(R"(["Clips"])")},
             {"a payload array too long", envelope_text(fmt::format(R"(["Clips",{},1])", bundle))},
             {"a payload of the wrong type", envelope_text(R"("Clips")")},
             {"an item without its clip",
              envelope_text(clips_text(R"({"lane_offset":0,"start_offset":0,"media":null})"))},
             {"a negative lane offset",
              envelope_text(clips_text(
                  fmt::format(R"({{"lane_offset":-1,"start_offset":0,"clip":{},"media":null}})", kClip)))},
             {"a media array without its media",
              envelope_text(clips_text(fmt::format(R"([0,0,{}])", kClip)))},
             {"media of the wrong shape", envelope_text(clips_text(item_text("3")))},
             {"a rate beyond 32 bits",
              envelope_text(R"({"kind":"Clips","data":{"source_rate":4294967296,"items":[]}})")},
             {"notes without lanes",
              envelope_text(R"({"kind":"EventNotes","data":{"source_ppq":960,"notes":[]}})")},
             {"nesting past the reader's limit", envelope_text(clips_text(deep))},
             {"a broken value under an unknown key",
              fmt::format(R"({{"producer":"Velmora","x":[1,,2],"schema":1,"payload":{}}})", payload)},
         }) {
        const auto got = read_envelope(c.text);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), ClipboardRefusal::Malformed) << c.name;
    }
}

TEST(PayloadJsonTest, ReadsAtMostFourMebibytes) {
    const std::string text = envelope_json(one_generated_clip());
    // Trailing spaces are legal, so padding brings the text to exactly the limit without changing
    // its meaning. One more space then tips it over.
    const std::string padded = text + std::string(MAX_CLIPBOARD_BYTES - text.size(), ' ');
    ASSERT_EQ(padded.size(), 4194304u);
    EXPECT_TRUE(read_envelope(padded).has_value());
    const auto over = read_envelope(padded + " ");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), ClipboardRefusal::TooLarge);
    // Skipped nesting as deep as the bound allows costs no stack.
    const std::string head = R"({"producer":"Velmora","deep":)";
    const std::string tail = fmt::format(R"(,"schema":1,"payload":{}}})", clips_text(item_text()));
    // Each level costs two bytes, one to open and one to close, so half of the remaining room is
    // the greatest depth that fits. The division rounds down, which can leave the text one byte
    // short of the limit but never above it.
    const std::size_t depth = (MAX_CLIPBOARD_BYTES - head.size() - tail.size()) / 2;
    const std::string nested = head + std::string(depth, '[') + std::string(depth, ']') + tail;
    ASSERT_LE(nested.size(), MAX_CLIPBOARD_BYTES);
    // About two million levels: a reader that called itself once per level would run out of stack
    // here.
    EXPECT_TRUE(read_envelope(nested).has_value());
    // Refused by size alone, before any reading.
    const auto junk = read_envelope(std::string(MAX_CLIPBOARD_BYTES + 1, '{'));
    ASSERT_FALSE(junk.has_value());
    EXPECT_EQ(junk.error(), ClipboardRefusal::TooLarge);
}

// Envelopes from text, as the shell hands them on: read, validate, plan.
TEST(PayloadJsonTest, EnvelopesFromTextValidateAndPlan) {
    auto items = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            // JSON allows no comma after the last item, so the separator goes before each item but
            // the first.
            if (i != 0) out += ',';
            out += item_text();
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string text;
        std::optional<ClipboardRefusal> want;
    };
    // An item is 180 characters long, so 10001 of them with their commas take about 1.8 million
    // bytes. That is well below the reader's byte limit, which means the refusal comes from the
    // item count in validate.
    for (const Case& c : std::initializer_list<Case>{
             {"schema 2 with no items", envelope_text(clips_text(""), "2"),
              ClipboardRefusal::UnsupportedSchema},
             {"no items", envelope_text(clips_text("")), ClipboardRefusal::Empty},
             {"no notes",
              envelope_text(R"({"kind":"EventNotes","data":{"source_ppq":960,"notes":[],"lanes":[]}})"),
              ClipboardRefusal::Empty},
             {"10001 items", envelope_text(clips_text(items(10001))), ClipboardRefusal::TooLarge},
             {"10000 items", envelope_text(clips_text(items(10000))), std::nullopt},
         }) {
        const auto read = read_envelope(c.text);
        // Reading must succeed even for schema 2 and for empty lists; the reader only checks the
        // form and leaves those two to validate.
        ASSERT_TRUE(read.has_value()) << c.name;
        const auto got = SessionClipboard::validate(*read);
        if (c.want) {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(), *c.want) << c.name;
        } else {
            EXPECT_TRUE(got.has_value()) << c.name;
        }
    }
}

// Any program can write the clipboard: a pasted media profile must name a
// local file by its absolute path.
TEST(PayloadJsonTest, APastedProfileMustPointAtALocalFile) {
    const Session s = lanes().build();
    // The locator goes into the JSON text unescaped, so it has to be valid inside a JSON string
    // already.
    auto media_item = [](std::string_view locator) {
        return fmt::format(
            R"({{"lane_offset":0,"start_offset":0,"clip":{{"id":0,"name":"x","timeline":{{"start":0,"duration":10}},)"
            R"("content":{{"Media":{{"asset":0,"source":{{"offset":0,"duration":10}},)"
            R"("stream":{{"kind":{{"Audio":{{"stream_index":0,"channels":"All"}}}}}}}}}}}},)"
            R"("media":{{"name":"x","locator":"{}","container":"wav","audio":[],"video":[],"start_timecode":null}}}})",
            locator);
    };
    struct Case {
        std::string locator;
        bool lands;
    };
    // Having a local file behind it is not enough: a file: prefix is refused, and so is a relative
    // path. The last case starts like a good path, but its escape, a backslash followed by u0000,
    // is decoded by JSON into a zero character inside the locator.
    for (const Case& c : std::initializer_list<Case>{
             {"/media/x.wav", true},
             {"http://example.com/x.wav", false},
             {"https://example.com/x.wav", false},
             {"concat:/a.wav|/b.wav", false},
             {"file:/media/x.wav", false},
             {"media/x.wav", false},
             {"../x.wav", false},
             {"/media/x.wav\\u0000.txt", false},
         }) {
        const auto read = read_envelope(envelope_text(clips_text(media_item(c.locator))));
        ASSERT_TRUE(read.has_value()) << c.locator;
        const auto payload = SessionClipboard::validate(*read);
        // The locator is not judged by read or validate; the refusal comes from plan, so a caller
        // that stops after validate has not had the path checked.
        ASSERT_TRUE(payload.has_value()) << c.locator;
        const auto plan = SessionClipboard::plan(*payload, arrangement(10, 0), s);
        if (c.lands) {
            EXPECT_TRUE(plan.has_value()) << c.locator;
        } else {
            ASSERT_FALSE(plan.has_value()) << c.locator;
            EXPECT_EQ(plan.error(), ClipboardRefusal::Malformed) << c.locator;
        }
    }
}

}  // namespace
}  // namespace velmora::clipboard
