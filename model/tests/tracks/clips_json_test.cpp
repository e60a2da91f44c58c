// Document and clipboard forms of clips and their contents: round trips,
// legacy notes, tagged variants, the array form and every refusal text.
#include "model/tracks/clips_json.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Written exactly as the writer produces it, without blanks and with the keys in its order, so
// that it can serve both as input and as expected output.
constexpr std::string_view kSequence =
    R"({"source":{"offset":0,"length":3840,"ppq":960},"notes":[{"id":0,"start":0,"length":480,)"
    R"("pitch":{"semitone":60,"cents":0},"velocity":100,"release":0,"voice":0}],"looping":false})";

// The fixed prefix is 67 characters long, so the content starts at column 68. The columns in the
// refusal texts below depend on this; a change to the id, name or timeline here shifts them.
std::string clip_with(std::string_view content, std::string_view tail = "") {
    return std::string(R"({"id":5,"name":"c","timeline":{"start":10,"duration":20},"content":)") +
           std::string(content) + std::string(tail) + "}";
}

// Adds ten more characters in front, so the data of an event clip starts at column 78 of the whole
// text.
std::string events_content(std::string_view data) { return R"({"Events":)" + std::string(data) + "}"; }

// Folds success and failure into one string, so a table needs a single expected column: either the
// value written back or the refusal text.
template <class T>
std::string outcome(std::string_view text) {
    auto r = json::from_str<T>(text);
    return r ? json::to_string(*r) : r.error().display();
}

// The inputs are already in the writer's own compact form, so reading and writing must give back
// the same bytes. Accepted spellings that get normalised are tested separately below.
TEST(ClipsJson, RoundTripsByteExactly) {
    const std::vector<std::string> texts = {
        clip_with(R"({"Media":{"asset":4,"source":{"offset":5,"duration":100},"stream":{"kind":{"Audio":)"
                  R"({"stream_index":1,"channels":{"Indices":[1,0]}}}}}})"),
        clip_with(R"({"Media":{"asset":4,"source":{"offset":0,"duration":1},"stream":{"kind":{"Audio":)"
                  R"({"stream_index":0,"channels":"All"}}}}})"),
        clip_with(R"({"Media":{"asset":9,"source":{"offset":0,"duration":1},"stream":{"kind":{"Picture":)"
                  R"({"stream_index":2}}}}})"),
        clip_with(events_content(R"({"sequence":)" + std::string(kSequence) + "}")),
        clip_with(R"({"Generated":{"domain":"Control","kind":"Placeholder"}})"),
        clip_with(R"({"Generated":{"domain":"Events","kind":"Placeholder"}})",
                  R"(,"bindings":[{"source":{"Curve":{"points":[{"id":1,"at":0,"value":100}]}},)"
                  R"("target":{"TrackPan":2},"depth":65535}])"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto clip = json::from_str<Clip>(text);
        ASSERT_TRUE(clip) << clip.error().display();
        EXPECT_EQ(json::to_string(*clip), text);
        // The indented form is read back too, and a second writing must match the first, which
        // shows that neither layout nor values drift.
        const std::string pretty = json::to_string_pretty(*clip);
        auto again = json::from_str<Clip>(pretty);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(*again, *clip);
        EXPECT_EQ(json::to_string_pretty(*again), pretty);
    }
}

// Fixes the indentation, the key order and the line breaks of the document form. The clip has no
// bindings, so no such key appears.
TEST(ClipsJson, PrettyLayoutOfAGeneratedClip) {
    Clip c;
    c.id = 2;
    c.name = "gap";
    c.timeline = {Samples{0}, Samples{480}};
    c.content = GeneratedClip{devices::Domain::Picture, GeneratedKind::Placeholder};
    EXPECT_EQ(json::to_string_pretty(c), R"({
  "id": 2,
  "name": "gap",
  "timeline": {
    "start": 0,
    "duration": 480
  },
  "content": {
    "Generated": {
      "domain": "Picture",
      "kind": "Placeholder"
    }
  }
})");
}

// An event clip is read from a sequence, from legacy notes, or from both, in which case the
// sequence wins. Whatever the input form, only a sequence is written back.
TEST(ClipsJson, EventClipForms) {
    const std::string seq(kSequence);
    struct Case {
        const char* what;
        std::string data;
        std::string result;  // the content written back, or the refusal
    };
    // The first legacy note has velocity 0 and is dropped, yet it still uses up id 0. The second
    // starts at 24000 samples, which is tick 960, and lasts one tick, hence the length of 961.
    const std::string migrated =
        R"({"Events":{"sequence":{"source":{"offset":0,"length":961,"ppq":960},"notes":[{"id":1,"start":960,)"
        R"("length":1,"pitch":{"semitone":60,"cents":0},"velocity":46442,"release":0,"voice":0}],"looping":false}}})";
    // An empty legacy list still counts as event material and gives a sequence without notes and
    // with the minimum window length of 1.
    const std::string empty_bar =
        R"({"Events":{"sequence":{"source":{"offset":0,"length":1,"ppq":960},"notes":[],"looping":false}}})";
    const std::string kept = R"({"Events":{"sequence":)" + seq + "}}";
    const std::string legacy = R"([{"start":0,"length":100,"pitch":60,"velocity":0},)"
                               R"({"start":24000,"length":10,"pitch":60,"velocity":90}])";
    // A null field counts as absent, but its key still counts for the duplicate check. Legacy
    // notes are parsed even when a sequence is there to win, so a malformed one refuses the whole
    // clip. A pitch of 256 fails as a u8 while reading, before migration could drop it for being
    // above 127.
    const Case cases[] = {
        {"sequence only", R"({"sequence":)" + seq + "}", kept},
        {"legacy notes only", R"({"notes":)" + legacy + "}", migrated},
        {"empty legacy list", R"({"notes":[]})", empty_bar},
        {"null sequence beside notes", R"({"sequence":null,"notes":[]})", empty_bar},
        {"sequence wins over notes", R"({"notes":)" + legacy + R"(,"sequence":)" + seq + "}", kept},
        {"array form", "[" + seq + ",null]", kept},
        {"empty object", "{}", "an event clip has neither a sequence nor legacy notes at line 1 column 80"},
        {"both null", R"({"sequence":null,"notes":null})",
         "an event clip has neither a sequence nor legacy notes at line 1 column 108"},
        {"empty list", "[]", "an event clip has neither a sequence nor legacy notes at line 1 column 80"},
        {"notes twice", R"({"notes":null,"notes":null})", "duplicate field `notes` at line 1 column 98"},
        {"malformed legacy note beside a sequence", R"({"sequence":)" + seq + R"(,"notes":[{"start":0}]})",
         "missing field `length` at line 1 column 286"},
        {"not a record", "5", "invalid type: integer `5`, expected struct EventClipRepr at line 1 column 78"},
        {"legacy pitch 256", R"({"notes":[{"start":0,"length":1,"pitch":256,"velocity":1}]})",
         "invalid value: integer `256`, expected u8 at line 1 column 120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = json::from_str<Clip>(clip_with(events_content(c.data)));
        if (clip) {
            json::Writer w;
            // Only the content is written, so the expected texts need not repeat the clip record
            // around it.
            json::Codec<ClipContent>::write(w, clip->content);
            EXPECT_EQ(w.take(), c.result);
        } else {
            EXPECT_EQ(clip.error().display(), c.result);
        }
    }
}

// A clip without event material is refused at the closing brace of its
// content object; the text around it decides where that is.
TEST(ClipsJson, EventMaterialRefusalPosition) {
    // The wording is the same in all rows; only the position differs.
    const std::string refusal = "an event clip has neither a sequence nor legacy notes";
    struct Case {
        const char* what;
        std::string text;
        std::string position;
    };
    const Case cases[] = {
        {"content last", clip_with(events_content("{}")), "line 1 column 80"},
        {"content before bindings", clip_with(events_content("{}"), R"(,"bindings":[])"), "line 1 column 80"},
        {"clip as a list: just before the content's brace", R"([5,"c",[10,20],{"Events":{}}])",
         "line 1 column 27"},
        {"clip as a list, bindings after", R"([5,"c",[10,20],{"Events":{}},[]])", "line 1 column 27"},
        {"indented",
         "{\n  \"id\": 5,\n  \"name\": \"c\",\n  \"timeline\": [0, 1],\n  \"content\": {\n    \"Events\": "
         "{}\n  }\n}",
         "line 7 column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome<Clip>(c.text), refusal + " at " + c.position);
    }
}

// An empty list of bindings is left out when writing, and its absence reads back as empty.
TEST(ClipsJson, BindingsWrittenOnlyWhenPresent) {
    const std::string text = clip_with(R"({"Generated":{"domain":"Audio","kind":"Placeholder"}})");
    auto clip = json::from_str<Clip>(text);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->bindings.empty());
    EXPECT_EQ(json::to_string(*clip).find("bindings"), std::string::npos);
    // A default binding is enough to make the key appear; what it contains does not matter.
    clip->bindings.push_back(automation::Binding{});
    const std::string written = json::to_string(*clip);
    EXPECT_GT(written.find("\"bindings\""), written.find("\"content\""));
}

// Covers the tagged values inside a clip: each is an object with one key naming the variant, or a
// bare string for variants without data. Records may also come as lists, but are written back as
// objects.
TEST(ClipsJson, ContentAndStreamVariants) {
    struct Case {
        const char* what;
        std::string content;
        std::string result;  // the content written back, or the refusal
    };
    // The prefix puts the stream kind at column 140 of the clip text. In the row with the unknown
    // kind Video, the brace is at 140 and the key's closing quote at 147, the column reported.
    auto media = [](std::string_view kind) {
        return R"({"Media":{"asset":1,"source":{"offset":0,"duration":1},"stream":{"kind":)" +
               std::string(kind) + "}}}";
    };
    // The same wrapper as the input: whatever spelling a row reads, the writer surrounds the kind
    // with the same text.
    auto media_written = [&](std::string_view kind) { return media(kind); };
    // The channels may be given as "All" or as an object with a null value, and both are written
    // as the bare string. A sample rate is read but not written. In the row with a rate above u32
    // the stream list is also too short, but the rate comes first in the text, so that is the
    // error reported.
    const Case cases[] = {
        {"channels as bare All", media(R"({"Audio":{"stream_index":0,"channels":"All"}})"),
         media_written(R"({"Audio":{"stream_index":0,"channels":"All"}})")},
        {"channels as All object", media(R"({"Audio":{"stream_index":0,"channels":{"All":null}}})"),
         media_written(R"({"Audio":{"stream_index":0,"channels":"All"}})")},
        {"empty index list", media(R"({"Audio":{"stream_index":0,"channels":{"Indices":[]}}})"),
         media_written(R"({"Audio":{"stream_index":0,"channels":{"Indices":[]}}})")},
        {"audio data as a list", media(R"({"Audio":[3,"All"]})"),
         media_written(R"({"Audio":{"stream_index":3,"channels":"All"}})")},
        {"sample rate dropped on writing",
         R"({"Media":{"asset":1,"source":{"offset":7,"duration":9,"sample_rate":44100},"stream":{"kind":{"Picture":)"
         R"({"stream_index":0}}}}})",
         R"({"Media":{"asset":1,"source":{"offset":7,"duration":9},"stream":{"kind":{"Picture":{"stream_index":0}}}}})"},
        {"null sample rate",
         R"({"Media":[1,{"offset":7,"duration":9,"sample_rate":null},{"kind":{"Picture":[0]}}]})",
         R"({"Media":{"asset":1,"source":{"offset":7,"duration":9},"stream":{"kind":{"Picture":{"stream_index":0}}}}})"},
        {"generated as a list", R"({"Generated":["Audio",{"Placeholder":null}]})",
         R"({"Generated":{"domain":"Audio","kind":"Placeholder"}})"},
        {"bare Media", R"("Media")",
         "invalid type: unit variant, expected newtype variant at line 1 column 75"},
        {"Placeholder is no content", R"({"Placeholder":{}})",
         "unknown variant `Placeholder`, expected one of `Media`, `Events`, `Generated` at line 1 column 81"},
        {"content as a number", "3", "expected value at line 1 column 68"},
        {"second key", R"({"Generated":{"domain":"Audio","kind":"Placeholder"},"Media":{}})",
         "expected value at line 1 column 119"},
        {"bare Indices", media(R"({"Audio":{"stream_index":0,"channels":"Indices"}})"),
         "invalid type: unit variant, expected newtype variant at line 1 column 187"},
        {"unknown channels", media(R"({"Audio":{"stream_index":0,"channels":"Some"}})"),
         "unknown variant `Some`, expected `All` or `Indices` at line 1 column 183"},
        {"channel index above u16", media(R"({"Audio":{"stream_index":0,"channels":{"Indices":[65536]}}})"),
         "invalid value: integer `65536`, expected u16 at line 1 column 194"},
        {"bare Audio", media(R"("Audio")"),
         "invalid type: unit variant, expected struct variant at line 1 column 147"},
        {"unknown stream kind", media(R"({"Video":{}})"),
         "unknown variant `Video`, expected `Audio` or `Picture` at line 1 column 147"},
        {"negative stream index", media(R"({"Picture":{"stream_index":-1}})"),
         "invalid value: integer `-1`, expected u64 at line 1 column 168"},
        {"audio data too short", media(R"({"Audio":[0]})"),
         "invalid length 1, expected struct variant StreamKind::Audio with 2 elements at line 1 column 151"},
        {"picture data empty", media(R"({"Picture":[]})"),
         "invalid length 0, expected struct variant StreamKind::Picture with 1 element at line 1 column 152"},
        {"stream selection empty", R"({"Media":{"asset":1,"source":{"offset":0,"duration":1},"stream":[]}})",
         "invalid length 0, expected struct StreamSelection with 1 element at line 1 column 133"},
        {"sample rate above u32",
         R"({"Media":{"asset":1,"source":{"offset":0,"duration":1,"sample_rate":4294967296},"stream":[]}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 145"},
        {"unknown generated kind", R"({"Generated":{"domain":"Audio","kind":"Silence"}})",
         "unknown variant `Silence`, expected `Placeholder` at line 1 column 114"},
        {"media not a record", R"({"Media":true})",
         "invalid type: boolean `true`, expected struct MediaClip at line 1 column 80"},
        {"source segment too short", R"({"Media":[1,[0],{"kind":{"Picture":[0]}}]})",
         "invalid length 1, expected struct SourceSegment with 3 elements at line 1 column 82"},
        {"generated too short", R"({"Generated":["Audio"]})",
         "invalid length 1, expected struct GeneratedClip with 2 elements at line 1 column 89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = json::from_str<Clip>(clip_with(c.content));
        // Refusals and successes share the result column, so a row that unexpectedly parses fails
        // on the text comparison.
        if (clip) {
            json::Writer w;
            json::Codec<ClipContent>::write(w, clip->content);
            EXPECT_EQ(w.take(), c.result);
        } else {
            EXPECT_EQ(clip.error().display(), c.result);
        }
    }
}

// Covers the outer clip record: unknown keys, the list form, missing, repeated and wrongly typed
// fields.
TEST(ClipsJson, ClipRecordRefusalsAndForms) {
    const std::string generated = R"({"Generated":{"domain":"Audio","kind":"Placeholder"}})";
    struct Case {
        const char* what;
        std::string text;
        std::string result;  // the clip written back, or the refusal
    };
    const std::string written = clip_with(generated);
    std::string empty_name = written;
    // The search includes both quotes, so it finds the name and not the start of the "content"
    // key.
    empty_name.replace(empty_name.find(R"("c")"), 3, R"("")");
    // In the list form the bindings at the end may be left out, so four values pass, while two are
    // refused with a message that still names five. When several fields are missing, id is
    // reported before name, at the closing brace. A repeated key is refused even if both lists are
    // empty. The replace at index 6 swaps the id's digit for 1.5, whose last character is at
    // column 9.
    const Case cases[] = {
        {"extra key dropped", clip_with(generated, R"(,"color":[1,2,{"a":null}])"), written},
        {"list of four values", R"([5,"c",[10,20],)" + generated + "]", written},
        {"list of five values", R"([5,"c",{"start":10,"duration":20},)" + generated + ",[]]", written},
        {"list of two values", R"([5,"c"])",
         "invalid length 2, expected struct Clip with 5 elements at line 1 column 7"},
        {"timeline list too short", R"({"timeline":[1]})",
         "invalid length 1, expected struct TimelineSegment with 2 elements at line 1 column 15"},
        {"name and content missing", R"({"id":1,"timeline":{"start":0,"duration":1}})",
         "missing field `name` at line 1 column 44"},
        {"id missing too", R"({"timeline":{"start":0,"duration":1}})",
         "missing field `id` at line 1 column 37"},
        {"id 1.5", clip_with(generated).replace(6, 1, "1.5"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
        {"name twice", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"bindings twice even empty", clip_with(generated, R"(,"bindings":[],"bindings":[])"),
         "duplicate field `bindings` at line 1 column 145"},
        {"empty name", empty_name, empty_name},
        {"not a record", "true", "invalid type: boolean `true`, expected struct Clip at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome<Clip>(c.text), c.result);
    }
}

// Reads from a list and writes an object. The record itself keeps its values as they are; dropping
// and converting notes happens only in the migration.
TEST(ClipsJson, LegacyNoteRecord) {
    EXPECT_EQ(outcome<LegacyNote>(R"([1,2,3,4])"), R"({"start":1,"length":2,"pitch":3,"velocity":4})");
    EXPECT_EQ(outcome<LegacyNote>(R"([1,2,3])"),
              "invalid length 3, expected struct LegacyNote with 4 elements at line 1 column 7");
    // The velocity is read as a u8, so a negative number is refused at its last digit.
    EXPECT_EQ(outcome<LegacyNote>(R"({"start":1,"length":2,"pitch":3,"velocity":-1})"),
              "invalid value: integer `-1`, expected u8 at line 1 column 45");
}

}  // namespace
}  // namespace velmora
