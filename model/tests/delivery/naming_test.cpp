// Delivery file names: token replacement in its order, the track suffix, the
// fallbacks, and the cleaning of stems.
#include "model/delivery/naming.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

// A mix render: `track` stays unset. The timecodes hold colons, which a file name may not keep,
// and the extension comes without its dot.
NamingContext song_context() {
    NamingContext c;
    c.project = "Song";
    c.artifact = "Mix";
    c.date = "20250307";
    c.revision = "v3";
    c.tc_in = "01:00:00:00";
    c.tc_out = "01:03:00:00";
    c.rate = "48k";
    c.depth = "24";
    c.layout = "stereo";
    c.extension = "wav";
    c.n = 2;
    return c;
}

// Forbidden characters become dashes before the ends are trimmed, so a trailing tab leaves "Mix-"
// while a trailing space vanishes. The end is stripped once, not until nothing changes: "Mix. ."
// loses its last dot, then the space, and keeps the first dot. Device names count in any case, but
// just as the whole stem, so "CON.mix" and "LPT10" stay. A stem may come out empty; the caller has
// to supply a fallback.
TEST(DeliveryNaming, SanitizeCleansStems) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Mix\t", "Mix-"},
        {"Mix\u00a0", "Mix"},
        {"con", "con-"},
        {"CON.mix", "CON.mix"},
        {"CON-1", "CON-1"},
        {"lpt3", "lpt3-"},
        {"Com9", "Com9-"},
        {"nUl", "nUl-"},
        {"LPT10", "LPT10"},
        {"COM0", "COM0"},
        {"A/B: mix?", "A-B- mix-"},
        {R"(a"b*c<d>e\f|g)", "a-b-c-d-e-f-g"},
        {"Mix ", "Mix"},
        {"Mix...", "Mix"},
        {"Mix. .", "Mix."},
        {"\u3000 Mix \u2003", "Mix"},
        {"line\nbreak\x1f", "line-break-"},
        {"caf\u00e9\x7f", "caf\u00e9\x7f"},
        {"{unknown}", "{unknown}"},
        {"...", ""},
        {" \u00a0 ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize(in), out) << in;
}

TEST(DeliveryNaming, ResolveReplacesTokensInOrder) {
    struct Case {
        const char* what;
        std::string pattern;
        NamingContext context;
        std::string file_name;
    };
    NamingContext per_track = song_context();
    per_track.track = "Kick";
    // Tokens are replaced one after another, so a value put in early is searched again for later
    // tokens. A project called "{artifact}" becomes "Mix", while an artifact called "{project}"
    // stays, as that token's turn is over.
    NamingContext project_names_artifact = song_context();
    project_names_artifact.project = "{artifact}";
    NamingContext artifact_names_project = song_context();
    artifact_names_project.artifact = "{project}";
    NamingContext timecode = song_context();
    timecode.tc_in = "01:00:01:00";
    // Trimming leaves a lone dot, which is stripped too, so nothing of this name remains and
    // "untitled" steps in.
    NamingContext blank = song_context();
    blank.artifact = " . ";
    NamingContext nameless = song_context();
    nameless.artifact.clear();
    NamingContext aiff = song_context();
    aiff.extension = "aif";

    // The track is appended with an underscore when the pattern has neither {track} nor {n}, since
    // per-track files would otherwise share one name. An unset track inside a longer pattern is
    // simply empty, which explains the double space.
    const Case cases[]{
        {"the default pattern", NameTemplate{}.pattern, song_context(), "Song_Mix_48k_24.wav"},
        {"every token",
         "{project} {artifact} {track} {date} {revision} {tc_in} {tc_out} {rate} {depth} {layout} {n}",
         song_context(), "Song Mix  20250307 v3 01-00-00-00 01-03-00-00 48k 24 stereo 2.wav"},
        {"a per-track render appends its track", NameTemplate{}.pattern, per_track,
         "Song_Mix_48k_24_Kick.wav"},
        {"{n} keeps the track out", "{artifact} {n}", per_track, "Mix 2.wav"},
        {"{track} names it once", "{track}-{artifact}", per_track, "Kick-Mix.wav"},
        {"a project named like a later token", "{project}", project_names_artifact, "Mix.wav"},
        {"an artifact named like an earlier token stays", "{artifact}", artifact_names_project,
         "{project}.wav"},
        {"timecode", "{tc_in}", timecode, "01-00-01-00.wav"},
        {"a mix render falls back to the artifact", "{track}", song_context(), "Mix.wav"},
        {"then to untitled", "{track}", blank, "untitled.wav"},
        {"an empty artifact too", "{track}", nameless, "untitled.wav"},
        {"unknown and miscased tokens stay", "{unknown}{Track}", song_context(), "{unknown}{Track}.wav"},
        {"every occurrence", "{rate}-{rate}", song_context(), "48k-48k.wav"},
        {"the extension as given", "{layout}", aiff, "stereo.aif"},
        {"a device name is kept apart", "{artifact}",
         [] {
             // The stem is checked before the extension is added; "aux.wav" as a whole would not
             // match a device name.
             NamingContext c = song_context();
             c.artifact = "aux";
             return c;
         }(),
         "aux-.wav"},
    };
    for (const Case& c : cases) {
        NameTemplate naming;
        naming.pattern = c.pattern;
        EXPECT_EQ(naming.resolve(c.context), c.file_name) << c.what;
    }
}

}  // namespace
}  // namespace velmora::delivery
