// The records the session document embeds: assets, imported media profiles,
// control-surface bindings and the delivery set with its records. Written
// forms, alternative read forms and the reader's refusals.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/control/control_json.hpp"
#include "model/delivery/delivery_json.hpp"
#include "model/import/media_profile_json.hpp"
#include "model/playback/asset_json.hpp"
#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// The compact form of what was read, or the reader's error.
template <class T>
std::string outcome(std::string_view text) {
    // Reads and writes in one go, so a single string comparison covers both directions. An
    // alternative spelling passes only if it comes out in the standard written form.
    auto r = json::from_str<T>(text);
    // The error text includes the position, so the tests also fix the point at which the reader
    // gives up.
    if (!r) return r.error().display();
    return json::to_string(*r);
}

// A text to read and what outcome() should make of it: compact JSON when it is accepted, the error
// message when it is refused.
struct Case {
    std::string in;
    std::string out;
};

TEST(AssetRecordJson, Forms) {
    // A record may be an object with its keys in any order or a list in field order, and a state
    // may be a string or an object holding null. The columns tell when a fault is noticed: a
    // missing field at the closing brace (20), a repeated key right after the second key (25)
    // before its value is read, and a bad variant after its string (32).
    const Case cases[]{
        {R"({"locator":"/a.wav","state":"Online"})", R"({"locator":"/a.wav","state":"Online"})"},
        {R"({"state":{"NeedsRelink":null},"x":1,"locator":"/a.wav"})",
         R"({"locator":"/a.wav","state":"NeedsRelink"})"},
        {R"(["/a.wav","Offline"])", R"({"locator":"/a.wav","state":"Offline"})"},
        {R"({"locator":"/a.wav"})", "missing field `state` at line 1 column 20"},
        {R"({"locator":"/a","locator":"/b","state":"Online"})",
         "duplicate field `locator` at line 1 column 25"},
        {R"({"locator":"/a","state":"online"})",
         "unknown variant `online`, expected one of `Online`, `Offline`, `NeedsRelink` at line 1 column 32"},
        {R"(["/a"])", "invalid length 1, expected struct AssetRecord with 2 elements at line 1 column 6"},
        {"3", "invalid type: integer `3`, expected struct AssetRecord at line 1 column 1"},
    };
    // The input is printed on failure because the loop gives all cases the same source line.
    for (const auto& c : cases) EXPECT_EQ(outcome<AssetRecord>(c.in), c.out) << c.in;
}

TEST(MediaProfileJson, Forms) {
    // The fragments have their keys in the order the writer uses, so they serve both as input and
    // as expected output.
    const std::string audio =
        R"({"index":0,"codec":"PCM","layout":"quad","sample_rate":48000,"bit_depth":null,"frames":9})";
    const std::string video =
        R"({"index":0,"codec":"ProRes","width":1920,"height":1080,"frame_rate_num":25,"frame_rate_den":1,"frames":250})";
    const std::string profile = R"({"name":"a","locator":"/a.mov","container":"QuickTime","audio":[)" +
                                audio + R"(],"video":[)" + video + R"(],"start_timecode":null})";
    // An object may leave out start_timecode, but the list form has no names to show what is
    // absent and needs all six elements. Streams inside a list may be lists themselves. A bit
    // depth has to fit in 8 bits, so 300 is refused. With both audio and video absent, the first
    // in field order is reported.
    const Case cases[]{
        {profile, profile},
        // A missing timecode reads as none and is written as null; unknown keys go.
        {R"({"extra":[1,2],"name":"a","locator":"/a.mov","container":"QuickTime","audio":[)" + audio +
             R"(],"video":[)" + video + "]}",
         profile},
        {R"(["a","/a.mov","QuickTime",[[0,"PCM","quad",48000,null,9]],[[0,"ProRes",1920,1080,25,1,250]],null])",
         profile},
        {R"(["a","/a.mov","QuickTime",[],[]])",
         "invalid length 5, expected struct MediaProfile with 6 elements at line 1 column 32"},
        {R"({"name":"a","locator":"/a","container":"","audio":[{"index":0,"codec":"PCM","layout":"stereo",)"
         R"("sample_rate":48000,"bit_depth":300,"frames":9}],"video":[]})",
         "invalid value: integer `300`, expected u8 at line 1 column 129"},
        {R"({"name":"a","locator":"/a","container":"","audio":[{"index":0,"codec":"PCM","layout":2,)"
         R"("sample_rate":48000,"frames":9}],"video":[]})",
         "invalid type: integer `2`, expected a channel-layout identifier at line 1 column 86"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","locator":"/a","container":""})", "missing field `audio` at line 1 column 42"},
        {"true", "invalid type: boolean `true`, expected struct MediaProfile at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<import::MediaProfile>(c.in), c.out) << c.in;
    // The streams are also read on their own, where a list one element short shows the full count
    // for each type.
    EXPECT_EQ(outcome<import::VideoStream>(R"([0,"x",1,1,1,1])"),
              "invalid length 6, expected struct VideoStream with 7 elements at line 1 column 15");
    EXPECT_EQ(outcome<import::AudioStream>(R"([0,"x","stereo",1,8])"),
              "invalid length 5, expected struct AudioStream with 6 elements at line 1 column 20");
    // The short list form comes back as an object with named keys, with the nested profile
    // unchanged.
    EXPECT_EQ(outcome<ImportedMedia>(R"([3,)" + profile + "]"), R"({"asset":3,"profile":)" + profile + "}");
    EXPECT_EQ(outcome<ImportedMedia>(R"({"asset":3})"), "missing field `profile` at line 1 column 11");
    EXPECT_EQ(outcome<ImportedMedia>("true"),
              "invalid type: boolean `true`, expected struct ImportedMedia at line 1 column 4");
    EXPECT_EQ(outcome<ImportedMedia>("[3]"),
              "invalid length 1, expected struct ImportedMedia with 2 elements at line 1 column 3");
}

TEST(ControlBindingJson, Forms) {
    // The encoding falls back to "absolute" when left out, in the list form too, where three
    // elements are enough. A bare parameter as target is written back inside "param". The mode
    // "absolute" is refused as a plain string because it must carry a value such as "pickup",
    // while "toggle" carries none. A target that fits no form gives one general message, without
    // the inner cause, placed at the end of the whole target value: column 34 for {"what":4}.
    const Case cases[]{
        {R"({"element":"fader.1","target":{"param":{"TrackVolume":7}},"glue":{"mode":{"absolute":"pickup"},"reverse":false},"encoding":"absolute"})",
         R"({"element":"fader.1","target":{"param":{"TrackVolume":7}},"glue":{"mode":{"absolute":"pickup"},"reverse":false},"encoding":"absolute"})"},
        {R"({"element":"vpot.1","target":{"param":{"TrackPan":2}},"glue":{"mode":{"relative":{"sensitivity":0.02}},"reverse":true},"encoding":"relative_twos_complement"})",
         R"({"element":"vpot.1","target":{"param":{"TrackPan":2}},"glue":{"mode":{"relative":{"sensitivity":0.02}},"reverse":true},"encoding":"relative_twos_complement"})"},
        // Encoding left out; a bare parameter as the target; a command by object.
        {R"({"element":"k","target":{"TrackPan":4},"glue":{"mode":"toggle","reverse":false}})",
         R"({"element":"k","target":{"param":{"TrackPan":4}},"glue":{"mode":"toggle","reverse":false},"encoding":"absolute"})"},
        {R"(["b",{"command":{"play":null}},[{"increment":null},false]])",
         R"({"element":"b","target":{"command":"play"},"glue":{"mode":"increment","reverse":false},"encoding":"absolute"})"},
        {R"({"element":"s","target":{"command":{"toggle_solo":3}},"glue":{"mode":{"relative":[0.5]},"reverse":false},"encoding":{"relative_sign_magnitude":null}})",
         R"({"element":"s","target":{"command":{"toggle_solo":3}},"glue":{"mode":{"relative":{"sensitivity":0.5}},"reverse":false},"encoding":"relative_sign_magnitude"})"},
        {R"({"element":"k","target":{"TrackPan":4},"glue":{"mode":"absolute","reverse":false}})",
         "invalid type: unit variant, expected newtype variant at line 1 column 64"},
        {R"({"element":"k","target":{"what":4},"glue":{"mode":"toggle","reverse":false}})",
         "data did not match any variant of untagged enum Stored at line 1 column 34"},
        {R"({"element":"k","target":{"command":"toggle_arm"},"glue":{"mode":"toggle","reverse":false}})",
         "data did not match any variant of untagged enum Stored at line 1 column 48"},
        {R"({"element":"k","target":{"TrackPan":4},"glue":{"mode":{"relative":{}},"reverse":false}})",
         "missing field `sensitivity` at line 1 column 68"},
        {R"({"element":"k","target":{"TrackPan":4},"glue":{"mode":"toggle"}})",
         "missing field `reverse` at line 1 column 63"},
        {R"(["k",{"TrackPan":4}])",
         "invalid length 2, expected struct ProjectControlBinding with 4 elements at line 1 column 20"},
        {R"({"element":"k","target":{"TrackPan":4},"glue":{"mode":"Toggle","reverse":false}})",
         "unknown variant `Toggle`, expected one of `absolute`, `relative`, `toggle`, `increment` at line 1 "
         "column 62"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<control::ProjectControlBinding>(c.in), c.out) << c.in;
}

TEST(DeliveryJson, ArtifactForms) {
    // Tagged values written as their own objects, with the tag first.
    delivery::ExportArtifact a = delivery::ExportArtifact::create(1, "Mix", delivery::ArtifactSource{});
    // Marked is the span that has a start and an end of its own, so both numbers must show up in
    // the written text.
    a.range.span = delivery::RangeSpan{delivery::RangeSpan::Marked, Samples{0}, Samples{96000}};
    const std::string written = json::to_string(a);
    // Apart from the id, name, source and span, these values are the defaults set by create().
    // Changing a default there, or the order of the keys, changes this text.
    EXPECT_EQ(
        written,
        R"({"id":1,"name":"Mix","enabled":true,"source":{"of":"mix"},"range":{"span":{"span":"marked","start":0,)"
        R"("end":96000},"handles":0,"tail":{"tail":"none"}},"format":{"container":"wav","encoding":{"encoding":)"
        R"("pcm_int","depth":"twenty_four","dither":"tpdf"},"rate":{"rate":"session"},"layout":"stereo"},)"
        R"("naming":{"pattern":"{project}_{artifact}_{rate}_{depth}","on_collision":"suffix"},"loudness":null,)"
        R"("normalize":{"normalize":"off"},"master_chain":"print"})");
    // The writer's own output must read back to the same text, or saving a document twice would
    // alter it.
    EXPECT_EQ(outcome<delivery::ExportArtifact>(written), written);

    // The tag may stand after the fields it governs, as in the first row, so the reader cannot
    // rely on seeing it first; the writer does put it first. Handles and tail have defaults, but a
    // marked span without its end is refused. Tags are matched by exact case, and whole numbers in
    // float fields come back with a decimal point, -60 as -60.0.
    const std::vector<Case> ranges{
        {R"({"span":{"end":5,"span":"marked","start":1}})",
         R"({"span":{"span":"marked","start":1,"end":5},"handles":0,"tail":{"tail":"none"}})"},
        {R"({"span":{"span":"content"},"handles":9,"tail":{"cap":3,"tail":"until_quiet","floor_dbfs":-60,"hold":2}})",
         R"({"span":{"span":"content"},"handles":9,"tail":{"tail":"until_quiet","floor_dbfs":-60.0,"hold":2,"cap":3}})"},
        {R"({"span":{"span":"marked","start":1}})", "missing field `end`"},
        {R"({"span":{"span":"Marked"}})",
         "unknown variant `Marked`, expected one of `timeline`, `content`, `marked` at line 1 column 24"},
        {R"({"span":{"start":1}})", "missing field `span` at line 1 column 19"},
        {R"({"span":"timeline"})",
         "invalid type: string \"timeline\", expected internally tagged enum RangeSpan at line 1 column 18"},
        {R"({"span":{"span":"timeline","span":"content"}})", "duplicate field `span` at line 1 column 33"},
    };
    // Only the beginning is compared, which lets a row such as "missing field `end`" leave out the
    // position. The full outcome is printed on failure to make up for it.
    for (const auto& c : ranges)
        EXPECT_TRUE(outcome<delivery::ExportRange>(c.in).starts_with(c.out))
            << c.in << " -> " << outcome<delivery::ExportRange>(c.in);

    EXPECT_EQ(outcome<delivery::ArtifactSource>(R"({"of":"each","filter":{"filter":"role","role":"Bus"}})"),
              R"({"of":"each","filter":{"filter":"role","role":"Bus"}})");
    // The members keep the order they were given in and are not sorted by id.
    EXPECT_EQ(outcome<delivery::ArtifactSource>(R"({"of":"group","members":[3,1]})"),
              R"({"of":"group","members":[3,1]})");
    EXPECT_EQ(outcome<delivery::Encoding>(R"({"encoding":"flac","depth":"sixteen"})"),
              R"({"encoding":"flac","depth":"sixteen"})");
    // Here the tag comes second in the input and first in the output.
    EXPECT_EQ(outcome<delivery::RateChoice>(R"({"hz":44100,"rate":"convert"})"),
              R"({"rate":"convert","hz":44100})");
    EXPECT_EQ(outcome<delivery::Normalization>(R"({"normalize":"to_peak","dbfs":-1})"),
              R"({"normalize":"to_peak","dbfs":-1.0})");
}

TEST(DeliveryJson, RecordsAndLoudness) {
    const std::string stamp = R"({"date":"2026-12-17","at":"00:10","machine":"studio"})";
    const std::string format =
        R"({"container":"wav","encoding":{"encoding":"pcm_float32"},"rate":{"rate":"session"},"layout":"5.1"})";
    // The true peak is null while the other readings have numbers, which is the case followed
    // through below.
    const std::string record =
        R"({"at":)" + stamp + R"(,"artifact":"Mix","file_name":"mix.wav","format":)" + format +
        R"(,"range":{"span":"timeline"},"revision":4,"measured":{"integrated_lufs":-14.2,)"
        R"("short_term_max_lufs":-10.0,"lra":6.5,"true_peak_dbtp":null,"overs":0}})";
    // Read directly and not through outcome(), since the value in memory has to be examined as
    // well as the text.
    auto read = json::from_str<delivery::DeliveryRecord>(record);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    ASSERT_TRUE(read->measured.has_value());
    // JSON has no way to write infinity, so null stands for a true peak of minus infinity. Code
    // that takes this null for "not measured" would be wrong; that is said by a null "measured".
    EXPECT_TRUE(std::isinf(read->measured->true_peak_dbtp) && read->measured->true_peak_dbtp < 0);
    // Minus infinity has to turn back into null, and the integer and float spellings must survive
    // unchanged.
    EXPECT_EQ(json::to_string(*read), record);

    // Leaving out "measured" is allowed and is written as null. The column 242 includes the pasted
    // stamp and format, so editing either moves it. In the last row the list is taken as a record
    // whose first element should be a stamp, which is why the message names DeliveryStamp.
    const Case cases[]{
        {R"({"at":)" + stamp + R"(,"artifact":"Mix","file_name":"m","format":)" + format +
             R"(,"range":{"span":"timeline"},"revision":4})",
         R"({"at":)" + stamp + R"(,"artifact":"Mix","file_name":"m","format":)" + format +
             R"(,"range":{"span":"timeline"},"revision":4,"measured":null})"},
        {R"({"at":)" + stamp + R"(,"artifact":"Mix","file_name":"m","format":)" + format +
             R"(,"range":{"span":"timeline"},"revision":-4})",
         "invalid value: integer `-4`, expected u64 at line 1 column 242"},
        {R"(["2026","00:10"])",
         "invalid type: string \"2026\", expected struct DeliveryStamp at line 1 column 7"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(outcome<delivery::DeliveryRecord>(c.in).starts_with(c.out))
            << outcome<delivery::DeliveryRecord>(c.in);
    // The same text as in the last row above, now read as a stamp: both strings are accepted and
    // only the third element is lacking.
    EXPECT_EQ(outcome<delivery::DeliveryStamp>(R"(["2026","00:10"])"),
              "invalid length 2, expected struct DeliveryStamp with 3 elements at line 1 column 16");

    // The delivery set: both keys have defaults, also in the list form.
    EXPECT_EQ(outcome<delivery::Delivery>("{}"), R"({"artifacts":[],"loudness":null})");
    EXPECT_EQ(outcome<delivery::Delivery>("[]"), R"({"artifacts":[],"loudness":null})");
    // In an object max_lra may be absent and is written as null.
    EXPECT_EQ(
        outcome<delivery::Delivery>(
            R"({"loudness":{"name":"EBU","target_lufs":-23,"true_peak_ceiling_dbtp":-1}})"),
        R"({"artifacts":[],"loudness":{"name":"EBU","target_lufs":-23.0,"true_peak_ceiling_dbtp":-1.0,"max_lra":null}})");
    // In a list the same field may not be left out, so three elements are too few even though the
    // object form accepts those three values.
    EXPECT_EQ(outcome<delivery::LoudnessSpec>(R"(["EBU",-23,-1])"),
              "invalid length 3, expected struct LoudnessSpec with 4 elements at line 1 column 14");
    // The count of overs has no default, unlike max_lra, so a reading without it is refused at the
    // closing brace.
    EXPECT_EQ(outcome<delivery::LoudnessReading>(
                  R"({"integrated_lufs":1,"short_term_max_lufs":1,"lra":1,"true_peak_dbtp":1})"),
              "missing field `overs` at line 1 column 72");
    // Numbers beyond the 32-bit range are refused rather than read as infinity.
    EXPECT_EQ(outcome<delivery::LoudnessSpec>(R"(["EBU",-23,-1,1e39])"),
              "invalid value: floating point `1e39`, expected f32 at line 1 column 18");
    // The largest 32-bit float is about 3.4e38, so 1e39 is out of range on either side of zero.
    EXPECT_EQ(
        outcome<delivery::LoudnessSpec>(R"({"name":"EBU","target_lufs":-1e39,"true_peak_ceiling_dbtp":-1})"),
        "invalid value: floating point `-1e39`, expected f32 at line 1 column 33");
    // This matters most for the true peak: if -1e39 were rounded to minus infinity, it would be
    // written back as null.
    EXPECT_EQ(outcome<delivery::LoudnessReading>(R"([1,1,1,-1e39,0])"),
              "invalid value: floating point `-1e39`, expected f32 at line 1 column 12");
    // The expected message ends without a line and column, unlike its neighbours. The value sits
    // beside a "normalize" tag that decides how it is read.
    EXPECT_EQ(outcome<delivery::Normalization>(R"({"normalize":"to_peak","dbfs":1e39})"),
              "invalid value: floating point `1e39`, expected f32");
    // Here the variant name is the key around its value, and the message does carry the position.
    EXPECT_EQ(outcome<control::GlueMode>(R"({"relative":{"sensitivity":1e39}})"),
              "invalid value: floating point `1e39`, expected f32 at line 1 column 31");
    // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold; it must be refused and
    // not wrap to 0.
    EXPECT_EQ(outcome<delivery::LoudnessReading>(R"([1,1,1,1,4294967296])"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 19");
}

}  // namespace
}  // namespace velmora
