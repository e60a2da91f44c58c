/*
 * Runs the scanner's probing, its JSON forms and its cache file against small shell scripts that
 * stand in for the probe program, and twice against the real one. A script written to a temporary
 * folder is started with a triple's three codes as arguments, and its standard output, standard
 * error, exit status or signal becomes a ScanOutcome. Those outcomes sit in the records of a
 * ScanCache, which the tests save, damage, reload and feed back into scan_components. The rescan
 * test depends on order, because each scan starts from the cache the previous one returned.
 */
#include "kestrel/kestrel-audio-unit/scan.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "base/testing/temp_folder.hpp"

namespace kestrel::audio_unit::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A probe program written as a shell script.
fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    // The temporary stream is closed at the end of this statement, so the text is written out and
    // no write handle is left open when the script is later executed.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

const ComponentTriple kTriple{0x61756678, 0x61626364, 0x77787A79};  // 'aufx' 'abcd' 'wxzy'

// The text must match the JSON writer byte for byte, including key order and "0.0", because
// ProbeOutcomes writes the parsed report again and compares it with this. It must also stay free
// of single quotes, since the scripts wrap it in them.
constexpr const char* kReport =
    R"({"input_channels":2,"output_channels":2,"latency_samples":499,"accepts_midi":false,)"
    R"("params":[{"address":7,"identifier":"mix","display_name":"Mix","value":0.5,"min_value":0.0,)"
    R"("max_value":1.0,"unit":2,"flags":0}],"value_strings":{"7":"50%"},"step_strings":{"7":["Dry","Wet"]}})";

TEST(AudioUnitScan, TriplesInJson) {
    // The subtype bytes E0 E9 EE F5 lie outside ASCII. The text checks cover just what surrounds
    // that code, and the round trip proves the four bytes survive.
    const ComponentTriple triple{0x61756678, 0xE0E9EEF5, 0x74657374};
    velmora::json::Writer w;
    w.item(triple);
    const std::string text = w.str();
    EXPECT_TRUE(text.starts_with(R"({"component_type":"aufx","subtype":")")) << text;
    EXPECT_TRUE(text.ends_with(R"(","manufacturer":"test"})")) << text;
    auto value = velmora::json::parse(text);
    ASSERT_TRUE(value);
    auto back = velmora::json::read<ComponentTriple>(*value);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, triple);

    // Five characters are still valid JSON, so parse succeeds and the refusal has to come from
    // reading the value as a triple.
    auto five = velmora::json::parse(R"({"component_type":"aufx","subtype":"abcde","manufacturer":"test"})");
    ASSERT_TRUE(five);
    auto refused = velmora::json::read<ComponentTriple>(*five);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find(R"("abcde" is not a four-character OSType code)"),
              std::string::npos)
        << refused.error().display();
}

TEST(AudioUnitScan, ProbeOutcomes) {
    velmora::testing::TempFolder folder;
    // Each call needs its own name, since the name becomes the script's file in the shared folder.
    // The 20 second default leaves room for a slow machine; the hang case passes its own short
    // limit.
    const auto probe = [&](const std::string& name, const std::string& body,
                           std::chrono::milliseconds limit = 20s) {
        return probe_one(script(folder.path(), name, body), kTriple, limit);
    };

    // Blank lines around the report must be tolerated. The report goes through %s and not into the
    // format itself, because its "50%" would otherwise be taken as a conversion.
    const ScanOutcome reported = probe("report", std::string("printf '\\n\\n%s\\n\\n' '") + kReport + "'");
    ASSERT_EQ(reported.kind, ScanOutcome::Kind::Probed) << reported.text;
    EXPECT_EQ(reported.probe.latency_samples, 499u);
    ASSERT_EQ(reported.probe.params.size(), 1u);
    EXPECT_EQ(reported.probe.params[0].display_name, "Mix");
    EXPECT_EQ(reported.probe.value_strings.at(7), "50%");
    EXPECT_EQ(reported.probe.step_strings.at(7), (std::vector<std::string>{"Dry", "Wet"}));
    velmora::json::Writer w;
    w.item(reported.probe);
    EXPECT_EQ(w.str(), kReport);

    // The three codes are the arguments, in order.
    const ScanOutcome args = probe("args", "echo \"$1|$2|$3|$#\" >&2; exit 1");
    // With a failing exit, standard error becomes the outcome's text, without the newline that
    // echo adds. The final 3 is the argument count, so nothing else is passed.
    EXPECT_EQ(args.text, "aufx|abcd|wxzy|3");

    struct Case {
        const char* name;
        std::string body;
        ScanOutcome::Kind kind;
        std::string text;  // a prefix for reader messages
    };
    // Two reports in one output and a null where a number belongs are both unreadable, even though
    // the exit status is 0. Standard error is preferred as the reason, and the exit status is
    // named when the script prints nothing. In the crash row $$ is the shell's own process id, so
    // the probe itself dies by the signal.
    const std::vector<Case> cases = {
        {"doubled", std::string("echo '") + kReport + "'; echo '" + kReport + "'", ScanOutcome::Kind::Failed,
         "unreadable probe report: "},
        {"non_finite",
         R"(echo '{"input_channels":0,"output_channels":0,"latency_samples":0,"accepts_midi":false,)"
         R"("params":[{"address":1,"identifier":"a","display_name":"A","value":null,"min_value":0.0,)"
         R"("max_value":1.0,"unit":0,"flags":0}],"value_strings":{},"step_strings":{}}')",
         ScanOutcome::Kind::Failed, "unreadable probe report: "},
        {"line", "echo '  the unit is broken  ' >&2; exit 1", ScanOutcome::Kind::Failed,
         "the unit is broken"},
        {"silent", "exit 1", ScanOutcome::Kind::Failed, "probe exited with exit status: 1"},
        {"crash", "kill -SEGV $$", ScanOutcome::Kind::Crashed, "signal: 11 (SIGSEGV)"},
    };
    for (const Case& c : cases) {
        const ScanOutcome outcome = probe(c.name, c.body);
        EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.text;
        EXPECT_TRUE(outcome.text.starts_with(c.text)) << c.name << ": " << outcome.text;
    }

    // The script would sleep 5 seconds against a limit of 200 ms, so the outcome has to come from
    // the limit and not from the script ending.
    const ScanOutcome hung = probe("hang", "sleep 5", 200ms);
    EXPECT_EQ(hung.kind, ScanOutcome::Kind::TimedOut);

    // A program that cannot be started is an ordinary Failed outcome carrying the system's
    // message, so callers have no separate error path to handle.
    const ScanOutcome missing = probe_one(folder.path() / "absent", kTriple, 20s);
    EXPECT_EQ(missing.kind, ScanOutcome::Kind::Failed);
    EXPECT_EQ(missing.text, "scanner did not start: No such file or directory (os error 2)");
}

TEST(AudioUnitScan, TheRealProgramSaysUnitsAreNotAvailable) {
    const ScanOutcome outcome = probe_one(VELMORA_AU_SCAN_PATH, kTriple, kProbeTimeout);
    EXPECT_EQ(outcome.kind, ScanOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text, "'aufx' 'abcd' 'wxzy': Audio Units are not available on Linux");
}

ComponentInfo component(const char* subtype, std::uint32_t version) {
    // A code that does not parse falls back to a default triple without failing the test here, so
    // callers should pass four-character subtypes.
    auto triple = ComponentTriple::parse("aufx", subtype, "test");
    return ComponentInfo{.triple = triple.value_or(ComponentTriple{}), .name = subtype, .version = version};
}

// A file that cannot be opened reads as an empty string, which lets the run counter below report
// that nothing ran.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AudioUnitScan, CacheFiles) {
    velmora::testing::TempFolder folder;
    // Neither "new" nor "deeper" exists yet, so save has to create the whole chain of folders.
    const fs::path path = folder.path() / "new" / "deeper" / "au-scan.json";
    ScanCache cache;
    cache.records.push_back({component("dely", 0x00010000), ScanKey{0x00010000},
                             ScanOutcome{ScanOutcome::Kind::Crashed, {}, "signal: 11 (SIGSEGV)"}});
    // The accented subtype is four characters but more than four bytes in UTF-8, so it checks that
    // codes are counted and stored by character. Its empty ScanKey is the form without a version.
    cache.records.push_back(
        {component("\u00e9q\u00e9q", 0), ScanKey{}, ScanOutcome{ScanOutcome::Kind::TimedOut, {}, {}}});
    ScanOutcome probed{ScanOutcome::Kind::Probed, {}, {}};
    probed.probe.params.push_back(ParamInfo{7, "mix", "Mix", 0.5f, 0.0f, 1.0f, 0, 0});
    probed.probe.value_strings[7] = "50%";
    cache.records.push_back({component("verb", 3), ScanKey{3}, probed});
    ASSERT_TRUE(cache.save(path));
    EXPECT_FALSE(fs::exists(folder.path() / "new" / "deeper" / "au-scan.json.tmp"));
    const std::string text = read_text(path);
    EXPECT_TRUE(
        text.starts_with("{\n  \"version\": 1,\n  \"records\": [\n    {\n      \"component\": {\n"
                         "        \"triple\": {\n          \"component_type\": \"aufx\",\n"))
        << text;
    // A key without a version is written as a bare string, while one with a version is an object;
    // 65536 is 0x00010000 in decimal.
    EXPECT_NE(text.find("\"key\": \"TripleOnly\""), std::string::npos);
    EXPECT_NE(text.find("\"key\": {\n        \"Version\": 65536\n      }"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n"));

    const ScanCache loaded = ScanCache::load(path);
    ASSERT_EQ(loaded.records.size(), 3u);
    EXPECT_EQ(loaded.records[0].component, cache.records[0].component);
    EXPECT_EQ(loaded.records[0].outcome.text, "signal: 11 (SIGSEGV)");
    EXPECT_FALSE(loaded.records[1].key.version);
    EXPECT_EQ(loaded.records[1].component.triple, cache.records[1].component.triple);
    EXPECT_EQ(loaded.records[1].outcome.kind, ScanOutcome::Kind::TimedOut);
    EXPECT_EQ(loaded.records[2].outcome.probe.value_strings.at(7), "50%");
    // A lookup by triple gives a pointer to the record, or null when the cache has none for it.
    ASSERT_NE(loaded.query_record(cache.records[2].component.triple), nullptr);
    EXPECT_EQ(loaded.query_record(component("none", 1).triple), nullptr);

    // A foreign version, text that is not JSON, a bad code or an unknown outcome: an empty cache.
    std::string version_two = text;
    // The lengths 12, 6 and 10 are those of the searched texts with their quotes. The first match
    // for the version is the file's own, at the top. If the layout changed and a search failed,
    // replace would throw instead of leaving the text undamaged.
    version_two.replace(version_two.find("\"version\": 1"), 12, "\"version\": 2");
    std::string bad_code = text;
    bad_code.replace(bad_code.find("\"aufx\""), 6, "\"aufxx\"");
    std::string bad_outcome = text;
    bad_outcome.replace(bad_outcome.find("\"TimedOut\""), 10, "\"Hung\"");
    // The bad code sits in the first record and the bad outcome in the second, yet the whole cache
    // is dropped: one unreadable record is not skipped on its own.
    for (const std::string& damaged : {version_two, std::string("not json"), bad_code, bad_outcome}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        const ScanCache empty = ScanCache::load(path);
        EXPECT_EQ(empty.version, 1u);
        EXPECT_TRUE(empty.records.empty()) << damaged.substr(0, 40);
    }
    EXPECT_TRUE(ScanCache::load(folder.path() / "absent.json").records.empty());
}

TEST(AudioUnitScan, WhichComponentsAreProbedAgain) {
    velmora::testing::TempFolder folder;
    // The program counts its runs in a file beside it, and reports a unit without parameters.
    const fs::path program =
        script(folder.path(), "probe",
               "echo \"$2\" >> \"$(dirname \"$0\")/runs\"\n"
               R"(echo '{"input_channels":2,"output_channels":2,"latency_samples":0,"accepts_midi":false,)"
               R"("params":[],"value_strings":{},"step_strings":{}}')");
    // Reading also deletes the file, so each call returns the subtypes probed since the previous
    // call, in order.
    const auto runs = [&] {
        const std::string text = read_text(folder.path() / "runs");
        fs::remove(folder.path() / "runs");
        return text;
    };
    ScanCache cache;
    // Version 0 counts as no version: "trip" is recorded with a key that has none, which the
    // second scan relies on.
    const std::vector<ComponentInfo> first = {component("bump", 0x00010000), component("same", 5),
                                              component("trip", 0), component("zero", 7),
                                              component("gone", 1)};
    cache = scan_components(first, cache, program, false, {});
    EXPECT_EQ(runs(), "bump\nsame\ntrip\nzero\ngone\n");
    ASSERT_EQ(cache.records.size(), 5u);
    EXPECT_FALSE(cache.records[2].key.version);

    std::vector<std::string> progress;
    // "bump" has a new version and "newc" has no record, so both are probed. "trip" is skipped
    // although it now lists 9, because its record's key has no version to disagree with. "zero"
    // goes the other way, from 7 to no version, and is probed again.
    const std::vector<ComponentInfo> second = {component("bump", 0x00010100), component("same", 5),
                                               component("trip", 9), component("zero", 0),
                                               component("newc", 2)};
    // Progress counts from 1 and is reported for skipped components too, so the count reaches 5/5
    // although three probes run.
    cache = scan_components(
        second, cache, program, false, [&](std::size_t at, std::size_t count, const ComponentInfo& info) {
            progress.push_back(std::to_string(at) + "/" + std::to_string(count) + " " + info.name);
        });
    EXPECT_EQ(runs(), "bump\nzero\nnewc\n");
    EXPECT_EQ(progress,
              (std::vector<std::string>{"1/5 bump", "2/5 same", "3/5 trip", "4/5 zero", "5/5 newc"}));
    // The result follows the new list's order and length, so "gone" loses its record and "newc"
    // takes the last place.
    ASSERT_EQ(cache.records.size(), 5u);
    EXPECT_EQ(cache.records[0].key.version, 0x00010100u);
    EXPECT_EQ(cache.records[2].component.name, "trip");
    EXPECT_EQ(cache.records[2].component.version, 0u);  // skipped records keep what was listed then
    EXPECT_FALSE(cache.records[3].key.version);
    EXPECT_EQ(cache.records[4].component.name, "newc");
    EXPECT_EQ(cache.records[4].outcome.kind, ScanOutcome::Kind::Probed);

    // Passing true probes the listed components whatever their records say. That is how "trip"
    // finally gets a key with version 9.
    cache = scan_components({component("same", 5), component("trip", 9)}, cache, program, true, {});
    EXPECT_EQ(runs(), "same\ntrip\n");
    ASSERT_EQ(cache.records.size(), 2u);
    EXPECT_EQ(cache.records[1].key.version, 9u);
}

TEST(AudioUnitScan, ListedTriplesScannedThroughTheRealProgramFail) {
    // A failed probe still yields a record for its component, so the result has two entries and
    // not none.
    const ScanCache cache = scan_components({component("dely", 1), component("verb", 0)}, ScanCache{},
                                            VELMORA_AU_SCAN_PATH, false, {});
    ASSERT_EQ(cache.records.size(), 2u);
    for (const ScanRecord& record : cache.records) {
        EXPECT_EQ(record.outcome.kind, ScanOutcome::Kind::Failed);
        EXPECT_EQ(record.outcome.text,
                  record.component.triple.display() + ": Audio Units are not available on Linux");
    }
}

}  // namespace
}  // namespace kestrel::audio_unit::scan
