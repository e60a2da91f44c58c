// Plane windows, scratch planes and published plug-in output over sparse planar buffers.

#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"

namespace kestrel::canonical_planes {
namespace {

using Samples = std::vector<float>;
using Indices = std::vector<std::size_t>;

// Checks how plug-in channels are mapped to buffer planes, gathered into scratch planes and
// published back, using samples whose value tells their origin. Input samples are positive and
// plug-in samples negative, and the hundreds give the plane, so a swapped or misplaced plane shows
// up in a comparison. Input buffers get storage only for the planes a case lists, and reading a
// plane back tells missing storage from silence. The table tests run each case on its own data and
// name it on failure.
HostAudioBufferDescriptor planar(std::uint64_t channels, std::uint64_t frames,
                                 AudioChannelPacking packing = AudioChannelPacking::Planar) {
    HostAudioBufferDescriptor d;
    d.sample_count = frames;
    d.channels = channels;
    d.sample_rate = 48000;
    d.sample_format = AudioSampleFormat::F32;
    d.channel_packing = packing;
    return d;
}

// Plane p of an input holds 100 p + 1, 100 p + 2, ...
float input_sample(std::size_t plane, std::size_t i) { return static_cast<float>(100 * plane + i + 1); }
// Plug-in plane p holds -(100 p + 1), ...
float plugin_sample(std::size_t plane, std::size_t i) { return -input_sample(plane, i); }

// Only the planes in live get storage. Samples follow the plane's index in the buffer, not its
// place among the live ones: with live {2, 4}, the second stored plane starts at 401.
std::shared_ptr<IHostAudioBuffer> input_buffer(std::uint64_t channels, std::uint64_t frames,
                                               const std::vector<std::uint64_t>& live) {
    auto buffer = allocate_sparse_planar_buffer(planar(channels, frames), live);
    EXPECT_TRUE(buffer.has_value());
    for (auto& plane : (*buffer)->get_planes_with_data_mut()) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float sample = input_sample(plane.index, i);
            // The plane exposes raw bytes, so the offset is counted in bytes and the float is
            // copied in instead of written through a cast pointer.
            std::memcpy(plane.data.data() + i * sizeof(float), &sample, sizeof sample);
        }
    }
    return *buffer;
}

// Numbered by the plug-in's own planes, whatever buffer plane they end up in: plane 1 starts at
// -101 even when it is published to plane 4.
ScratchPlanes plugin_planes(std::size_t count, std::size_t frames) {
    ScratchPlanes planes(count, Samples(frames));
    for (std::size_t p = 0; p < count; ++p)
        for (std::size_t i = 0; i < frames; ++i) planes[p][i] = plugin_sample(p, i);
    return planes;
}

Samples input_plane(std::size_t plane, std::size_t frames) {
    Samples out;
    for (std::size_t i = 0; i < frames; ++i) out.push_back(input_sample(plane, i));
    return out;
}

Samples plugin_plane(std::size_t plane, std::size_t frames) {
    Samples out;
    for (std::size_t i = 0; i < frames; ++i) out.push_back(plugin_sample(plane, i));
    return out;
}

// The plane's samples, or nothing when it has no storage.
std::optional<Samples> samples_of(const IHostAudioBuffer& buffer, std::uint64_t plane) {
    auto view = buffer.query_plane_with_data(plane);
    // Nothing is a different answer from a plane of zeros, so a test notices when storage was
    // allocated for a plane that should have none.
    if (!view) return std::nullopt;
    Samples out(view->data.size() / sizeof(float));
    std::memcpy(out.data(), view->data.data(), view->data.size());
    return out;
}

TEST(PluginWindow, PicksTheFirstLivePlanesOrElseTheLeadingPlanes) {
    struct Case {
        std::string name;
        std::uint64_t planes;
        std::vector<std::uint64_t> live;
        std::size_t channels;
        // Entry k is the buffer plane that plug-in channel k works on.
        Indices window;
    };
    // The window is limited by the channels asked for and by the planes on offer. Once a plane is
    // live, planes without storage are not used to fill up: live {3} with two channels gives {3},
    // not {3, 0}. Live planes come out ascending, so {4, 2} gives {2, 4}.
    const std::vector<Case> cases = {
        {"no live planes: identity window", 4, {}, 2, {0, 1}},
        {"no live planes, wider plug-in than buffer", 1, {}, 2, {0}},
        {"no live planes, no plug-in channels", 3, {}, 0, {}},
        {"six live planes, stereo plug-in", 6, {0, 1, 2, 3, 4, 5}, 2, {0, 1}},
        {"mono plug-in on a stereo buffer", 2, {0, 1}, 1, {0}},
        {"sparse planes in ascending order", 6, {4, 2}, 2, {2, 4}},
        {"one live plane for a stereo plug-in", 6, {3}, 2, {3}},
    };
    for (const Case& c : cases) {
        auto input = input_buffer(c.planes, 4, c.live);
        EXPECT_EQ(plugin_window(*input, c.channels), c.window) << c.name;
    }
}

TEST(ScratchPlanes, FillAndGatherGiveExactlyTheAskedPlanesAndFrames) {
    struct Case {
        std::string name;
        Indices window;
        // Sets how many scratch planes must come out, independent of the window's length: a longer
        // window is cut, a shorter one is filled up with silence.
        std::size_t plane_count;
        std::size_t frames;
        ScratchPlanes expected;
    };
    // Six planes of 4 frames; planes 1 and 3 have no storage.
    auto input = input_buffer(6, 4, {0, 2, 4, 5});
    // Scratch plane k takes input plane window[k], in window order and without sorting: {4, 2}
    // puts 401, 402, ... in scratch plane 0 and 201, 202, ... in plane 1. Entries 3 and 9 both
    // read as silence, one for want of storage, the other for lying past the six planes.
    const std::vector<Case> cases = {
        {"window planes in plug-in order", {4, 2}, 2, 4, {input_plane(4, 4), input_plane(2, 4)}},
        {"a plane without storage reads silence", {3, 0}, 2, 4, {Samples(4, 0.0f), input_plane(0, 4)}},
        {"an entry beyond the buffer stays silent", {9, 5}, 2, 4, {Samples(4, 0.0f), input_plane(5, 4)}},
        {"more frames than the buffer: the rest is silence",
         {0},
         1,
         6,
         {{1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f}}},
        {"fewer frames than the buffer", {2}, 1, 2, {{201.0f, 202.0f}}},
        {"a window longer than the plane count", {0, 2}, 1, 4, {input_plane(0, 4)}},
        {"more planes than the window", {0}, 3, 4, {input_plane(0, 4), Samples(4, 0.0f), Samples(4, 0.0f)}},
        {"frames = 0 leaves every plane empty", {0, 2}, 2, 0, {Samples{}, Samples{}}},
    };
    for (const Case& c : cases) {
        // Stale scratch from an earlier, wider block must not show through.
        ScratchPlanes scratch(5, Samples(9, 7.0f));
        gather_window_planes(*input, c.window, scratch, c.plane_count, c.frames);
        // Compares the nested vectors whole, so sizes count as well as samples: five planes of
        // nine go in, and exactly plane_count planes of frames samples must come out.
        EXPECT_EQ(scratch, c.expected) << c.name;

        // A second stale set is needed because the first has already been resized and overwritten
        // by the gather.
        ScratchPlanes silent(5, Samples(9, 7.0f));
        fill_silent_planes(silent, c.plane_count, c.frames);
        EXPECT_EQ(silent, ScratchPlanes(c.plane_count, Samples(c.frames, 0.0f))) << c.name;
    }
}

TEST(PublishPluginOutput, ReplacesTheWindowAndPassesEveryOtherLivePlaneThrough) {
    constexpr std::size_t kFrames = 4;
    const std::optional<Samples> dead;
    struct Case {
        std::string name;
        std::uint64_t input_planes;
        std::vector<std::uint64_t> input_live;
        // May be smaller than input_planes; input planes at or past this count have no place in
        // the output.
        std::uint64_t output_channels;
        std::size_t plugin_planes;
        std::size_t output_count;
        // Entry k names the output plane that plug-in plane k replaces.
        Indices window;
        std::vector<std::optional<Samples>> expected;  // per output plane
    };
    // With two output planes, window {1, 3} keeps 1, which takes plug-in plane 0, and stops at 3;
    // input plane 0 passes through. Window {3, 0} stops at once, so 0 is not reached although it
    // would fit, and both planes carry the input. With one plug-in output and window {0, 1}, plane
    // 1 has no plug-in plane to take and keeps the input instead of going silent.
    const std::vector<Case> cases = {
        {"six live planes, stereo plug-in",
         6,
         {0, 1, 2, 3, 4, 5},
         6,
         2,
         2,
         {0, 1},
         {plugin_plane(0, kFrames), plugin_plane(1, kFrames), input_plane(2, kFrames),
          input_plane(3, kFrames), input_plane(4, kFrames), input_plane(5, kFrames)}},
        {"mono plug-in on stereo: plane 1 passes through",
         2,
         {0, 1},
         2,
         1,
         1,
         {0},
         {plugin_plane(0, kFrames), input_plane(1, kFrames)}},
        {"sparse input: planes that were not live stay without storage",
         6,
         {2, 4},
         6,
         2,
         2,
         {2, 4},
         {dead, dead, plugin_plane(0, kFrames), dead, plugin_plane(1, kFrames), dead}},
        {"a window entry not below the output's planes ends the kept list",
         4,
         {0, 1, 3},
         2,
         2,
         2,
         {1, 3},
         {input_plane(0, kFrames), plugin_plane(0, kFrames)}},
        {"the kept list ends at its first entry",
         4,
         {0, 1, 3},
         2,
         2,
         2,
         {3, 0},
         {input_plane(0, kFrames), input_plane(1, kFrames)}},
        {"more window entries than plug-in outputs",
         3,
         {0, 1, 2},
         3,
         1,
         1,
         {0, 1},
         {plugin_plane(0, kFrames), input_plane(1, kFrames), input_plane(2, kFrames)}},
    };
    for (const Case& c : cases) {
        auto input = input_buffer(c.input_planes, kFrames, c.input_live);
        auto output =
            publish_plugin_output(planar(c.output_channels, kFrames), plugin_planes(c.plugin_planes, kFrames),
                                  c.output_count, input.get(), c.window);
        // The lines below dereference output, so the test has to stop here on an error.
        ASSERT_TRUE(output.has_value()) << c.name << ": " << output.error().message();
        // The loop runs over the expected planes, so a surplus output plane would go unnoticed
        // without this check.
        ASSERT_EQ((*output)->get_planes_count(), c.expected.size()) << c.name;
        for (std::size_t p = 0; p < c.expected.size(); ++p)
            EXPECT_EQ(samples_of(**output, p), c.expected[p]) << c.name << ", plane " << p;
    }
}

TEST(PublishPluginOutput, AMonoInstrumentPublishedAsAPairLeavesTheMissingPlaneSilent) {
    // One scratch plane, count 2, no input, window [0, 1]: only the plane the plug-in was given
    // is read.
    const ScratchPlanes mono = plugin_planes(1, 8);
    auto output = publish_plugin_output(planar(2, 8), mono, 2, nullptr, Indices{0, 1});
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(samples_of(**output, 0), plugin_plane(0, 8));
    // Plane 1 is in the window and so gets storage, which reads as zeros. Without storage
    // samples_of would return nothing and the comparison would fail.
    EXPECT_EQ(samples_of(**output, 1), Samples(8, 0.0f));
}

TEST(PublishPluginOutput, CopiesNoMoreThanEitherSideHolds) {
    // A plug-in plane longer than the output plane, and one shorter.
    ScratchPlanes planes = {plugin_plane(0, 8), plugin_plane(1, 2)};
    auto output = publish_plugin_output(planar(2, 4), planes, 2, nullptr, Indices{0, 1});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(samples_of(**output, 0), plugin_plane(0, 4));
    // Only -101 and -102 exist in the two-sample plane; the other two frames stay zero. In plane 0
    // the opposite happens: eight samples are cut to the four that fit.
    EXPECT_EQ(samples_of(**output, 1), (Samples{-101.0f, -102.0f, 0.0f, 0.0f}));
}

TEST(PublishPluginOutput, ReturnsTheAllocationErrorUnchanged) {
    // Interleaved packing makes the allocation fail, so the valid planes and window play no part
    // in the result.
    auto output = publish_plugin_output(planar(2, 4, AudioChannelPacking::Interleaved), plugin_planes(2, 4),
                                        2, nullptr, Indices{0, 1});
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().error_type(), ErrorType::InvalidArgument);
    // The text names the allocating function and not publish_plugin_output, which shows that the
    // error was passed on without rewording.
    EXPECT_EQ(output.error().message(),
              "allocate_sparse_planar_buffer requires Planar packing, got Interleaved");
}

}  // namespace
}  // namespace kestrel::canonical_planes
