// Random edit batches made through the timeline's verbs on a realized graph over generated media,
// each brought to the graph by the rung the landing check and the change set choose. After every
// batch the graph delivers the same audio, derives the same node names and records the same spans
// as a fresh realization; the cheaper rungs keep every node of the untouched spans and never open
// a carried trunk's file again. Run in the checked process too, where the rungs' self-checks stop
// on a broken invariant.
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test::reconcile_random_test {
namespace {

constexpr std::size_t kFrames = 9600;
constexpr int kFiles = 3;
constexpr int kWidths[kFiles] = {2, 1, 6};

std::string media(int n) {
    return (std::filesystem::temp_directory_path() /
            fmt::format("velmora_reconcile_random_{}_{}.mkv", ::getpid(), n))
        .string();
}

AuthoredValue constant_float(float v) { return AuthoredValue::constant(ControlValue::of_float(v)); }

class ReconcileRun {
public:
    explicit ReconcileRun(std::uint32_t seed) : rng_(seed) {}

    void start() {
        // A stereo, a mono and a six-channel file: a mono file's chain starts at a converter to a
        // sparse layout, which the chains laid after an edit must follow as a fresh one does.
        for (int n = 0; n < kFiles; ++n) ASSERT_TRUE(write_ramp_media(media(n), {kWidths[n]}, kFrames));
        for (int t = 0; t < 2; ++t) add_track();
        for (int c = 0; c < 4; ++c) add_clip();
        auto graph = realize_tracks(timeline_.tracks(), stereo_delivery());
        ASSERT_TRUE(graph) << graph.error().message();
        graph_.emplace(std::move(*graph));
        const_cast<ChangeSet&>(timeline_.change_set()).clear();
    }

    // `pull`: compare the delivered audio too. A graph that was pulled has played and is no longer
    // open to edits, so a run pulls only after its last batch.
    void batch(int round, bool pull) {
        SCOPED_TRACE(fmt::format("batch {}", round));
        const int ops = 1 + below(3);
        for (int i = 0; i < ops; ++i) edit();
        if (timeline_.change_set().span_edits().empty()) return;
        expect_reconciled(pull);
        const_cast<ChangeSet&>(timeline_.change_set()).clear();
    }

    const std::map<Rung, int>& rungs() const { return rungs_; }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::optional<TrackMut> random_track() {
        const auto& tracks = timeline_.tracks();
        return timeline_.query_track_mut(
            tracks[static_cast<std::size_t>(below(static_cast<int>(tracks.size())))].id.uuid);
    }

    std::optional<ClipMut> random_clip() {
        std::vector<element_ids::ClipId> ids;
        for (const authoring::Track& track : timeline_.tracks())
            for (const ClipDescriptor& clip : track.clips) ids.push_back(clip.id);
        if (ids.empty()) return std::nullopt;
        return timeline_.query_clip_mut(
            ids[static_cast<std::size_t>(below(static_cast<int>(ids.size())))].uuid);
    }

    void add_track() {
        const auto index = static_cast<std::int32_t>(timeline_.tracks().size());
        EXPECT_TRUE(timeline_.create_track(track_id(index), index, true));
    }

    // A clip of a random file at a random place; now and then one in step with an existing clip of
    // the same file on another track, so the two share a trunk.
    void add_clip() {
        auto track = random_track();
        ClipSpec spec = audio_spec(480 + 240 * below(8), 240 * below(24), media(below(kFiles)));
        spec.start = 240 * below(8);
        if (auto other = random_clip(); other && below(3) == 0) {
            const ClipDescriptor& existing = other->clip();
            spec.source = existing.source;
            const std::int64_t offset =
                existing.offset ? static_cast<std::int64_t>(existing.offset->samples) : 0;
            const std::int64_t shift = 240 * (below(5) - 2);
            spec.offset = Timestamp{static_cast<double>(std::max<std::int64_t>(offset + shift, 0)), kTicks};
            spec.start = existing.start + static_cast<std::int64_t>(spec.offset->samples) - offset;
            if (spec.start < 0) return;
        }
        (void)track->create_clip(clip_id(next_clip_++), spec);
    }

    void edit() {
        const int pick = below(100);
        if (pick < 20) {
            if (auto clip = random_clip())
                (void)clip->with_control(
                    ClipControlWrite{MixerControl::gain(), constant_float(0.25f * float(1 + below(4)))});
        } else if (pick < 40) {
            auto track = random_track();
            const int which = below(4);
            TrackControlWrite write{MixerControl::gain(), constant_float(0.25f * float(1 + below(4)))};
            if (which == 1)
                write = {MixerControl::mute(), AuthoredValue::constant(ControlValue::of_bool(below(2) == 0))};
            if (which == 2)
                write = {MixerControl::solo(), AuthoredValue::constant(ControlValue::of_bool(below(2) == 0))};
            if (which == 3)
                write = {MixerControl::routing_cell(0, 1), constant_float(0.5f * float(below(3)))};
            (void)track->with_control(write);
        } else if (pick < 55) {
            if (!filters_.empty()) {
                const FilterMut& filter =
                    filters_[static_cast<std::size_t>(below(static_cast<int>(filters_.size())))];
                auto address = ControlAddress::from_str("audio_mixer.input[0].master");
                ASSERT_TRUE(address);
                (void)filter.with_control(ControlWrite{*address, constant_float(0.5f * float(1 + below(2)))});
            }
        } else if (pick < 70) {
            if (auto clip = random_clip())
                if (auto filter = clip->create_filter(filter_id(next_filter_++), "audio_mixer"))
                    filters_.push_back(*filter);
        } else if (pick < 95) {
            add_clip();
        } else {
            add_track();
            add_clip();
        }
    }

    // Node ids per clip span, and which files the batch's edited clips read.
    void expect_reconciled(bool pull) {
        TimelineGraphInner& inner = *graph_->inner;
        std::map<SpanKey, std::vector<Uuid>> before;
        for (const auto& [key, locus] : inner.surgery_map.span_loci) before.emplace(key, locus.node_ids());
        std::set<Uuid> old_sources;
        for (const TrunkLocus& trunk : inner.surgery_map.trunk_loci)
            old_sources.insert(trunk.source->get_node_id());
        std::vector<std::pair<Slice, std::shared_ptr<INode>>> old_slices;
        for (const SliceLocus& locus : inner.surgery_map.audio_slice_loci)
            old_slices.emplace_back(locus.slice, locus.mixer);
        std::set<std::string> touched_files;
        for (const auto& [key, edit] : timeline_.change_set().span_edits())
            if (key.kind == SpanKey::Kind::Clip)
                for (const authoring::Track& track : timeline_.tracks())
                    for (const ClipDescriptor& clip : track.clips)
                        if (clip.id == key.clip)
                            if (const auto* uri = clip.source.as_uri()) touched_files.insert(*uri);

        PassMeter meter = PassMeter::install();
        auto rung = run_chosen_rung(inner, timeline_.change_set(), timeline_.tracks(), stereo_delivery());
        ASSERT_TRUE(rung) << rung.error().message();
        ++rungs_[*rung];

        if (*rung != Rung::Full) {
            std::uint64_t fresh_sources = 0;
            for (const TrunkLocus& trunk : inner.surgery_map.trunk_loci)
                if (!old_sources.contains(trunk.source->get_node_id())) ++fresh_sources;
            EXPECT_EQ(meter.counts()->source_opens, fresh_sources);
            for (const auto& [key, ids] : before) {
                if (key.kind != SpanKey::Kind::Clip || timeline_.change_set().span_edits().contains(key))
                    continue;
                const ClipDescriptor* clip = nullptr;
                for (const authoring::Track& track : timeline_.tracks())
                    for (const ClipDescriptor& held : track.clips)
                        if (held.id == key.clip) clip = &held;
                if (clip == nullptr ||
                    (clip->source.as_uri() && touched_files.contains(*clip->source.as_uri())))
                    continue;
                auto now = inner.surgery_map.span_loci.find(key);
                ASSERT_NE(now, inner.surgery_map.span_loci.end()) << key.debug();
                EXPECT_EQ(now->second.node_ids(), ids) << key.debug();
            }
            expect_untouched_slices_kept(old_slices, before);
        }

        auto fresh = realize_tracks(timeline_.tracks(), stereo_delivery());
        ASSERT_TRUE(fresh) << fresh.error().message();
        EXPECT_EQ(span_keys(inner), span_keys(*fresh->inner));
        EXPECT_EQ(derived_names(inner), derived_names(*fresh->inner));
        if (!pull) return;
        // Five pulls spread over the timeline, each within it.
        const std::int64_t extent = derive(timeline_.tracks(), stereo_delivery()).ir.extent;
        std::vector<std::int64_t> firsts;
        for (std::int64_t k = 0; k < 5; ++k)
            firsts.push_back(std::max<std::int64_t>(extent - 240, 0) * k / 4);
        const auto got = pull_audio(*graph_, firsts, 240, {ChannelPosition::L, ChannelPosition::R});
        const auto want = pull_audio(*fresh, firsts, 240, {ChannelPosition::L, ChannelPosition::R});
        expect_same_audio(got, want, 2, 1e-5f);
    }

    // A slice at an old slice's start over the same spans, each of them kept whole, is the old
    // slice, at most re-timed: it keeps its mixer.
    void expect_untouched_slices_kept(const std::vector<std::pair<Slice, std::shared_ptr<INode>>>& old_slices,
                                      const std::map<SpanKey, std::vector<Uuid>>& before) const {
        const auto& spans = graph_->inner->surgery_map.span_loci;
        auto kept_whole = [&](const SpanKey& key) {
            auto was = before.find(key);
            auto now = spans.find(key);
            return was != before.end() && now != spans.end() && now->second.node_ids() == was->second;
        };
        auto same_spans = [](const Slice& a, const Slice& b) {
            return a.fill == b.fill &&
                   std::ranges::equal(a.members, b.members, [](SliceMember x, SliceMember y) {
                       x.clip_index = y.clip_index;
                       return x == y;
                   });
        };
        for (const SliceLocus& locus : graph_->inner->surgery_map.audio_slice_loci) {
            auto old = std::ranges::find_if(old_slices, [&](const auto& entry) {
                return entry.first.start == locus.slice.start && same_spans(entry.first, locus.slice);
            });
            if (old == old_slices.end()) continue;
            if (locus.slice.fill && !kept_whole(*locus.slice.fill)) continue;
            if (!std::ranges::all_of(locus.slice.members,
                                     [&](const SliceMember& member) { return kept_whole(member.key); }))
                continue;
            EXPECT_EQ(locus.mixer, old->second) << "the slice at " << locus.slice.start << " was rebuilt";
        }
    }

    std::mt19937 rng_;
    Timeline timeline_ = audio_timeline(OverlapPolicy::Overwrite);
    std::optional<RealizedGraph> graph_;
    std::map<Rung, int> rungs_;
    std::uint32_t next_clip_ = 1;
    std::uint32_t next_filter_ = 1;
    std::vector<FilterMut> filters_;
};

// Each run of n batches is replayed from the start with one more batch, the last one pulled.
TEST(CheckedReconcile, RandomBatchesMatchAFreshRealization) {
    constexpr int kBatches = 8;
    std::map<Rung, int> rungs;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        for (int length = 1; length <= kBatches; ++length) {
            SCOPED_TRACE(fmt::format("seed {} length {}", seed, length));
            ReconcileRun run(seed);
            run.start();
            if (HasFatalFailure()) return;
            for (int round = 0; round < length; ++round) {
                run.batch(round, round + 1 == length);
                if (HasFatalFailure()) return;
            }
            for (const auto& [rung, count] : run.rungs()) rungs[rung] += count;
        }
    }
    for (int n = 0; n < kFiles; ++n) std::filesystem::remove(media(n));
    EXPECT_GT(rungs[Rung::InPlace], 0);
    EXPECT_GT(rungs[Rung::Scoped], 0);
}

}  // namespace
}  // namespace kestrel::test::reconcile_random_test
