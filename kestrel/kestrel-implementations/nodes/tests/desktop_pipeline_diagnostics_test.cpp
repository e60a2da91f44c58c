// The desktop player pipeline's reports: stuck requests, ledger entries, collected request hashes,
// the prebuffer setting and the pipeline thread.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/pipeline_diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player {
namespace {

using S = RequestState;

// Each request gets a semaphore of its own, so requests in a test share no wake-ups. `frame` may
// be fractional, which the reports print as a whole number.
SharedRequest video_request(std::uint64_t counter, double frame) {
    return Request::new_shared(Semaphore::new_shared(0, 1024), counter, Timestamp{frame, Timebase{1, 24}}, 1);
}

// Records the states in order after Initial, which each history already holds. A refused
// transition fails the test and ends this walk, but the calling test goes on, since ASSERT returns
// only from this function.
void walk(const SharedRequest& request, const NodeId& node, const std::vector<S>& states) {
    for (S state : states) ASSERT_TRUE(request->write()->update_state_for_node(node, state));
}

TEST(DesktopPipelineDiagnostics, StuckRequestsPrintEveryNodeHistory) {
    const NodeId source = new_v4_uuid();
    const NodeId upstream = new_v4_uuid();
    // Only one of the two nodes is named, so the report has to show both forms: a name with the
    // id, and the bare id.
    const DiagnosticNodeNames names{{upstream, "upstream"}};
    const std::vector<S> done{S::AwaitingResources, S::Resourced, S::Executing, S::Completed};

    SharedRequestList list = RequestList::new_shared();
    const SharedRequest finished = video_request(1, 0);
    walk(finished, source, done);
    // Canceled is an end state just as Completed is, so with both nodes ended this request must
    // not be reported.
    walk(finished, upstream, {S::Canceled});
    // Canceling has not ended, so one such node makes the request stuck, and its completed source
    // is printed as well. The position 12.75 appears as 12.
    const SharedRequest stuck = video_request(2, 12.75);
    walk(stuck, source, done);
    walk(stuck, upstream, {S::AwaitingResources, S::Resourced, S::Canceling});
    const SharedRequest waiting = video_request(3, 13);
    walk(waiting, source, {S::AwaitingResources});
    const SharedRequest untouched = video_request(4, 14);  // no node has recorded anything
    for (const SharedRequest& r : {finished, stuck, waiting, untouched}) list->write()->insert(r);

    // Only requests 2 and 3 appear, in list order, with the nodes in the order in which they first
    // recorded a state.
    const std::vector<std::string> expected = {
        "[pipeline] stuck video request counter=2 ts=12:\n",
        fmt::format(
            "[pipeline]   node {}: Initial -> AwaitingResources -> Resourced -> Executing -> Completed\n",
            uuid_to_string(source)),
        fmt::format(
            "[pipeline]   node upstream ({}): Initial -> AwaitingResources -> Resourced -> Canceling\n",
            uuid_to_string(upstream)),
        "[pipeline] stuck video request counter=3 ts=13:\n",
        fmt::format("[pipeline]   node {}: Initial -> AwaitingResources\n", uuid_to_string(source)),
    };
    EXPECT_EQ(stuck_request_lines("video", list, names), expected);

    std::string joined;
    for (const std::string& line : expected) joined += line;
    ::testing::internal::CaptureStderr();
    // The printing variant must write the same lines, with nothing added between them.
    eprint_stuck_requests("video", list, names);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), joined);

    EXPECT_TRUE(stuck_request_lines("audio", RequestList::new_shared(), names).empty());
}

TEST(DesktopPipelineDiagnostics, TheSeekLedgerNamesEachNodeAndItsStatesWithTheirSpan) {
    const NodeId source = new_v4_uuid();
    const NodeId mixer = new_v4_uuid();
    const SharedRequest request = video_request(7, 31.5);
    walk(request, source, {S::AwaitingResources, S::Resourced});
    walk(request, mixer, {S::AwaitingResources});
    // The times come from the real clock, so the expected span is worked out from the recorded
    // history, last entry minus first. A node without a record gives -1, which would show up as a
    // mismatch.
    auto span = [&](const NodeId& node) {
        for (const auto& [id, updates] : request->read()->node_updates())
            if (id == node) return updates.history.back().time_ms - updates.history.front().time_ms;
        return std::int64_t{-1};
    };
    // Unlike the stuck report, the ledger prints no id: a node missing from the names becomes
    // <unnamed>.
    const std::vector<std::string> expected = {
        "[pipeline] seek ledger (video) counter=7 ts=31:\n",
        fmt::format("[pipeline]   node <unnamed>: Initial -> AwaitingResources -> Resourced (span {}ms)\n",
                    span(source)),
        fmt::format("[pipeline]   node mixer: Initial -> AwaitingResources (span {}ms)\n", span(mixer)),
    };
    EXPECT_EQ(request_ledger_lines("video", *request->read(), DiagnosticNodeNames{{mixer, "mixer"}}),
              expected);
}

// The plus sign is fixed text in front of the offset, so an entry 5 ms before the base reads
// +-5ms. The last two cases leave the 64-bit range, as the minimum less 1 and the maximum plus 1,
// and must stop at the limit instead of wrapping.
TEST(DesktopPipelineDiagnostics, LedgerEntryIsTheStateAndItsOffset) {
    struct Case {
        std::int64_t time;
        std::int64_t base;
        S state;
        const char* text;
    };
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : std::vector<Case>{{1012, 1000, S::Resourced, "Resourced@+12ms"},
                                           {995, 1000, S::Resourced, "Resourced@+-5ms"},
                                           {1000, 1000, S::AwaitingInputs, "AwaitingInputs@+0ms"},
                                           {kMin, 1, S::Failed, "Failed@+-9223372036854775808ms"},
                                           {kMax, -1, S::Completed, "Completed@+9223372036854775807ms"}})
        EXPECT_EQ(ledger_entry_text(RequestStateEntry{c.time, c.state}, c.base), c.text);
}

// Gives a mock pin the one rate that fits its medium, equal to the rate in minute_at_24().
PropertiesMap pin_format(bool video) {
    PropertiesMap properties;
    if (video) {
        properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(Timebase{1, 24}));
    } else {
        properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    }
    return properties;
}

// One minute of a play at 24 frames per second with audio in 2,000-sample positions.
SchedulePolicy minute_at_24() {
    CadencePlan plan;
    plan.request_semaphore = Semaphore::new_shared(0, 1u << 20);
    plan.sample_rate = 48000;
    plan.audio_start_sample = 480;
    // 2,880,000 samples in positions of 2,000 make 1,440 audio requests, as many as the 24 × 60
    // video frames.
    plan.audio_sample_count = 48000 * 60;
    plan.video_frame_rate = Timebase{1, 24};
    plan.video_start_frame = 6;
    plan.video_frame_count = 24 * 60;
    return SchedulePolicy::from_plan(plan);
}

// The reference for the collector: a new hasher per request, with the same seed and the key
// written before the request. Reusing one hasher would let each hash depend on the requests before
// it.
std::vector<Hash128> one_by_one(IOutputPin& pin, const Uuid& key, std::vector<SharedRequest> requests) {
    std::vector<Hash128> hashes;
    for (const SharedRequest& request : requests) {
        KEHasher hasher = KEHasher::with_seed(0x5265717565737400ull);
        hasher.write(key.data(), key.size());
        auto hash = pin.hash_request(request, hasher);
        EXPECT_TRUE(hash);
        // A failed hash still takes a place, so later entries keep their index.
        hashes.push_back(hash ? *hash : 0);
    }
    return hashes;
}

TEST(DesktopPipelineDiagnostics, CollectedHashesEqualHashingEachRequest) {
    kestrel::test::MockUpstream video(pin_format(true));
    kestrel::test::MockUpstream audio(pin_format(false));
    const Uuid key = new_v4_uuid();
    SchedulePolicy policy = minute_at_24();
    // The plan starts at frame 6. Moving the cursor to 0 makes the index into the collected video
    // hashes equal to the frame number, which the stride check at the end relies on.
    policy.next_video_frame = 0;
    const SchedulePolicy before = policy;

    auto full = collect_request_hashes(policy, key, video.output, audio.output, false);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->video.size(), 1440u);
    EXPECT_EQ(full->audio.size(), 1440u);

    // The same requests, built and hashed one at a time.
    SchedulePolicy copy = before;
    // Builds from a copy until the policy has no more requests, because building advances its
    // cursors and counters.
    std::vector<SharedRequest> frames;
    std::vector<SharedRequest> chunks;
    while (auto r = copy.build_next_video_request()) frames.push_back(*r);
    while (auto r = copy.build_next_audio_request()) chunks.push_back(*r);
    EXPECT_EQ(full->video, one_by_one(*video.output, key, frames));
    EXPECT_EQ(full->audio, one_by_one(*audio.output, key, chunks));

    // The play's own policy is untouched.
    EXPECT_EQ(policy.next_video_frame, before.next_video_frame);
    // Collecting while a play is running must not move its cursors, or the play would skip the
    // requests that were only hashed.
    EXPECT_EQ(policy.next_audio_position, before.next_audio_position);
    EXPECT_EQ(policy.video_request_counter, before.video_request_counter);
    EXPECT_EQ(policy.issued_audio_samples, before.issued_audio_samples);

    auto limited = collect_request_hashes(policy, key, video.output, audio.output, true);
    ASSERT_TRUE(limited);
    // The limit is 24 requests for each medium, here the first second of both: 24 frames, and 24 ×
    // 2,000 samples. They must be a prefix of the full collection.
    EXPECT_EQ(limited->video, std::vector<Hash128>(full->video.begin(), full->video.begin() + 24));
    EXPECT_EQ(limited->audio, std::vector<Hash128>(full->audio.begin(), full->audio.begin() + 24));

    // The hashes are the key's; a medium without a pin is skipped.
    auto other = collect_request_hashes(policy, new_v4_uuid(), video.output, nullptr, true);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->video.size(), 24u);
    EXPECT_TRUE(other->audio.empty());
    // Same requests, other key: not one hash may stay the same.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NE(other->video[i], limited->video[i]);

    // A stride and a cursor moved by a seek are followed.
    policy.next_video_frame = 1430;
    // From 1430 in steps of 4 come 1430, 1434 and 1438; 1442 lies past the end at 1440. Matching
    // the full collection also shows that a hash follows the frame, not how many requests were
    // built before it.
    policy.stride = 4;
    auto tail = collect_request_hashes(policy, key, video.output, nullptr, false);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->video, (std::vector<Hash128>{full->video[1430], full->video[1434], full->video[1438]}));
}

TEST(DesktopPipelineDiagnostics, HashCollectionStopsAtTheFirstError) {
    kestrel::test::MockUpstream audio(pin_format(false));
    auto orphan = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);  // no parent node
    auto orphan_pin = query_interface_from_shared<IOutputPin>(orphan);
    // The audio pin would work, but the failing video pin decides: the caller gets that pin's
    // error unchanged and no partial lists.
    auto failed = collect_request_hashes(minute_at_24(), new_v4_uuid(), orphan_pin, audio.output, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Output pin does not have a parent node assigned");
}

TEST(DesktopPipelineDiagnostics, PrebufferSettingResolvesWithFloorAndDefault) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t samples;
        std::optional<std::uint64_t> warned;
    };
    // Text that is no positive number falls back to 4800 without a warning; this covers 0, a lone
    // sign, and twenty nines, which exceed 64 bits. A positive number below 480 is raised to 480
    // and warned about, while 480 itself is not. Surrounding spaces and a leading plus are
    // accepted.
    const std::vector<Case> cases = {
        {std::nullopt, 4800, {}},
        {"", 4800, {}},
        {"abc", 4800, {}},
        {"0", 4800, {}},
        {"+", 4800, {}},
        {"-1", 4800, {}},
        {std::string(20, '9'), 4800, {}},
        {"100", 480, 100},
        {"1", 480, 1},
        {"479", 480, 479},
        {"480", 480, {}},
        {" 960 ", 960, {}},
        {"+960", 960, {}},
    };
    for (const Case& c : cases) {
        // A new capture per case, so the line count below belongs to this setting alone.
        velmora::log::Capture capture("warn");
        EXPECT_EQ(resolve_audio_prebuffer_samples(c.text), c.samples) << c.text.value_or("(unset)");
        const auto lines = capture.lines();
        if (c.warned) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].target, std::string(kPlaybackContextLogTarget));
            EXPECT_EQ(
                lines[0].message,
                fmt::format("KE_AUDIO_PREBUFFER_SAMPLES={} is below the 480-frame floor (one cubeb callback "
                            "at 48 kHz); using 480.",
                            *c.warned));
        } else {
            EXPECT_TRUE(lines.empty()) << c.text.value_or("(unset)");
        }
    }
}

TEST(DesktopPipelineDiagnostics, PrebufferSettingIsReadOncePerProcess) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The setting is cached for the life of the process, so each value needs a fresh one. The
    // threadsafe style runs the test program anew, where a plain fork would inherit a value
    // already read here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [text, samples] : std::vector<std::pair<const char*, std::uint64_t>>{
             {nullptr, 4800}, {" 960 ", 960}, {"100", 480}, {"\xc3(", 4800}}) {
        if (text)
            setenv("KE_AUDIO_PREBUFFER_SAMPLES", text, 1);
        else
            unsetenv("KE_AUDIO_PREBUFFER_SAMPLES");
        // The child reads the setting, changes the variable to 2400 and reads again. As 2400 is
        // valid and is none of the expected values, exit code 0 proves that the second read came
        // from the cache.
        EXPECT_EXIT(
            {
                const bool first = audio_prebuffer_samples() == samples;
                setenv("KE_AUDIO_PREBUFFER_SAMPLES", "2400", 1);
                std::exit(first && audio_prebuffer_samples() == samples ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (text ? text : "(unset)");
    }
    // The variable and the style are process-wide, so both are put back for the tests that follow.
    unsetenv("KE_AUDIO_PREBUFFER_SAMPLES");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(DesktopPipelineDiagnostics, PipelineThreadRunsItsBodyAndHandsBackTheResult) {
    velmora::log::Capture capture("warn");  // the real-time class may be refused: a warning only
    const auto caller = std::this_thread::get_id();
    auto thread = start_pipeline_thread([caller] {
        // Linux limits a thread name to 15 characters and a terminator, so 16 bytes always hold
        // it.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The comparison is made inside the body, since only there is the current id that of the
        // new thread.
        return std::make_pair(std::string(name), std::this_thread::get_id() != caller);
    });
    const auto [name, elsewhere] = thread.join();
    EXPECT_EQ(name, "ke-pipeline");
    EXPECT_TRUE(elsewhere);

    // A move-only result, and a handle dropped without join.
    auto moved = start_pipeline_thread([] { return std::make_unique<int>(7); });
    // Compiles only if the result is moved out of the handle, as unique_ptr cannot be copied.
    EXPECT_EQ(*moved.join(), 7);
    std::atomic<bool> ran{false};
    {
        // The body refers to a local variable, so dropping the handle has to wait for the thread.
        // The check right after the scope would otherwise race with it.
        auto dropped = start_pipeline_thread([&] { return ran.exchange(true); });
    }
    EXPECT_TRUE(ran.load());
}

// A seek's replayed hashes against a play's: compared from the landing on, as far as both go.
TEST(DesktopPipelineDiagnostics, HashEchoVerdicts) {
    // `from` is an index into this list, and the comparison covers the shorter of the replay and
    // what is left from there. For {11, 99, 13} from 1, the second hash differs from 12, so the
    // verdict names request 1 + 1 = 2, yet still counts all 3 in the overlap. A landing at 9
    // leaves nothing to compare, which counts as a match.
    const std::vector<Hash128> play{10, 11, 12, 13, 14};
    struct Case {
        const char* what;
        std::vector<Hash128> played;
        std::uint64_t from;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {"all equal from the landing", {12, 13, 14}, 2, "matches (3 hashes)"},
        {"replay longer than what is left", {13, 14, 99, 98}, 3, "matches (2 hashes)"},
        {"differs after one", {11, 99, 13}, 1, "DIVERGED at request 2 (3 compared)"},
        {"differs at once", {0}, 0, "DIVERGED at request 0 (1 compared)"},
        {"landing past the end", {10}, 9, "matches (0 hashes)"},
        {"nothing replayed", {}, 1, "matches (0 hashes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(hash_echo_verdict(c.played, play, c.from), c.verdict) << c.what;
}

// The seek, restride and presentation histories keep the newest 64 records, oldest first.
TEST(DesktopPipelineDiagnostics, HistoriesKeepTheNewestSixtyFour) {
    // Sizes on both sides of the limit: 64 records still keep generation 1, 65 start at 2, and 200
    // leave 137 to 200.
    for (std::uint64_t pushed : {1u, 64u, 65u, 200u}) {
        std::vector<SeekRecord> history;
        for (std::uint64_t g = 1; g <= pushed; ++g) push_history(history, SeekRecord{std::nullopt, g});
        ASSERT_EQ(history.size(), std::min<std::uint64_t>(pushed, 64)) << pushed;
        EXPECT_EQ(history.back().generation, pushed);
        EXPECT_EQ(history.front().generation, pushed > 64 ? pushed - 63 : 1) << pushed;
    }
}

}  // namespace
}  // namespace kestrel::desktop_player
