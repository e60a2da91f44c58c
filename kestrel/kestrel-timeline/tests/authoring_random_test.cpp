// A randomized authoring run: tracks, clips with and without offsets under both overlap policies,
// filters and control writes, with verbs made to fail on purpose. Run in its own process with
// KESTREL_PLAYER_CHECKED set as well, where every incremental update is also compared with a
// from-scratch derivation by the timeline itself.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {
namespace {

// The state that a failed verb must leave alone, held as copies so that it stays fixed while the
// timeline moves on. The defaulted comparison covers all four members, and a member added later
// joins it automatically.
struct Snapshot {
    std::vector<authoring::Track> tracks;
    std::optional<TimelineIr> ir;
    ElementIndex index;
    std::map<SpanKey, SpanEdit> edits;

    explicit Snapshot(const Timeline& t)
        : tracks(t.tracks()), ir(t.ir()), index(t.element_index()), edits(t.change_set().span_edits()) {}
    bool operator==(const Snapshot&) const = default;
};

// One random run on one timeline. All choices are drawn from the one seeded generator, so a seed
// and policy repeat the same sequence with the same standard library. Adding, removing or
// reordering a draw changes everything that follows it.
class AuthoringRun {
public:
    AuthoringRun(std::uint32_t seed, OverlapPolicy policy) : rng_(seed), timeline_(make(policy)) {}

    // Takes a snapshot, runs one random verb and then checks the result. Out of 100 picks, 8
    // create a track, 52 a clip and 10 a filter, and clip, track and filter controls get 10 each.
    // A refused verb must leave the snapshot unchanged, and the derived form is checked after
    // successes and failures alike.
    void step() {
        const Snapshot before(timeline_);
        const int pick = below(100);
        std::string verb;
        std::optional<Uuid> fresh;  // a new id the verb tried to claim
        bool ok = false;
        if (pick < 8) {
            verb = "create_track";
            // About one track in four asks for an id already in use, to provoke a refusal. The
            // pool mixes track, clip and filter ids, so clashes across kinds occur too.
            const bool reuse = below(4) == 0 && !ids_.empty();
            const Uuid id =
                reuse ? ids_[static_cast<std::size_t>(below(static_cast<int>(ids_.size())))] : next_id(0x7A);
            // A reused id belongs to an existing element and must stay in the index after a
            // failure, so it is not marked as fresh.
            if (!reuse) fresh = id;
            // The index moves down even when the call fails, so later tracks do not compete for
            // it. About one track in six is created disabled.
            ok = timeline_.create_track({id}, next_index_--, below(6) != 0).has_value();
            if (ok) ids_.push_back(id);
        } else if (pick < 60) {
            verb = "create_clip";
            auto track = random_track();
            const bool reuse = below(10) == 0 && !ids_.empty();
            const Uuid id =
                reuse ? ids_[static_cast<std::size_t>(below(static_cast<int>(ids_.size())))] : next_id(0xC1);
            if (!reuse) fresh = id;
            ClipSpec spec =
                audio_spec(1 + below(400), std::nullopt, "/media/" + std::to_string(below(4)) + ".wav");
            // Half the clips get an offset from 0 to 2999. With durations of up to 400 ticks,
            // overlaps soon become common, which exercises both policies.
            if (below(2) == 0) spec.offset = Timestamp{static_cast<double>(below(3000)), kTicks};
            spec.start = below(100);
            spec.play_audio = below(8) != 0;
            // Video is tried on the track with index 0, for about a quarter of its clips, and half
            // of those use a placeholder source.
            if (track->track().index == 0 && below(4) == 0) {
                spec.play_video = true;
                if (below(2) == 0) spec.source = ClipSource::placeholder();
            }
            ok = track->create_clip({id}, spec).has_value();
            if (ok) ids_.push_back(id);
        } else if (pick < 70) {
            verb = "create_filter";
            auto clip = random_clip();
            // Nothing has been changed yet, so the step can end here without any checks. The
            // control branches do the same when they find no target.
            if (!clip) return;
            // No test for an empty pool is needed, as it starts with the id of the first track.
            const bool reuse = below(6) == 0;
            const Uuid id =
                reuse ? ids_[static_cast<std::size_t>(below(static_cast<int>(ids_.size())))] : next_id(0xF1);
            if (!reuse) fresh = id;
            auto filter = clip->create_filter({id}, "vst3");
            ok = filter.has_value();
            if (ok) {
                ids_.push_back(id);
                // Keeps the handle, because `random_filter` draws from this list and does not
                // search the timeline.
                filters_.push_back(*filter);
            }
        } else if (pick < 80) {
            verb = "clip control";
            auto clip = random_clip();
            if (!clip) return;
            // A keyframed gate on a clip has to be refused and a constant gain accepted, so the
            // outcome is known in advance and checked exactly.
            const bool keyframed_gate = below(4) == 0;
            ClipControlWrite write =
                keyframed_gate
                    ? ClipControlWrite{MixerControl::mute(),
                                       AuthoredValue::keyframes(
                                           {{ControlValue::of_bool(true), Timestamp{0, kTicks}}})}
                    : ClipControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(
                                                                 0.01f * static_cast<float>(below(100))))};
            ok = clip->with_control(write).has_value();
            EXPECT_EQ(ok, !keyframed_gate);
        } else if (pick < 90) {
            verb = "track control";
            auto track = random_track();
            ok = track
                     ->with_control(
                         TrackControlWrite{MixerControl::routing_cell(static_cast<std::uint32_t>(below(2)),
                                                                      static_cast<std::uint32_t>(below(10))),
                                           AuthoredValue::constant(ControlValue::of_float(0.5f))})
                     .has_value();
            // Routing cells are valid on any track, including disabled ones and those without
            // clips, so a refusal here is an error.
            EXPECT_TRUE(ok);
        } else {
            verb = "filter control";
            std::optional<FilterMut> filter = random_filter();
            if (!filter) return;
            // About one write in three aims at the mixer's root, which a vst3 filter does not own
            // and has to refuse.
            const bool foreign = below(3) == 0;
            auto address = ControlAddress::from_str(
                foreign ? "audio_mixer.input[0].master" : "vst3.param[" + std::to_string(below(10)) + "]");
            ok = filter
                     ->with_control(
                         ControlWrite{*address, AuthoredValue::constant(ControlValue::of_float(0.5f))})
                     .has_value();
            EXPECT_EQ(ok, !foreign);
        }
        SCOPED_TRACE(verb);
        if (!ok) {
            ++failures_;
            // Has to come before the reclaim below, which adds a clip and so changes the timeline
            // on purpose.
            EXPECT_TRUE(Snapshot(timeline_) == before) << "a failed " << verb << " changed the timeline";
            if (fresh) {
                // The snapshot comparison already covers the index. This check names the likely
                // culprit directly: a new id left behind by the refused verb.
                EXPECT_EQ(timeline_.element_index().find(*fresh), nullptr);
            }
            if (fresh && verb == "create_clip") {
                // The refused id can be claimed again by a clip that fits.
                auto track = timeline_.query_track_mut(timeline_.tracks().front().id.uuid);
                // Reclaimed clips sit at 10,000,000, then 20,000,000 and so on. They are 10 ticks
                // long, so they cannot meet one another, and they lie far beyond the random
                // offsets below 3000.
                auto again = track->create_clip(
                    {*fresh}, audio_spec(10, 10'000'000 * static_cast<std::int64_t>(++reclaims_)));
                EXPECT_TRUE(again) << again.error().message();
                ids_.push_back(*fresh);
            }
        }
        check_form();
    }

    int failures() const noexcept { return failures_; }

private:
    // Static because the constructor calls it while the members are still being initialised. The
    // frame timebase of 1/48000 matches the default sample rate, so a tick lasts equally long
    // whether video or audio sets the timebase.
    static Timeline make(OverlapPolicy policy) {
        TimelineFormat format = audio_format();
        format.video = TimelineVideoFormat{};
        format.video->timebase = Timebase{1, 48000};
        Timeline timeline(TimelineId{}, format, policy);
        // Its id is the one `ids_` starts with, and it makes sure that `random_track` has
        // something to pick from.
        EXPECT_TRUE(timeline.create_track(track_id(0), 0, true));
        return timeline;
    }

    // Checks the incrementally kept form in two ways: against a derivation from the current
    // tracks, and by comparing the recorded changes with a diff from the baseline. Before a form
    // exists there is nothing to compare.
    void check_form() {
        const auto& ir = timeline_.ir();
        if (!ir) return;
        auto scratch = TimelineIr::derive(timeline_.tracks(), timeline_.overlap_policy(), ir->timebase,
                                          ir->timebase_is_video);
        ASSERT_TRUE(scratch) << scratch.error().message();
        EXPECT_TRUE(*scratch == *ir);
        if (!baseline_) {
            // As graph creation does: the realized form is the baseline, the change set starts empty.
            baseline_ = *ir;
            // The clear happens once. From then on the change set gathers edits over all later
            // steps, which is why it is compared with a diff from the baseline and not from the
            // previous step.
            const_cast<ChangeSet&>(timeline_.change_set()).clear();
            return;
        }
        ChangeSet recomputed;
        recomputed.record_ir_diff(*baseline_, *ir);
        // The check goes one way: what the diff finds must be covered by the recorded edits, which
        // may hold more. On failure the text lists the diff's spans as added (+), removed (-) or
        // changed (~), and whether the timeline has some edit for them.
        EXPECT_TRUE(ChangeSet::covers_geometry_diff(timeline_.change_set(), recomputed)) << [&] {
            std::string missing;
            for (const auto& [key, edit] : recomputed.span_edits()) {
                auto found = timeline_.change_set().span_edits().find(key);
                missing += key.debug() +
                           (edit.is_added()     ? "+"
                            : edit.is_removed() ? "-"
                                                : "~") +
                           (found == timeline_.change_set().span_edits().end() ? "(none) " : "(some) ");
            }
            return missing;
        }();
    }

    // Gives 0 to n - 1, both ends included. `n` must be at least 1, since the distribution needs
    // its lower bound not to exceed the upper.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    Uuid next_id(std::uint8_t tag) {
        Uuid id{};
        id[0] = tag;
        // The increment has to come before the next line reads the counter. The 256th id gets 0
        // here and 1 in byte 14. Two bytes are plenty for the 300 steps of a run.
        id[15] = static_cast<std::uint8_t>(++counter_);
        id[14] = static_cast<std::uint8_t>(counter_ >> 8);
        return id;
    }
    std::optional<TrackMut> random_track() {
        const auto& tracks = timeline_.tracks();
        return timeline_.query_track_mut(
            tracks[static_cast<std::size_t>(below(static_cast<int>(tracks.size())))].id.uuid);
    }
    // Picks a track first and then a clip on it, so it can come back empty while other tracks do
    // have clips.
    std::optional<ClipMut> random_clip() {
        const auto& track = random_track()->track();
        if (track.clips.empty()) return std::nullopt;
        return timeline_.query_clip_mut(
            track.clips[static_cast<std::size_t>(below(static_cast<int>(track.clips.size())))].id.uuid);
    }
    std::optional<FilterMut> random_filter() {
        if (filters_.empty()) return std::nullopt;
        return filters_[static_cast<std::size_t>(below(static_cast<int>(filters_.size())))];
    }

    std::mt19937 rng_;
    Timeline timeline_;
    std::vector<Uuid> ids_{track_id(0).uuid};
    // Starts below 0 because `make` has already used index 0.
    std::int32_t next_index_ = -1;
    int counter_ = 0;
    int failures_ = 0;
    int reclaims_ = 0;
    // Empty until `check_form` first sees a derived form, and fixed after that.
    std::optional<TimelineIr> baseline_;
    std::vector<FilterMut> filters_;
};

// Two policies with six seeds each give 12 runs of up to 300 steps.
TEST(CheckedAuthoring, RandomRunsKeepEveryVerbWholeOrUndone) {
    if (is_checked_build()) std::fprintf(stderr, "checked process: incremental updates are verified\n");
    for (const OverlapPolicy policy : {OverlapPolicy::Error, OverlapPolicy::Overwrite})
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(seed);
            AuthoringRun run(seed, policy);
            // The failure flag belongs to the whole test, so the first failed check stops this run
            // and keeps later runs from stepping, which leaves the first cause readable.
            for (int i = 0; i < 300 && !::testing::Test::HasFailure(); ++i) run.step();
            // A run without a single refused verb would not have tried the undo path at all.
            EXPECT_GT(run.failures(), 0);
        }
}

}  // namespace
}  // namespace kestrel::test
