// Planning a delivery of a generated session (128 lanes of 16 clips, 8 buses fed
// by sends, a mix artifact and one file per lane) beside resolving the same 129
// file names alone: the delivery window plans on every redraw. And what each
// redraw costs with its pre-flight (a writer on a temporary folder), beside the
// plan alone plus the same `exists` and `writable` calls made directly: the file
// system's floor.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/testing/temp_folder.hpp"
#include "media/audio_files.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/naming.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"

namespace {

using namespace velmora;

// Builds a synthetic session and a two-artifact delivery set once per benchmark, outside the timed
// loop, and then plans from them repeatedly. Name resolution and pre-flight both start from the
// renders of such a plan, and the last benchmark replaces pre-flight with direct calls on the same
// kind of writer. Session and set stay constant during a run, so each pass repeats the same work.
constexpr TrackId kLanes = 128;
constexpr TrackId kBuses = 8;
constexpr std::uint64_t kClipsPerLane = 16;

// Ids come from separate ranges so that they can't collide: lanes 1 to 128, buses 1001 to 1008,
// clips from 10000 to 12047. Buses enter track_order before the lanes.
Session generated_session() {
    Session s = Session::blank(1, "Bench");
    s.length = Samples{48000ull * 600};
    const std::uint64_t clip_length = 48000ull * 4;
    for (TrackId b = 1; b <= kBuses; ++b) {
        Track bus;
        bus.id = 1000 + b;
        bus.name = "BUS " + std::to_string(b);
        bus.role = TrackRole::Bus;
        s.track_order.push_back(bus.id);
        s.tracks.emplace(bus.id, std::move(bus));
    }
    ClipId next_clip = 10000;
    for (TrackId id = 1; id <= kLanes; ++id) {
        Track t;
        t.id = id;
        t.name = "LANE " + std::to_string(id);
        // The modulo spreads the lanes evenly over the buses: lane 7 feeds 1008, lane 8 wraps to
        // 1001. The last field is false for lanes whose id divides by three, so the sends are not
        // all alike.
        t.sends.push_back(
            routing::TrackSend{1000 + 1 + id % kBuses, -6.0f, routing::SendTap::Post, id % 3 != 0});
        for (std::uint64_t c = 0; c < kClipsPerLane; ++c) {
            Clip clip;
            clip.id = next_clip++;
            clip.name = "clip";
            // Clips are 192,000 samples long with gaps of the same length, and the lane id shifts
            // each lane by a few samples. On lane 5 the second clip starts at 384,005. The last
            // clip of lane 128 ends at 5,952,128, well before the session's 28,800,000.
            clip.timeline = {Samples{c * clip_length * 2 + id}, Samples{clip_length}};
            clip.content = GeneratedClip{devices::Domain::Audio, GeneratedKind::Placeholder};
            t.clips.push_back(std::move(clip));
        }
        s.track_order.push_back(id);
        s.tracks.emplace(id, std::move(t));
    }
    return s;
}

delivery::Delivery generated_delivery() {
    delivery::Delivery set;
    set.artifacts.push_back(delivery::ExportArtifact::create(1, "Master", delivery::ArtifactSource{}));
    auto stems = delivery::ExportArtifact::create(2, "Stems", {delivery::ArtifactSource::Each, 0, {}, {}});
    // The stems take their span from content rather than from the default range, and handles of
    // 48,000 samples are added, so planning has a range to work out for them.
    stems.range.span = {delivery::RangeSpan::Content, {}, {}};
    stems.range.handles = Samples{48000};
    set.artifacts.push_back(stems);
    return set;
}

void BM_DeliveryPlan(benchmark::State& state) {
    const Session session = generated_session();
    const delivery::Delivery set = generated_delivery();
    std::size_t files = 0;
    for (auto _ : state) {
        const delivery::DeliveryPlan plan = session.delivery_plan(set, delivery::DeliveryStamp::unstamped());
        // Kept from the last pass and reported as a counter, which shows whether the plan still
        // has the expected 129 files.
        files = plan.file_count();
        benchmark::DoNotOptimize(plan.renders.data());
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_DeliveryPlan);

// The same names from contexts prepared once: the plan's naming share.
void BM_ResolveNames(benchmark::State& state) {
    const Session session = generated_session();
    const delivery::Delivery set = generated_delivery();
    const delivery::DeliveryPlan plan = session.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    // The pointers refer to the naming templates inside set, so set must outlive this vector and
    // its artifacts must not be moved or reallocated.
    std::vector<std::pair<const delivery::NameTemplate*, delivery::NamingContext>> contexts;
    for (const auto& render : plan.renders) {
        const delivery::ExportArtifact& artifact = *set.artifact(render.artifact);
        delivery::NamingContext c;
        c.project = session.name;
        c.artifact = artifact.name;
        // A render without a track is the mix, which gets an empty track name.
        c.track = render.track ? session.track(*render.track)->name : "";
        c.date = "00000000";
        c.revision = "v1";
        c.tc_in = "00:00:00:00";
        c.tc_out = "00:04:16:00";
        c.rate = "48k";
        c.depth = "24";
        c.layout = "stereo";
        c.extension = "wav";
        // The size is read before this context is added: the mix at index 0 takes the fixed 1, the
        // first stem also gets 1 and the last one 128.
        c.n = render.track ? static_cast<std::uint64_t>(contexts.size()) : 1;  // the stems follow the mix
        contexts.emplace_back(&artifact.naming, std::move(c));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        // Summing the lengths makes each resolved name count towards a result that the optimizer
        // must keep.
        for (const auto& [naming, context] : contexts) bytes += naming->resolve(context).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = static_cast<double>(contexts.size());
}
BENCHMARK(BM_ResolveNames);

// Shared by both benchmarks below, so that pre-flight and its floor question a writer set up in
// the same way.
DeliveryHost bench_host(const std::filesystem::path& folder) {
    DeliveryHost host;
    host.layouts = {routing::ChannelLayout::stereo()};
    host.rates = delivery::RateSupport{delivery::RateSupport::SessionOnly{}};
    host.writer = std::make_shared<FileWriter>(folder);
    return host;
}

void BM_PlanAndPreflight(benchmark::State& state) {
    const Session session = generated_session();
    const delivery::Delivery set = generated_delivery();
    const testing::TempFolder folder("velmora-bench-preflight");
    // Declared after the folder, so the host and its writer are destroyed before the TempFolder
    // object.
    const DeliveryHost host = bench_host(folder.path());
    std::size_t findings = 0;
    for (auto _ : state) {
        const delivery::DeliveryPlan plan = session.delivery_plan(set, delivery::DeliveryStamp::unstamped());
        // Pre-flight gets the plan made from this same session and set in the same pass, so the
        // measured time covers both steps.
        findings = session.preflight(set, plan, host).size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_PlanAndPreflight)->Unit(benchmark::kMillisecond);

// The reference: the plan, and the writer's questions pre-flight asks of the file system.
void BM_PlanAndFileSystemFloor(benchmark::State& state) {
    const Session session = generated_session();
    const delivery::Delivery set = generated_delivery();
    const testing::TempFolder folder("velmora-bench-preflight");
    const DeliveryHost host = bench_host(folder.path());
    std::size_t there = 0;
    for (auto _ : state) {
        const delivery::DeliveryPlan plan = session.delivery_plan(set, delivery::DeliveryStamp::unstamped());
        there = 0;
        // Disabled renders are skipped, so the number of lookups follows the enabled files, while
        // writable() is asked once per pass.
        for (const auto& render : plan.renders)
            if (render.enabled && host.writer->exists(render.file_name)) ++there;
        benchmark::DoNotOptimize(host.writer->writable().has_value());
        benchmark::DoNotOptimize(there);
    }
}
BENCHMARK(BM_PlanAndFileSystemFloor)->Unit(benchmark::kMillisecond);

}  // namespace
