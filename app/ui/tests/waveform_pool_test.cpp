// The waveform workers: how many start, what they skip, how a cancelled pass stops and what
// every reply ends with.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "app/ui/waveform/worker_pool.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::waveform {
namespace {

using testing::FakeRenderer;

// Sends render requests to a worker pool backed by a fake renderer and reads the replies from a
// channel. A pass keeps the receiving end while its request, moved into the pool, carries the
// sending end; dropping the receiver is how a test cancels. A reply is its tiles or an error text,
// closed by an end marker, so n tiles make n + 1 items. In gated mode the fake holds workers
// inside a render until the gate opens, which fixes the order of events without sleeping.
struct Pass {
    gui::Receiver<WaveformResult> replies;
    WaveformRenderRequest request;
};

Pass pass(ClipId clip, std::uint32_t count) {
    auto [tx, rx] = gui::channel<WaveformResult>();
    return Pass{std::move(rx),
                WaveformRenderRequest{std::make_shared<const playback::PlaybackSnapshot>(),
                                      WaveformReply(std::move(tx)), 1, clip, 0, WaveformLod{2}, count, 0}};
}

// Every item of a reply up to and including its end.
std::vector<WaveformResult> drain(gui::Receiver<WaveformResult>& rx) {
    // Stops at the end marker or when recv yields nothing. In the second case the list lacks the
    // marker, so the size checks of the callers also catch a reply that was never closed.
    std::vector<WaveformResult> out;
    while (auto item = rx.recv()) {
        const bool end = std::holds_alternative<WaveformReplyEnd>(*item);
        out.push_back(std::move(*item));
        if (end) break;
    }
    return out;
}

TEST(WaveformWorkerPool, WorkerCountFollowsTheParallelism) {
    // Half the parallelism, rounded down and kept within 2 to 6: 9 gives 4, 1 is raised to 2, and
    // 64 would give 32 but is capped at 6. An unknown parallelism gets the minimum.
    const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
        {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {8, 4}, {9, 4}, {12, 6}, {13, 6}, {64, 6}, {std::nullopt, 2}};
    for (const auto& [parallelism, workers] : cases) {
        EXPECT_EQ(waveform_worker_count(parallelism), workers) << parallelism.value_or(0);
    }
    FakeRenderer fake;
    EXPECT_EQ(WaveformWorkerPool(fake.renderer(), 8).workers(), 4u);
}

TEST(WaveformWorkerPool, StreamsTilesThenEndsTheReplyOnANamedWorker) {
    FakeRenderer fake;
    WaveformWorkerPool pool(fake.renderer(), 4);
    Pass p = pass(7, 3);
    pool.send(std::move(p.request));
    const auto items = drain(p.replies);
    ASSERT_EQ(items.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto* tile = std::get_if<SharedTile>(&items[k]);
        ASSERT_TRUE(tile && *tile);
        EXPECT_EQ((*tile)->start(), tile_start(0, k, WaveformLod{2}));
    }
    EXPECT_TRUE(std::holds_alternative<WaveformReplyEnd>(items[3]));
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0].thread, "velmora-wavefor");  // "velmora-waveform-N" cut to 15 bytes
}

TEST(WaveformWorkerPool, AnErrorTextComesBackBeforeTheEnd) {
    FakeRenderer fake;
    fake.set_mode(FakeRenderer::Mode::Errors);
    WaveformWorkerPool pool(fake.renderer(), std::nullopt);
    Pass p = pass(7, 2);
    pool.send(std::move(p.request));
    const auto items = drain(p.replies);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<std::string>(items[0]));
    EXPECT_EQ(std::get<std::string>(items[0]), "no audio at 0");
    EXPECT_TRUE(std::holds_alternative<WaveformReplyEnd>(items[1]));
}

TEST(WaveformWorkerPool, ACancelledRequestIsSkippedWithoutRendering) {
    FakeRenderer fake;
    fake.set_mode(FakeRenderer::Mode::Gated);
    WaveformWorkerPool pool(fake.renderer(), 1);  // two workers
    Pass first = pass(1, 2);
    Pass second = pass(2, 2);
    pool.send(std::move(first.request));
    pool.send(std::move(second.request));
    // The third request must still be queued when its receiver is dropped. With both workers held
    // at the gate nobody can pick it up first; without this wait it might already be rendering.
    ASSERT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.active() == 2; }));  // both workers held
    Pass cancelled = pass(3, 2);
    pool.send(std::move(cancelled.request));
    { auto gone = std::move(cancelled.replies); }
    Pass after = pass(4, 1);
    pool.send(std::move(after.request));
    fake.open_gate();
    EXPECT_EQ(drain(after.replies).size(), 2u);
    EXPECT_EQ(drain(first.replies).size(), 3u);
    EXPECT_EQ(drain(second.replies).size(), 3u);
    std::vector<ClipId> rendered;
    for (const auto& call : fake.calls()) rendered.push_back(call.clip);
    // Two workers record their calls in no fixed order, so the clips are sorted before comparing.
    // Clip 3 is missing because its request never reached the renderer.
    std::sort(rendered.begin(), rendered.end());
    EXPECT_EQ(rendered, (std::vector<ClipId>{1, 2, 4}));
}

TEST(WaveformWorkerPool, APassCancelledMidRenderStopsAtTheNextCheck) {
    FakeRenderer fake;
    fake.set_mode(FakeRenderer::Mode::Gated);
    WaveformWorkerPool pool(fake.renderer(), 4);
    Pass p = pass(1, 5);
    pool.send(std::move(p.request));
    // Receiving one tile proves that the render has begun. Dropping the receiver earlier could let
    // the worker skip the request altogether, which is the case of the test above.
    const auto first = p.replies.recv();
    ASSERT_TRUE(first && std::holds_alternative<SharedTile>(*first));
    { auto gone = std::move(p.replies); }  // the listener goes while the renderer waits
    // The gate is never opened here, so the pass can end only by noticing the cancellation. One
    // tile of the five was sent by then.
    ASSERT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.stopped() == 1 && f.active() == 0; }));
    EXPECT_EQ(fake.tiles_sent(), 1);
}

TEST(WaveformWorkerPool, ReleasingThePoolDoesNotWaitForItsWorkers) {
    FakeRenderer fake;
    fake.set_mode(FakeRenderer::Mode::Gated);
    Pass p = pass(1, 3);
    {
        // The pool is destroyed while its worker is held at the gate, which opens only after this
        // block. A destructor that joined its threads would hang here.
        WaveformWorkerPool pool(fake.renderer(), 4);
        pool.send(std::move(p.request));
        ASSERT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.active() == 1; }));
    }
    // The worker still holds its request; it finishes once let through, and then ends.
    fake.open_gate();
    EXPECT_EQ(drain(p.replies).size(), 4u);
    // The worker outlives the pool, so this waits until no render is active before fake goes out
    // of scope.
    EXPECT_TRUE(fake.wait_for([](const FakeRenderer& f) { return f.active() == 0; }));
}

}  // namespace
}  // namespace velmora::waveform
