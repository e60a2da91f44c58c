// The mediainfo probe: fake tools written at test time for every way a run can fail, stored
// reports for the reading, the program choice beside the executable, and the real tool on
// files the writer makes.
#include "media/media_info_probe.hpp"

#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/testing/temp_folder.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "media/audio_files.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/import/media_profile_text.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace velmora {
namespace {

using import::MediaError;
using import::MediaProfile;
using routing::ChannelLayout;
using namespace std::chrono_literals;

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// is set and before a script written here is started. chmod sets the exact mode whatever the umask
// is, which the permission tests rely on. The folder must already exist.
void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so a tool that
// never wrote its file shows up as a mismatch in the caller's comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A report whose tracks are `tracks`, a JSON array's inside.
json::Value report(const std::string& tracks) {
    // Empty `tracks` gives a valid report with an empty array. Text that doesn't parse records a
    // non-fatal failure and returns a default value, so the calling test runs on and may fail a
    // second time.
    auto value = json::parse(R"({"media": {"@ref": "x", "track": [)" + tracks + "]}}");
    EXPECT_TRUE(value.has_value()) << tracks;
    return value ? std::move(*value) : json::Value();
}

// The default path has two dots in its file name, so a test that checks the name also sees that
// just the last extension goes: "take.01.wav" becomes "take.01".
std::expected<MediaProfile, MediaError> from_tracks(const std::string& tracks,
                                                    std::string_view path = "/a/b/take.01.wav") {
    return mediainfo::profile_from_json(path, report(tracks));
}

// Each test gets a fixture of its own and so a temporary folder of its own; scripts and marker
// files don't carry over from one test to the next.
class MediaInfoTool : public ::testing::Test {
protected:
    velmora::testing::TempFolder temp_{"velmora-mediainfo"};

    // A tool that runs `script` under sh.
    std::string tool(const std::string& script, const std::string& name = "mediainfo") {
        // Calls with the same name write the same path. A second tool() call therefore replaces
        // the script under any probe built earlier, so a probe has to be used before the next tool
        // is made.
        const auto path = temp_.path() / name;
        write_file(path, "#!/bin/sh\n" + script + "\n", 0755);
        return path.string();
    }
    // The fake tools don't look at the content. The file just has to be a regular one, or the
    // probe would answer NotAFile without starting the tool.
    std::string media_file() {
        const auto path = temp_.path() / "take.wav";
        write_file(path, "RIFF");
        return path.string();
    }
};

// The smallest useful report: one audio track with a rate, a channel count and a sample count. It
// holds no single quote, because the tests paste it between single quotes in a shell script.
constexpr const char* kStereoReport =
    R"({"media":{"track":[{"@type":"Audio","SamplingRate":"48000","Channels":"2","SamplingCount":"96000"}]}})";

TEST_F(MediaInfoTool, FailedRunsGiveTheirTexts) {
    struct Case {
        std::string script;
        MediaError expected;
    };
    // The error text is the tool's stderr, trimmed, with the invalid byte 0xFF turned into U+FFFD;
    // when stderr is empty, the exit status or signal takes its place. A non-zero exit fails even
    // if stdout holds valid JSON. After a zero exit the output is judged instead: in "{} x" the
    // stray character is the fourth, hence column 4, while a report with just a "General" track
    // parses and then gives NoStreams.
    const std::vector<Case> cases = {
        {"printf '  bad file \\n' >&2; exit 1", {MediaError::Failed, "bad file"}},
        {"printf 'bad \\377 bytes' >&2; exit 2", {MediaError::Failed, "bad \xEF\xBF\xBD bytes"}},
        {"printf '%s' '{\"media\":{\"track\":[]}}'; exit 1",
         {MediaError::Failed, "mediainfo exited with exit status: 1"}},
        {"exit 1", {MediaError::Failed, "mediainfo exited with exit status: 1"}},
        {"kill -9 $$", {MediaError::Failed, "mediainfo exited with signal: 9 (SIGKILL)"}},
        {"printf '{} x'", {MediaError::Unreadable, "trailing characters at line 1 column 4"}},
        {"printf ''", {MediaError::Unreadable, "EOF while parsing a value at line 1 column 0"}},
        {"printf '{\"media\": null}'", {MediaError::Unreadable, "no media.track array"}},
        {"printf '{\"media\":{\"track\":[{\"@type\":\"General\"}]}}'", {MediaError::NoStreams, ""}},
    };
    const std::string file = media_file();
    for (const Case& c : cases) {
        // The script is rewritten on every pass, so the probe is built and run within the same
        // pass.
        const MediaInfoProbe probe(tool(c.script));
        const auto result = probe.probe(file);
        // error() may be read only when there is no value, so an unexpected success has to end the
        // test here.
        ASSERT_FALSE(result.has_value()) << c.script;
        EXPECT_EQ(result.error(), c.expected) << c.script << ": " << result.error().display();
    }
    EXPECT_EQ(MediaError(MediaError::Failed, "bad file").display(), "couldn't read it: bad file");
}

TEST_F(MediaInfoTool, PassesThePathAsOneArgumentThatIsNeverAnOption) {
    const std::string args = (temp_.path() / "args").string();
    // Each argument is appended in its own brackets, which shows where one ends and the next
    // begins. The `cat` copies stdin to stdout ahead of the report: stdin must be at its end from
    // the start, or the run would hang or put foreign text before the JSON.
    const MediaInfoProbe probe(tool("for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + args +
                                    "'; done; cat; printf '%s' '" + kStereoReport + "'"));
    // Spaces and a semicolon would split the path or start a second command if it went through a
    // shell. Between one pair of brackets it is shown to arrive whole.
    const auto absolute = temp_.path() / "my take; rm -rf x.wav";
    // An empty file is enough, since what counts is that it is a regular file.
    write_file(absolute, "");
    const auto result = probe.probe(absolute.string());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(read_file(args), "[--Output=JSON][--Full][" + absolute.string() + "]");
    EXPECT_EQ(result->name, "my take; rm -rf x");
    EXPECT_EQ(result->locator, absolute.string());
    EXPECT_EQ(result->audio.at(0).layout, ChannelLayout::stereo());

    // A relative path that looks like an option goes with "./" before it; the profile keeps it.
    const std::filesystem::path here = std::filesystem::current_path();
    // The working folder belongs to the whole process. The probe still finds its tool because the
    // tool's path was built from the temporary folder and not from the working one.
    std::filesystem::current_path(temp_.path());
    write_file(temp_.path() / "--Help.wav", "");
    // The script appends, so the arguments of the first run have to go before the second is
    // recorded.
    std::filesystem::remove(args);
    const auto relative = probe.probe("--Help.wav");
    // Goes back before the first ASSERT: a failure there leaves the test at once, and later tests
    // would otherwise run in a temporary folder that is gone.
    std::filesystem::current_path(here);
    ASSERT_TRUE(relative.has_value()) << relative.error().display();
    EXPECT_EQ(read_file(args), "[--Output=JSON][--Full][./--Help.wav]");
    EXPECT_EQ(relative->locator, "--Help.wav");
    EXPECT_EQ(relative->name, "--Help");
}

TEST_F(MediaInfoTool, WhatIsNotARegularFileStartsNoProcess) {
    const std::string marker = (temp_.path() / "ran").string();
    // The tool leaves a trace when it starts and then fails. A started run would give Failed and a
    // marker file, so NotAFile together with no marker shows that nothing ran.
    const MediaInfoProbe probe(tool("touch '" + marker + "'; exit 1"));
    std::filesystem::create_directory(temp_.path() / "folder");
    std::filesystem::create_symlink(temp_.path() / "folder", temp_.path() / "link-to-folder");
    // A folder, a missing path, a link to a folder, a device and an empty path all give the same
    // error. /dev/null exists and can be read, so being readable is not the test; being a regular
    // file is.
    for (const std::string& path :
         {(temp_.path() / "folder").string(), (temp_.path() / "missing.wav").string(),
          (temp_.path() / "link-to-folder").string(), std::string("/dev/null"), std::string()}) {
        const auto result = probe.probe(path);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error(), (MediaError{MediaError::NotAFile, {}})) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A link to a file is followed.
    std::filesystem::create_symlink(media_file(), temp_.path() / "link.wav");
    // Failed is the wanted result here: it comes from the script's own exit 1, so the tool was
    // started. The marker that now exists also shows that the script can write it, which gives the
    // earlier check its meaning.
    EXPECT_EQ(probe.probe((temp_.path() / "link.wav").string()).error().kind, MediaError::Failed);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(MediaInfoTool, MissingAndUnstartableTools) {
    const std::string file = media_file();
    // A bare name that isn't found and a path in a folder that doesn't exist both count as
    // ToolMissing, not as a failed run.
    for (const std::string& program :
         {std::string("velmora-no-such-mediainfo"), (temp_.path() / "nowhere" / "mediainfo").string()}) {
        const MediaInfoProbe probe(program);
        EXPECT_FALSE(probe.is_available()) << program;
        EXPECT_EQ(probe.probe(file).error(), (MediaError{MediaError::ToolMissing, {}})) << program;
    }
    // A file without execute permission starts for nobody, the superuser included.
    const auto plain = temp_.path() / "plain";
    // The program exists but can't be started, which is Failed with the system's own error text
    // and not ToolMissing. is_available() answers false in both cases, so only probe() tells them
    // apart.
    write_file(plain, "#!/bin/sh\nexit 0\n", 0644);
    const MediaInfoProbe probe(plain.string());
    EXPECT_FALSE(probe.is_available());
    EXPECT_EQ(probe.probe(file).error(), (MediaError{MediaError::Failed, "Permission denied (os error 13)"}));

    EXPECT_EQ(MediaInfoProbe::create().program(), "mediainfo");
}

TEST_F(MediaInfoTool, AvailabilityIsAZeroExitOfVersion) {
    const std::string args = (temp_.path() / "args").string();
    // `echo` writes the arguments on one line, and `>` starts the file afresh, so the comparison
    // below proves that --Version was the sole argument. What the tool prints as its version
    // doesn't matter here; the exit code does.
    EXPECT_TRUE(MediaInfoProbe(tool("echo \"$@\" > '" + args + "'; echo 'MediaInfo v1'")).is_available());
    EXPECT_EQ(read_file(args), "--Version\n");
    EXPECT_FALSE(MediaInfoProbe(tool("exit 3")).is_available());
    // Death by a signal has no exit code at all and must not be taken for a zero one.
    EXPECT_FALSE(MediaInfoProbe(tool("kill -9 $$")).is_available());
}

TEST_F(MediaInfoTool, HungAndOverlongRunsAreKilledAndReaped) {
    MediaInfoLimits limits;
    // Two separate limits: version_time bounds is_available() and probe_time bounds probe(). Both
    // are short so that the test doesn't wait for the 30 seconds the script would sleep.
    limits.version_time = 300ms;
    limits.probe_time = 300ms;
    const std::string pid_file = (temp_.path() / "pid").string();
    // `exec` turns the shell into sleep under the same process id, so the id in the file is that
    // of the process that hangs. Without it the shell would be the one recorded while sleep ran as
    // its child.
    const MediaInfoProbe sleeper(tool("echo $$ > '" + pid_file + "'; exec sleep 30"), limits);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleeper.is_available());
    EXPECT_EQ(sleeper.probe(media_file()).error(),
              (MediaError{MediaError::Failed, "mediainfo did not finish within 300 ms"}));
    // Both runs are cut off after 300 ms each. The bound is wide enough for a slow machine and
    // still far below the 30 seconds of a single sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The version run and the probe run both write this file with `>`, so it holds the id of the
    // later one, the probe.
    const pid_t pid = std::stoi(read_file(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
    // nobody has waited for still exists as a zombie, so a failing call shows that it was reaped
    // as well as killed.
    EXPECT_NE(::kill(pid, 0), 0) << "the tool outlived its probe";

    // 40 MiB against the real bound of 32 MiB, and a small injected bound.
    const MediaInfoProbe chatty(tool("head -c 41943040 /dev/zero; sleep 30"));
    EXPECT_EQ(chatty.probe(media_file()).error(),
              (MediaError{MediaError::Failed, "mediainfo printed more than 32 MiB"}));
    // The short time limits stay in force. The report is valid and the tool exits with zero, yet
    // it is longer than 10 bytes and so is refused whole instead of being cut. The message gives
    // this bound in bytes, where the one above is given in MiB.
    limits.output = 10;
    EXPECT_EQ(MediaInfoProbe(tool(std::string("printf '%s' '") + kStereoReport + "'"), limits)
                  .probe(media_file())
                  .error(),
              (MediaError{MediaError::Failed, "mediainfo printed more than 10 bytes"}));
    // The output bound holds for the version run too: 100 bytes against 10, though the exit code
    // would have been zero.
    EXPECT_FALSE(MediaInfoProbe(tool("head -c 100 /dev/zero"), limits).is_available());
}

TEST(MediaInfoReport, FieldsAsTextAndNumbers) {
    // One track with every form a field can take, shared by the three tables below. The parse
    // result is used without a check, so the literal has to stay valid JSON.
    const json::Value track = *json::parse(
        R"({"s": "  48000 ", "plus": "+48000", "blank": " \u3000 ", "float": 48000.0, "int": 48000,
            "neg": -2, "null": null, "bool": true, "arr": [1], "obj": {}, "big": "4294967296",
            "comma": "48,000", "slash": "2/0", "minus": "-1", "point": "48000.5", "inner": "48 000",
            "huge": "1e30", "tiny": "1e-400", "exp": "-2.5E2", "inf": "inf", "nan": "NaN", "frac": ".5",
            "plusplus": "++1", "lone": "+", "over": "1e400", "under": "-1e400", "signed": "+2.5",
            "zero": "0.25", "nine": "9.5"})");
    struct TextCase {
        const char* key;
        std::optional<std::string> text;
    };
    // Strings are trimmed, and U+3000, the ideographic space, counts as blank. Numbers come back
    // as they were written, so 48000.0 keeps its ".0". A string with nothing left, a null, a
    // boolean, an array, an object and a missing key all give no text.
    const TextCase texts[] = {{"s", "48000"},           {"blank", std::nullopt}, {"float", "48000.0"},
                              {"int", "48000"},         {"neg", "-2"},           {"null", std::nullopt},
                              {"bool", std::nullopt},   {"arr", std::nullopt},   {"obj", std::nullopt},
                              {"missing", std::nullopt}};
    for (const TextCase& c : texts) EXPECT_EQ(mediainfo::text(track, c.key), c.text) << c.key;

    struct U32Case {
        const char* key;
        std::optional<std::uint32_t> value;
    };
    // The whole text must be a decimal integer, with one leading plus allowed. JSON 48000.0 fails
    // because its text is "48000.0", and 4294967296 fails because it is one past the 32-bit
    // maximum: out of range means no value, not a wrapped or clamped one.
    const U32Case u32s[] = {{"s", 48000},
                            {"plus", 48000},
                            {"int", 48000},
                            {"float", std::nullopt},
                            {"big", std::nullopt},
                            {"comma", std::nullopt},
                            {"slash", std::nullopt},
                            {"minus", std::nullopt},
                            {"point", std::nullopt},
                            {"inner", std::nullopt},
                            {"neg", std::nullopt},
                            {"plusplus", std::nullopt},
                            {"lone", std::nullopt}};
    for (const U32Case& c : u32s) EXPECT_EQ(mediainfo::number<std::uint32_t>(track, c.key), c.value) << c.key;
    // The same text fits in 64 bits, so the range comes from the type asked for. Likewise 48000 is
    // fine for 32 bits and too large for the 8 bits asked for next.
    EXPECT_EQ(mediainfo::number<std::uint64_t>(track, "big"), 4294967296u);
    EXPECT_EQ(mediainfo::number<std::uint8_t>(track, "s"), std::nullopt);

    struct FloatCase {
        const char* key;
        std::optional<double> value;
    };
    // A written number beyond what a double can hold becomes infinity with its sign, and one too
    // small becomes 0, but the words "inf" and "NaN" are not numbers and give nothing. Code that
    // uses such a value has to expect infinity.
    const FloatCase floats[] = {{"point", 48000.5},
                                {"float", 48000.0},
                                {"huge", 1e30},
                                {"tiny", 0.0},
                                {"exp", -250.0},
                                {"frac", 0.5},
                                {"neg", -2.0},
                                {"inf", std::nullopt},
                                {"nan", std::nullopt},
                                {"comma", std::nullopt},
                                {"slash", std::nullopt},
                                {"over", std::numeric_limits<double>::infinity()},
                                {"under", -std::numeric_limits<double>::infinity()},
                                {"signed", 2.5},
                                {"zero", 0.25},
                                {"nine", 9.5}};
    for (const FloatCase& c : floats) EXPECT_EQ(mediainfo::number<double>(track, c.key), c.value) << c.key;
}

TEST(MediaInfoReport, LayoutWords) {
    using R = routing::ChannelRole;
    struct Case {
        const char* word;
        std::optional<R> role;
    };
    // Case doesn't matter, and several spellings lead to one role: "Lb", "BL" and "Lrs" are all
    // the left rear surround. "Lt" is a role of its own and not a shortened "Ltf". After "ACN" a
    // number is required, with a plus allowed; 255 is accepted, while -1 and 300 are not. An
    // unknown word gives no role instead of a nearest guess.
    const Case cases[] = {
        {"M", R(R::Mono)},
        {"l", R(R::Left)},
        {"Fl", R(R::Left)},
        {"R", R(R::Right)},
        {"FR", R(R::Right)},
        {"c", R(R::Center)},
        {"FC", R(R::Center)},
        {"LFE", R(R::Lfe)},
        {"lfe1", R(R::Lfe)},
        {"Ls", R(R::LeftSurround)},
        {"SL", R(R::LeftSurround)},
        {"Rs", R(R::RightSurround)},
        {"SR", R(R::RightSurround)},
        {"Lb", R(R::LeftRearSurround)},
        {"BL", R(R::LeftRearSurround)},
        {"Lrs", R(R::LeftRearSurround)},
        {"Rb", R(R::RightRearSurround)},
        {"BR", R(R::RightRearSurround)},
        {"RRS", R(R::RightRearSurround)},
        {"Ltf", R(R::LeftTopFront)},
        {"TFL", R(R::LeftTopFront)},
        {"LVH", R(R::LeftTopFront)},
        {"RTF", R(R::RightTopFront)},
        {"TFR", R(R::RightTopFront)},
        {"RVH", R(R::RightTopFront)},
        {"LTR", R(R::LeftTopRear)},
        {"LTS", R(R::LeftTopRear)},
        {"TBL", R(R::LeftTopRear)},
        {"RTR", R(R::RightTopRear)},
        {"RTS", R(R::RightTopRear)},
        {"TBR", R(R::RightTopRear)},
        {"Lt", R(R::Lt)},
        {"RT", R(R::Rt)},
        {"ACN0", R::ambisonic_acn(0)},
        {"acn+15", R::ambisonic_acn(15)},
        {"ACN255", R::ambisonic_acn(255)},
        {"ACN", std::nullopt},
        {"ACN-1", std::nullopt},
        {"ACN300", std::nullopt},
        {"", std::nullopt},
        {"Cs", std::nullopt},
        {"X", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(mediainfo::role_from(c.word), c.role) << c.word;
}

// An audio track of `channels` channels with the layout text `words` (none when null).
ChannelLayout layout_from(const char* words, int channels) {
    // The track is put together as text and left open until the last brace is added below, so
    // `words` must hold no quote or backslash. Null leaves the key out, which differs from an
    // empty string, where the key is there with blank text.
    std::string track =
        R"({"@type":"Audio","SamplingRate":"48000","Channels":")" + std::to_string(channels) + "\"";
    if (words != nullptr) track += std::string(R"(,"ChannelLayout":")") + words + "\"";
    const auto profile = from_tracks(track + "}");
    EXPECT_TRUE(profile.has_value()) << words;
    // After a failed read the failure is already recorded; mono is returned only so that the
    // caller's loop can go on.
    return profile ? profile->audio.at(0).layout : ChannelLayout::mono();
}

TEST(MediaInfoReport, ChannelLayouts) {
    struct Case {
        const char* words;
        int channels;
        ChannelLayout layout;
    };
    // Without words the channel count decides: one is mono, two are stereo, six are just discrete.
    // With words, every word must be known, their number must equal the channel count and their
    // order must be that of a named layout; if not, the result is discrete with the reported
    // count. So "L R C" on 2 channels gives discrete-2, and the 5.1 roles with the center first
    // give discrete-6. A lone "C" is a center and not mono.
    const Case cases[] = {
        {nullptr, 1, ChannelLayout::mono()},
        {nullptr, 2, ChannelLayout::stereo()},
        {nullptr, 6, *ChannelLayout::discrete(6)},
        {"L R", 2, ChannelLayout::stereo()},
        {" l\u3000 r ", 2, ChannelLayout::stereo()},
        {"M", 1, ChannelLayout::mono()},
        {"C", 1, *ChannelLayout::discrete(1)},
        {"Lt Rt", 2, ChannelLayout::lt_rt()},
        {"L R C", 2, *ChannelLayout::discrete(2)},
        {"L Q", 2, *ChannelLayout::discrete(2)},
        {"L R Q", 2, *ChannelLayout::discrete(2)},  // a word it does not know, beside a whole stereo
        {"", 2, ChannelLayout::stereo()},           // blank text is no text
        {"L R C LFE Ls Rs", 6, ChannelLayout::surround51()},
        {"L R C LFE Lb Rb", 6, *ChannelLayout::discrete(6)},
        {"C L R Ls Rs LFE", 6, *ChannelLayout::discrete(6)},
        {"ACN0 ACN1 ACN2 ACN3", 4, *ChannelLayout::ambisonic(1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout_from(c.words, c.channels), c.layout) << (c.words ? c.words : "none");
    // The standard lists in full.
    for (const ChannelLayout& layout :
         {ChannelLayout::surround71(), ChannelLayout::surround714(), *ChannelLayout::ambisonic(3)}) {
        // The text is built from the layout's own roles in their order, so this also checks that
        // each role's label can be read back. Ambisonic channels are written as "ACN" and their
        // number. The space after the last word must not count as a word.
        std::string words;
        const auto roles = layout.roles();
        for (const auto& role : roles) {
            words += role.kind == routing::ChannelRole::AmbisonicAcn ? "ACN" + std::to_string(role.number)
                                                                     : role.label();
            words += ' ';
        }
        EXPECT_EQ(layout_from(words.c_str(), static_cast<int>(roles.size())), layout) << words;
    }
}

TEST(MediaInfoReport, TracksIntoProfiles) {
    // 48 kHz stereo, 1.5 s, nothing else: 72000 frames, "unknown", no depth.
    const auto plain =
        from_tracks(R"({"@type":"Audio","SamplingRate":"48000","Channels":"2","Duration":"1.5"})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->name, "take.01");
    EXPECT_EQ(plain->locator, "/a/b/take.01.wav");
    EXPECT_EQ(plain->container, "");
    EXPECT_EQ(plain->start_timecode, std::nullopt);
    ASSERT_EQ(plain->audio.size(), 1u);
    EXPECT_EQ(plain->audio[0],
              (import::AudioStream{0, "unknown", ChannelLayout::stereo(), 48000, std::nullopt, 72000}));

    // Neither a sample count nor a duration (what mediainfo reports of a variable-rate ADTS
    // stream): no frames.
    const auto bare = from_tracks(R"({"@type":"Audio","SamplingRate":"48000","Channels":"2"})");
    ASSERT_TRUE(bare.has_value());
    ASSERT_EQ(bare->audio.size(), 1u);
    EXPECT_EQ(bare->audio[0].frames, 0u);

    // The first four audio tracks are dropped: a rate of 48000.5, channels of "2/0", a rate
    // written as 48000.0 and a rate of zero. So is the video track without a height. Types are
    // matched by exact case, so "audio" is no audio track, and a missing or non-text type is
    // passed over without failing the report.
    const auto full = from_tracks(R"(
        {"@type":"General","Format":"Wave"},
        {"@type":"Audio","SamplingRate":"48000.5","Channels":"2"},
        {"@type":"Audio","SamplingRate":"48000","Channels":"2/0"},
        {"@type":"Audio","SamplingRate":48000.0,"Channels":"2"},
        {"@type":"Audio","SamplingRate":"0","Channels":"2"},
        {"@type":"Audio","SamplingRate":"+44100","Channels":"1","SamplingCount":"10","Duration":"99",
         "Format":" PCM ","BitDepth":"24"},
        {"@type":"Audio","SamplingRate":"48000","Channels":"1","Duration":"1e30","BitDepth":"300"},
        {"@type":"Audio","SamplingRate":"48000","Channels":"1","Duration":"-1"},
        {"@type":"Video","Width":"1920","Height":"1080","FrameRate_Num":"24000","FrameRate_Den":"1001",
         "FrameCount":"240","Format":"AVC"},
        {"@type":"Video","Width":"1920","Height":"1080","FrameRate_Num":"0","FrameRate_Den":"1",
         "FrameRate":"23.976","Duration":"10"},
        {"@type":"Video","Width":"640"},
        {"@type":"Image","Width":"64","Height":"48","Format":"PNG"},
        {"@type":"Video","Width":"8","Height":"8","FrameRate":"25","Duration":"2.02"},
        {"@type":"Menu"}, {"@type":"audio","SamplingRate":"1","Channels":"1"}, {"Width":"1"}, {"@type":7},
        {"@type":"Other","Type":"Text"},
        {"@type":"Other","Type":"TIME CODE"},
        {"@type":"Time code","TimeCode":" 01:00:00:00 ","TimeCode_FirstFrame":"00:59:59:00"},
        {"@type":"Other","Type":"time code","TimeCode_FirstFrame":"02:00:00:00"}
    )");
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_EQ(full->container, "Wave");
    // The first track that has a code wins. The "TIME CODE" track has none and doesn't end the
    // search; the next has both fields, and TimeCode_FirstFrame goes before TimeCode; the code in
    // the last track comes too late.
    EXPECT_EQ(full->start_timecode, "00:59:59:00");
    // Numbering counts the tracks that were kept, so the first is 0 in spite of four dropped
    // before it. A sample count goes before the duration: 10 frames, not 99 seconds' worth. A
    // duration of 1e30 seconds stops at the 64-bit maximum and a negative one gives 0. A bit depth
    // of 300 doesn't fit and is left out, but the track stays.
    EXPECT_EQ(full->audio, (std::vector<import::AudioStream>{
                               {0, "PCM", ChannelLayout::mono(), 44100, 24, 10},
                               {1, "unknown", ChannelLayout::mono(), 48000, std::nullopt,
                                std::numeric_limits<std::uint64_t>::max()},
                               {2, "unknown", ChannelLayout::mono(), 48000, std::nullopt, 0}}));
    // Images share the numbering of the videos and have rate 0/1 and no frames. A zero numerator
    // makes the fraction unusable, so "23.976" is taken in thousandths as 23976/1000. Frames
    // worked out from a duration are not cut off: 23.976 × 10 = 239.76 gives 240, and 25 × 2.02 =
    // 50.5 gives 51.
    EXPECT_EQ(full->video, (std::vector<import::VideoStream>{{0, "AVC", 1920, 1080, 24000, 1001, 240},
                                                             {1, "unknown", 1920, 1080, 23976, 1000, 240},
                                                             {2, "PNG", 64, 48, 0, 1, 0},
                                                             {3, "unknown", 8, 8, 25000, 1000, 51}}));

    // A later "General" without "Format" empties the container; "TimeCode" stands in for the first frame.
    const auto later = from_tracks(R"({"@type":"General","Format":"MPEG-4"},{"@type":"General"},
        {"@type":"Time code"},{"@type":"Time code","TimeCode":"10:00:00:00"},
        {"@type":"Image","Width":"1","Height":"1"})",
                                   "clip");
    // The 1×1 image in the report is what makes this succeed, since a report without a single
    // usable stream is an error.
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->container, "");
    EXPECT_EQ(later->start_timecode, "10:00:00:00");
    EXPECT_EQ(later->name, "clip");
}

TEST(MediaInfoReport, ReportsWithoutStreamsOrTracks) {
    const MediaError missing{MediaError::Unreadable, "no media.track array"};
    // Each text is valid JSON of the wrong shape at some level: the key is missing, null, or an
    // object or array where the other is needed. All give one error, and none may crash the
    // reader.
    for (const char* text : {R"({})", R"({"media": null})", R"({"media": {"track": {}}})", R"({"media": []})",
                             R"([])", R"({"media": {"track": null}})"}) {
        const auto result = mediainfo::profile_from_json("/x.wav", *json::parse(text));
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), missing) << text;
    }
    EXPECT_EQ(missing.display(), "couldn't read what it says: no media.track array");
    // Here the array is present, so the report is readable and the error is NoStreams instead. The
    // last two have audio tracks, but "48000.0" and "2/0" are not whole numbers; the tracks are
    // dropped and nothing is left.
    for (const char* tracks : {"", R"({"@type":"General","Format":"Wave"},{"@type":"Menu"},{"@type":"Text"})",
                               R"({"@type":"Audio","SamplingRate":"48000.0","Channels":"2"})",
                               R"({"@type":"Audio","SamplingRate":"48000","Channels":"2/0"})"}) {
        EXPECT_EQ(from_tracks(tracks).error(), (MediaError{MediaError::NoStreams, {}})) << tracks;
    }
}

class ProgramChoice : public ::testing::Test {
protected:
    // The members below are built from temp_ and from one another, so their order matters. The
    // tool's copy is sought from the executable's folder: up to Contents, then down to
    // Resources/Tools.
    velmora::testing::TempFolder temp_{"velmora-program"};
    std::filesystem::path contents_ = temp_.path() / "Contents";
    std::filesystem::path exe_ = contents_ / "MacOS" / "velmora";
    std::filesystem::path copy_ = contents_ / "Resources" / "Tools" / "mediainfo";

    void SetUp() override {
        // The folders are created under the umask of whoever runs the test, which may leave them
        // writable for a group. The modes set afterwards give every test the same accepted
        // starting point. Only the executable's folder is made; the executable itself never
        // exists, so the choice rests on its path alone.
        std::filesystem::create_directories(copy_.parent_path());
        std::filesystem::create_directories(exe_.parent_path());
        ::chmod(contents_.c_str(), 0755);
        ::chmod((contents_ / "Resources").c_str(), 0755);
        ::chmod(copy_.parent_path().c_str(), 0755);
        write_file(copy_, "#!/bin/sh\nexit 0\n", 0755);
    }
};

TEST_F(ProgramChoice, TheCopyBesideTheExecutableOnlyWhenNobodyElseCanWriteIt) {
    EXPECT_EQ(mediainfo::choose_program(exe_), copy_.string());
    EXPECT_EQ(MediaInfoProbe(mediainfo::choose_program(exe_)).is_available(), true);

    struct Case {
        const char* what;
        std::filesystem::path changed;
        mode_t mode;
    };
    // Write permission for the group or for others is enough to refuse the copy, on the file
    // itself or on a folder above it, since whoever can write the folder can swap the file. The
    // sticky bit in 01777 doesn't make the folder acceptable.
    const Case cases[] = {{"copy 0775", copy_, 0775},
                          {"copy 0757", copy_, 0757},
                          {"Tools 0775", copy_.parent_path(), 0775},
                          {"Resources 0777", contents_ / "Resources", 01777}};
    for (const Case& c : cases) {
        ::chmod(c.changed.c_str(), c.mode);
        EXPECT_EQ(mediainfo::choose_program(exe_), "mediainfo") << c.what;
        ::chmod(c.changed.c_str(), 0755);
        // The mode is put back and the copy is chosen again, so each refusal comes from that one
        // change and not from an earlier case.
        EXPECT_EQ(mediainfo::choose_program(exe_), copy_.string()) << c.what;
    }

    // With no executable path, or one too short to have a Contents folder above it, the plain name
    // is the answer.
    EXPECT_EQ(mediainfo::choose_program(std::nullopt), "mediainfo");
    EXPECT_EQ(mediainfo::choose_program(std::filesystem::path("/velmora")), "mediainfo");
    EXPECT_EQ(mediainfo::choose_program(std::filesystem::path("velmora")), "mediainfo");
    // A folder, or nothing, in the copy's place.
    std::filesystem::remove(copy_);
    EXPECT_EQ(mediainfo::choose_program(exe_), "mediainfo");
    std::filesystem::create_directory(copy_);
    // The path exists again, but as a folder, so existence alone is not enough.
    EXPECT_EQ(mediainfo::choose_program(exe_), "mediainfo");
    // A link to a private regular file counts as that file.
    std::filesystem::remove(copy_);
    write_file(temp_.path() / "real", "#!/bin/sh\n", 0755);
    std::filesystem::create_symlink(temp_.path() / "real", copy_);
    // The target's mode is what counts: on Linux a link itself shows as writable by everyone and
    // would be refused. The returned path is still that of the link, not of its target.
    EXPECT_EQ(mediainfo::choose_program(exe_), copy_.string());
}

TEST_F(ProgramChoice, AnotherOwnersCopyIsNotRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs the superuser";
    // The mode stays 0755, so the different owner is the only thing that can cause the refusal.
    ASSERT_EQ(::chown(copy_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(mediainfo::choose_program(exe_), "mediainfo");
    // The copy goes back to the superuser first, so that the second refusal can come only from the
    // owner of the Resources folder.
    ASSERT_EQ(::chown(copy_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((contents_ / "Resources").c_str(), 65534, 65534), 0);
    EXPECT_EQ(mediainfo::choose_program(exe_), "mediainfo");
}

// The real tool, when installed (scripts/install-deps installs it), on files the writer makes.
TEST(MediaInfoRealTool, ProbesWrittenWaveFiles) {
    // The test needs a mediainfo that answers the version call; without one it is skipped, not
    // failed.
    const MediaInfoProbe probe = MediaInfoProbe::create();
    if (!probe.is_available())
        GTEST_SKIP() << "mediainfo is not installed (scripts/install-deps installs it)";
    velmora::testing::TempFolder temp("velmora-mediainfo-real");
    FileWriter writer(temp.path());
    struct Case {
        const char* name;
        ChannelLayout layout;
        std::uint32_t rate;
        std::size_t frames;
        std::string summary;
    };
    // The two files differ in layout, rate and length: one second of stereo, and 4410 / 44100 =
    // 0.1 s of mono. The summary shows kHz without needless decimals: 48000 is "48" and 44100 is
    // "44.1".
    const Case cases[] = {{"stereo24.wav", ChannelLayout::stereo(), 48000, 48000, "stereo · 48 kHz · PCM"},
                          {"mono24.wav", ChannelLayout::mono(), 44100, 4410, "mono · 44.1 kHz · PCM"}};
    for (const Case& c : cases) {
        const delivery::ExportFormat format{
            Container::Wav,
            delivery::Encoding{delivery::Encoding::PcmInt, delivery::BitDepth::TwentyFour,
                               delivery::Dither::None},
            {delivery::RateChoice::Convert, c.rate},
            c.layout};
        // The buffer holds one float per frame and channel, 48000 × 2 = 96000 for the stereo file,
        // while write() below is told the number of frames.
        const std::vector<float> silence(c.frames * format.channels(), 0.0f);
        auto file = writer.open(c.name, format, delivery::OnCollision::Overwrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->write(silence, c.frames));
        // The file must be finished before the tool reads it, since the sample count and the
        // container details are checked against it.
        ASSERT_TRUE((*file)->finish());

        const auto path = (temp.path() / c.name).string();
        const auto profile = probe.probe(path);
        ASSERT_TRUE(profile.has_value()) << c.name << ": " << profile.error().display();
        EXPECT_EQ(profile->container, "Wave") << c.name;
        ASSERT_EQ(profile->audio.size(), 1u) << c.name;
        EXPECT_EQ(profile->audio[0].sample_rate, c.rate) << c.name;
        EXPECT_EQ(profile->audio[0].layout, c.layout) << c.name;
        EXPECT_EQ(profile->audio[0].bit_depth, 24) << c.name;
        EXPECT_EQ(profile->audio[0].frames, c.frames) << c.name;
        EXPECT_EQ(profile->audio[0].codec, "PCM") << c.name;
        EXPECT_TRUE(profile->video.empty()) << c.name;
        EXPECT_EQ(summary(*profile), c.summary) << c.name;
    }
    // Not media at all.
    write_file(temp.path() / "notes.txt", "just text\n");
    // The tool does run and print a report for a text file; it just holds no stream. That is why
    // the kind is NoStreams and not Failed or Unreadable.
    EXPECT_EQ(probe.probe((temp.path() / "notes.txt").string()).error().kind, MediaError::NoStreams);
}

// The real tool on files FFmpeg's encoders and muxers write: a six-channel FLAC whose layout words are
// "L R C LFE Lb Rb" (back, not side, surrounds, so no named layout), AAC beside MPEG-4 video in MP4,
// MPEG-4 video at an NTSC rate in Matroska, and a PNG still.
TEST(MediaInfoRealTool, ProbesFilesWrittenWithFfmpeg) {
    const MediaInfoProbe probe = MediaInfoProbe::create();
    if (!probe.is_available())
        GTEST_SKIP() << "mediainfo is not installed (scripts/install-deps installs it)";
    velmora::testing::TempFolder temp("velmora-mediainfo-ffmpeg");
    using kestrel::testing::TestAudioStream;
    using kestrel::testing::TestMediaSpec;
    using kestrel::testing::TestStreamCodec;
    using kestrel::testing::TestVideoCodec;
    using kestrel::testing::TestVideoStream;

    // Fields not set here keep the defaults of the spec types. The 64×48 pictures expected of the
    // MP4 and the PNG come from there, so a change to those defaults shows up in this test.
    TestMediaSpec flac;
    flac.container = "flac";
    flac.audio.push_back({.codec = TestStreamCodec::Flac,
                          .sample_rate = 48000,
                          .channels = 6,
                          .layout_mask = AV_CH_LAYOUT_5POINT1_BACK,
                          .samples = kestrel::testing::test_ramp(48000, 6)});
    TestMediaSpec mp4;
    mp4.container = "mp4";
    mp4.video.push_back({.frame_rate_num = 25, .frame_rate_den = 1, .gop = 5, .frames = 50});
    // Two seconds of sound, 88200 frames, beside 50 pictures at 25 per second, which is two
    // seconds as well.
    mp4.audio.push_back({.codec = TestStreamCodec::Aac,
                         .sample_rate = 44100,
                         .channels = 2,
                         .samples = kestrel::testing::test_ramp(44100 * 2, 2)});
    TestMediaSpec mkv;
    mkv.container = "matroska";
    mkv.video.push_back(
        {.width = 96, .height = 64, .frame_rate_num = 30000, .frame_rate_den = 1001, .frames = 60});
    TestMediaSpec png;
    png.container = "image2";
    png.video.push_back({.codec = TestVideoCodec::Png, .frames = 1});

    struct Case {
        const char* name;
        // A reference, so the specs above have to be named objects that live as long as the table.
        const TestMediaSpec& spec;
        std::string container;
        std::vector<import::AudioStream> audio;
        std::vector<import::VideoStream> video;
        std::string summary;
    };
    // AAC has no bit depth to report. Its 88200 frames are no multiple of the codec's 1024-sample
    // block, so the expected count leaves out the encoder's padding. The NTSC rate stays the exact
    // fraction 30000/1001 in the profile and is rounded to 29.97 only in the summary. A still has
    // rate 0/1, shown as 0.00 fps.
    const Case cases[] = {
        {"six.flac",
         flac,
         "FLAC",
         {{0, "FLAC", *ChannelLayout::discrete(6), 48000, 16, 48000}},
         {},
         "discrete-6 · 48 kHz · FLAC"},
        {"clip.mp4",
         mp4,
         "MPEG-4",
         {{0, "AAC", ChannelLayout::stereo(), 44100, std::nullopt, 88200}},
         {{0, "MPEG-4 Visual", 64, 48, 25, 1, 50}},
         "64×48 · 25.00 fps · stereo"},
        {"ntsc.mkv",
         mkv,
         "Matroska",
         {},
         {{0, "MPEG-4 Visual", 96, 64, 30000, 1001, 60}},
         "96×64 · 29.97 fps · silent"},
        {"still.png", png, "PNG", {}, {{0, "PNG", 64, 48, 0, 1, 0}}, "64×48 · 0.00 fps · silent"},
    };
    for (const Case& c : cases) {
        const auto path = temp.path() / c.name;
        const auto written = kestrel::testing::write_test_media(path, c.spec);
        ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().message();
        const auto profile = probe.probe(path.string());
        ASSERT_TRUE(profile.has_value()) << c.name << ": " << profile.error().display();
        EXPECT_EQ(profile->container, c.container) << c.name;
        EXPECT_EQ(profile->audio, c.audio) << c.name;
        EXPECT_EQ(profile->video, c.video) << c.name;
        EXPECT_EQ(summary(*profile), c.summary) << c.name;
    }
}

}  // namespace
}  // namespace velmora
