// The splitter's shared pull: planning of pulls on the input pin, delivery into the accumulators,
// serving consumer requests of several outputs from one pull stream, seeks, drains and cancels,
// and the buffer-length setting.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_stream.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace audio_channel_splitter_stream_test {
namespace {

using test::MockUpstream;
using test::positions_of;
using test::test_signal;

constexpr Timebase k48k{1, 48000};
constexpr std::uint64_t kChannels = 4;

Timestamp at48(double samples) { return Timestamp{samples, k48k}; }

ChannelSplitList split_of(std::vector<std::pair<std::uint64_t, ChannelPosition>> entries) {
    std::vector<ChannelSplitEntry> list;
    for (const auto& [source, position] : entries) list.push_back(ChannelSplitEntry{source, position});
    auto made = ChannelSplitList::create(std::move(list));
    EXPECT_TRUE(made);
    return made ? *made : ChannelSplitList{};
}

PropertiesMap head_format() {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioChannels>(kChannels));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    return properties;
}

// A splitter over a mock head producing test_signal on four interleaved channels; the pulls the
// splitter plans are run through its input pin by hand, as its executor forwards them.
struct StreamRig {
    std::shared_ptr<INode> node = construct_from<INode>(IID_IAudioChannelSplitter);
    AudioChannelSplitter* splitter = dynamic_cast<AudioChannelSplitter*>(node.get());
    MockUpstream head{head_format()};
    std::shared_ptr<Semaphore> semaphore = Semaphore::new_shared(0, 1u << 20);
    std::uint64_t counter = 1;
    std::vector<std::int64_t> delivered_starts;

    StreamRig() {
        auto input = splitter->query_input_pin();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
        for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
            EXPECT_TRUE(head.mock->set_state(state));
        test::produce_signal(head, 0, positions_of({1, 2, 3, 4}), false);
    }
    Uuid add(std::vector<std::pair<std::uint64_t, ChannelPosition>> entries, double start, double duration) {
        auto pin = splitter->create_output(split_of(std::move(entries)));
        EXPECT_TRUE(pin);
        const Uuid id = (*pin)->get_pin_id();
        EXPECT_TRUE(splitter->set_output_range(id, TimeRange{at48(start), at48(duration)}));
        return id;
    }
    // A consumer request on output `pin` at local sample `local`.
    LocalRequest request(const Uuid& pin, double local, std::uint64_t frames) {
        LocalRequest r =
            LocalRequest::new_with_global(Request::new_shared(semaphore, counter++, at48(local), frames));
        r.local_timestamp = at48(local);
        r.requesting_pin_id = pin;
        return r;
    }
    // map_requests for output `pin` with the given consumer requests.
    MappedRequestsList map(const Uuid& pin, const std::vector<LocalRequest*>& requests) {
        SharedRequestList list = RequestList::new_shared();
        for (LocalRequest* r : requests) {
            LocalRequest copy = LocalRequest::new_with_global(r->request());
            copy.local_timestamp = r->local_timestamp;
            list->write()->insert(std::move(copy));
        }
        return splitter->map_requests(pin, list);
    }
    // Runs the splitter's planned pulls through the input pin to the head.
    void pull(const MappedRequestsList& mapped) {
        ASSERT_EQ(mapped.size(), 1u);
        const SharedRequestList& list = mapped[0].request_list;
        for (const auto& [key, local] : list->read()->requests())
            delivered_starts.push_back(local.local_timestamp.whole_samples());
        auto input = splitter->query_input_pin();
        ASSERT_TRUE(
            input->prepare_range(nullptr, TimeRange{at48(0), at48(48000.0 * 3600)}, PlayRate::unity(), list));
        list->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(input->reserve(nullptr, list));
        ASSERT_TRUE(input->execute(nullptr, list));
    }
    KestrelResult<bool> phases(LocalRequest& r) {
        if (auto prepared = splitter->prepare_range(nullptr, r, TimeRange{}); !prepared)
            return std::unexpected(prepared.error());
        auto reserved = splitter->reserve_request(nullptr, r);
        if (!reserved) return reserved;
        if (*reserved) return true;
        return splitter->execute(nullptr, r);
    }
    std::optional<RequestState> state(const LocalRequest& r) const {
        return r.read_request()->query_request_state_for_node(node->get_node_id());
    }
};

// The served planes of a produced buffer: slot → samples.
std::map<std::size_t, std::vector<float>> planes_of(const LocalRequest& r) {
    std::map<std::size_t, std::vector<float>> out;
    const auto produced = r.get_produced_resources();
    EXPECT_EQ(produced.size(), 1u);
    if (produced.empty()) return out;
    auto buffer = query_interface_from_shared<IHostAudioBuffer>(produced[0]);
    EXPECT_EQ(buffer->get_host_audio_buffer_descriptor().channel_packing, AudioChannelPacking::Planar);
    for (std::uint64_t slot = 0; slot < buffer->get_planes_count(); ++slot) {
        auto plane = buffer->query_plane_with_data(slot);
        if (!plane || plane->data.empty()) continue;
        const auto* samples = reinterpret_cast<const float*>(plane->data.data());
        out[slot] = std::vector<float>(samples, samples + plane->data.size() / sizeof(float));
    }
    return out;
}

std::vector<float> signal(std::size_t channel, std::int64_t first, std::uint64_t frames) {
    std::vector<float> out;
    for (std::uint64_t t = 0; t < frames; ++t)
        out.push_back(test_signal(0, channel, first + static_cast<std::int64_t>(t)));
    return out;
}

TEST(AudioChannelSplitterStream, PlansOnePullStreamFromTheAnchor) {
    StreamRig rig;
    const Uuid out = rig.add({{0, ChannelPosition::L}}, 0, 480000);
    LocalRequest first = rig.request(out, 0, 2400);
    auto mapped = rig.map(out, {&first});
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].input_pin_id, rig.splitter->query_input_pin()->get_pin_id());
    auto view = rig.splitter->stream_view();
    EXPECT_EQ(view.pull_starts, std::vector<std::int64_t>{0});
    EXPECT_EQ(view.pull_lengths, std::vector<std::uint64_t>{2400});
    EXPECT_EQ(view.pull_anchor, 2400);
    EXPECT_EQ(view.capacity_frames, 48000u);
    // The same list again plans nothing new; a list reaching further extends from the anchor up to
    // the window end (drained floor or live floor + one second).
    (void)rig.map(out, {&first});
    EXPECT_EQ(rig.splitter->stream_view().pull_starts.size(), 1u);
    std::vector<LocalRequest> more;
    for (int k = 0; k < 30; ++k) more.push_back(rig.request(out, 2400.0 * k, 2400));
    std::vector<LocalRequest*> all;
    for (auto& r : more) all.push_back(&r);
    (void)rig.map(out, all);
    view = rig.splitter->stream_view();
    EXPECT_EQ(view.pull_anchor, 48000);
    EXPECT_EQ(view.pull_starts.size(), 20u);
    for (std::size_t k = 1; k < view.pull_starts.size(); ++k)
        EXPECT_EQ(view.pull_starts[k],
                  view.pull_starts[k - 1] + static_cast<std::int64_t>(view.pull_lengths[k - 1]));
}

// A consumer request reserves its output's planes: the split's position-indexed slots (a position
// left out still takes its slot) × the sample width × its frames.
TEST(AudioChannelSplitterStream, ReserveTakesEverySlotOfTheOutputsLayout) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, ChannelPosition>> split;
        std::uint64_t slots;
    };
    const std::vector<Case> cases{
        {"left alone", {{0, ChannelPosition::L}}, 1},
        {"right alone keeps the left slot", {{1, ChannelPosition::R}}, 2},
        {"left and centre", {{0, ChannelPosition::L}, {3, ChannelPosition::C}}, 3},
    };
    // Then the pin's stated format changed, one after another: each reserve takes the width the
    // pin states at its time (none stated: nothing to take).
    const std::vector<std::pair<std::optional<AudioSampleFormat>, std::uint64_t>> formats{
        {AudioSampleFormat::S16, 2},
        {AudioSampleFormat::U8, 1},
        {std::nullopt, 0},
        {AudioSampleFormat::F32, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRig rig;
        const Uuid out = rig.add(c.split, 0, 480000);
        LocalRequest r = rig.request(out, 0, 480);
        ASSERT_TRUE(rig.splitter->prepare_range(nullptr, r, TimeRange{}));
        ASSERT_TRUE(rig.splitter->reserve_request(nullptr, r));
        auto memory = r.query_reserved_resource_by_tag("memory");
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->get_resource_size(), c.slots * sizeof(float) * 480);

        std::shared_ptr<IBaseOutputPin> pin;
        for (const auto& output : rig.node->get_output_pins())
            if (output->get_pin_id() == out) pin = query_interface_from_shared<IBaseOutputPin>(output);
        ASSERT_TRUE(pin);
        double local = 480;
        for (const auto& [format, width] : formats) {
            SCOPED_TRACE(width);
            PropertiesMap properties = pin->get_properties();
            properties.get_object_mut().erase(PropertyId::AudioSampleFormat);
            if (format) properties.insert(Property::of<PropertyId::AudioSampleFormat>(*format));
            pin->set_properties(std::move(properties));
            LocalRequest next = rig.request(out, local, 480);
            local += 480;
            ASSERT_TRUE(rig.splitter->prepare_range(nullptr, next, TimeRange{}));
            ASSERT_TRUE(rig.splitter->reserve_request(nullptr, next));
            auto taken = next.query_reserved_resource_by_tag("memory");
            if (width == 0) {
                EXPECT_EQ(taken, nullptr);
                continue;
            }
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->get_resource_size(), c.slots * width * 480);
        }
    }
}

// A request's first reserve records the output pin its sender is: each of the splitter's outputs,
// and a pin of another node (the reserve then refuses it), by the sender given.
TEST(AudioChannelSplitterStream, ReserveRecordsTheSendersOutputPin) {
    StreamRig rig;
    StreamRig other;
    const Uuid first = rig.add({{0, ChannelPosition::L}}, 0, 480000);
    const Uuid second = rig.add({{1, ChannelPosition::R}}, 0, 480000);
    const Uuid foreign = other.add({{0, ChannelPosition::L}}, 0, 480000);
    auto sender_of = [](StreamRig& owner, const Uuid& id) -> std::shared_ptr<IRequestListProcessor> {
        for (const auto& pin : owner.node->get_output_pins())
            if (pin->get_pin_id() == id) return query_interface_from_shared<IRequestListProcessor>(pin);
        return nullptr;
    };
    struct Case {
        const char* name;
        std::shared_ptr<IRequestListProcessor> sender;
        std::optional<Uuid> recorded;
        bool reserved;
    };
    const std::vector<Case> cases{
        {"the first output", sender_of(rig, first), first, true},
        {"the second output", sender_of(rig, second), second, true},
        {"another splitter's output", sender_of(other, foreign), foreign, false},
        {"no sender", nullptr, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(!c.recorded || c.sender);
        LocalRequest r = rig.request(first, 0, 480);
        r.requesting_pin_id.reset();
        ASSERT_TRUE(rig.splitter->prepare_range(nullptr, r, TimeRange{}));
        auto reserved = rig.splitter->reserve_request(c.sender, r);
        EXPECT_EQ(r.requesting_pin_id, c.recorded);
        EXPECT_EQ(reserved.has_value(), c.reserved);
        if (!c.recorded && reserved) {
            EXPECT_TRUE(*reserved) << "pending without a pin";
        }
    }
}

TEST(AudioChannelSplitterStream, FirstPullsStartAtTheUnionStart) {
    StreamRig rig;
    (void)rig.add({{0, ChannelPosition::L}}, 0, 480000);
    const Uuid late = rig.add({{1, ChannelPosition::L}}, 240000, 240000);
    LocalRequest r = rig.request(late, 0, 2400);
    (void)rig.map(late, {&r});
    auto view = rig.splitter->stream_view();
    ASSERT_FALSE(view.pull_starts.empty());
    EXPECT_EQ(view.pull_starts.front(), 0);
}

// A consumer request may start inside its output's range and end past it (the last block of a
// render): no pull starts at or past the end of the covered range, since the input refuses a request
// there, and the uncovered part is served as silence.
TEST(AudioChannelSplitterStream, NoPullStartsPastTheCoveredEnd) {
    StreamRig rig;
    const Uuid out = rig.add({{0, ChannelPosition::L}}, 0, 1000);
    LocalRequest first = rig.request(out, 0, 1000);
    LocalRequest last = rig.request(out, 980, 1000);
    rig.pull(rig.map(out, {&first, &last}));
    EXPECT_EQ(rig.delivered_starts, std::vector<std::int64_t>{0});
    EXPECT_EQ(rig.splitter->stream_view().pull_anchor, 1980);

    auto served = rig.phases(first);
    ASSERT_TRUE(served && !*served) << (served ? "pending" : served.error().message());
    EXPECT_EQ(planes_of(first)[0], signal(0, 0, 1000));
    ASSERT_TRUE(
        first.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    served = rig.phases(last);
    ASSERT_TRUE(served && !*served) << (served ? "pending" : served.error().message());
    std::vector<float> expected = signal(0, 980, 20);
    expected.resize(1000, 0.0f);
    EXPECT_EQ(planes_of(last)[0], expected);
}

// Two outputs selecting different channels are served from one contiguous pull stream; a cancel
// of one output's request leaves the other's; cancelling the last resets the session; a request
// far ahead with nothing else live re-arms the session there.
TEST(AudioChannelSplitterStream, TwoOutputsShareOnePullStream) {
    StreamRig rig;
    const Uuid front = rig.add({{0, ChannelPosition::L}, {1, ChannelPosition::R}}, 0, 480000);
    const Uuid rear = rig.add({{3, ChannelPosition::R}}, 0, 480000);
    for (std::int64_t block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        LocalRequest a = rig.request(front, 480.0 * static_cast<double>(block), 480);
        LocalRequest b = rig.request(rear, 480.0 * static_cast<double>(block), 480);
        auto mapped_a = rig.map(front, {&a});
        auto mapped_b = rig.map(rear, {&b});
        rig.pull(mapped_b);
        auto served_a = rig.phases(a);
        auto served_b = rig.phases(b);
        ASSERT_TRUE(served_a && served_b)
            << (served_a ? served_b.error().message() : served_a.error().message());
        EXPECT_FALSE(*served_a);
        EXPECT_FALSE(*served_b);
        auto planes_a = planes_of(a);
        auto planes_b = planes_of(b);
        ASSERT_EQ(planes_a.size(), 2u);
        EXPECT_EQ(planes_a[0], signal(0, 480 * block, 480));
        EXPECT_EQ(planes_a[1], signal(1, 480 * block, 480));
        ASSERT_EQ(planes_b.size(), 1u);  // slot 0 stays without a plane
        EXPECT_EQ(planes_b[1], signal(3, 480 * block, 480));
        // The executor records Completed after a non-pending execute.
        ASSERT_TRUE(
            a.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
        ASSERT_TRUE(
            b.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    }
    EXPECT_EQ(rig.delivered_starts, (std::vector<std::int64_t>{0, 480, 960}));

    // Cancel one output's request: the other's pending serve and the buffered audio stay.
    LocalRequest a = rig.request(front, 1440, 480);
    LocalRequest b = rig.request(rear, 1440, 480);
    (void)rig.map(front, {&a});
    rig.pull(rig.map(rear, {&b}));
    ASSERT_TRUE(rig.splitter->prepare_range(nullptr, a, TimeRange{}));
    ASSERT_TRUE(rig.splitter->cancel(nullptr, a));
    EXPECT_EQ(rig.state(a), RequestState::Canceled);
    auto view = rig.splitter->stream_view();
    EXPECT_TRUE(view.has_delivered);
    EXPECT_EQ(view.pending_serves, 1u);
    auto served_b = rig.phases(b);
    ASSERT_TRUE(served_b && !*served_b);
    EXPECT_EQ(planes_of(b)[1], signal(3, 1440, 480));
    ASSERT_TRUE(b.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));

    // A request far ahead while every other serve is completed re-arms the session at its start.
    LocalRequest far = rig.request(rear, 240000, 480);
    (void)rig.map(rear, {&far});
    view = rig.splitter->stream_view();
    EXPECT_FALSE(view.has_delivered);
    EXPECT_FALSE(view.has_reservation);
    EXPECT_EQ(view.pull_starts, std::vector<std::int64_t>{240000});
    rig.pull(rig.map(rear, {&far}));
    auto served_far = rig.phases(far);
    ASSERT_TRUE(served_far && !*served_far) << (served_far ? "" : served_far.error().message());
    EXPECT_EQ(planes_of(far)[1], signal(3, 240000, 480));

    // Cancelling the last pending serve resets the session.
    LocalRequest last = rig.request(front, 240480, 480);
    (void)rig.map(front, {&last});
    ASSERT_TRUE(far.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    (void)rig.map(rear, {});
    ASSERT_TRUE(rig.splitter->prepare_range(nullptr, last, TimeRange{}));
    ASSERT_TRUE(rig.splitter->cancel(nullptr, last));
    view = rig.splitter->stream_view();
    EXPECT_FALSE(view.has_delivered);
    EXPECT_EQ(view.pending_serves, 0u);
    EXPECT_FALSE(view.pull_anchor);
}

TEST(AudioChannelSplitterStream, RequestBelowTheDrainedFloorFailsAndShortCoverageWaits) {
    StreamRig rig;
    const Uuid front = rig.add({{0, ChannelPosition::L}}, 0, 480000);
    const Uuid rear = rig.add({{1, ChannelPosition::L}}, 0, 480000);
    LocalRequest a0 = rig.request(front, 0, 480);
    rig.pull(rig.map(front, {&a0}));
    ASSERT_TRUE(rig.phases(a0));
    ASSERT_TRUE(a0.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    // A later request of the other output keeps the floor low while the front one moves on.
    LocalRequest b = rig.request(rear, 960, 480);
    (void)rig.map(rear, {&b});
    LocalRequest a1 = rig.request(front, 480, 480);
    rig.pull(rig.map(front, {&a1}));
    ASSERT_TRUE(rig.phases(a1));
    ASSERT_TRUE(a1.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    EXPECT_EQ(rig.splitter->stream_view().drained_floor, 960);
    // The rear request lies in the planned range but beyond what is buffered: pending.
    auto waiting = rig.phases(b);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(*waiting);

    LocalRequest stale = rig.request(front, 0, 480);
    (void)rig.map(front, {&stale});
    auto refused = rig.phases(stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(
        refused.error().message(),
        "AudioChannelSplitter: request " + stale.read_request()->request_id().display() +
            " starts at trunk-local sample 0, below the drained floor 960 — the range was drained and can "
            "never reappear (a request must be pending before the drain passes it)");
}

// Requests longer than the one-second window, overlapping by a margin as a resampler's are: each
// is buffered whole and served, whether the other output's request of the block before is still
// waiting (the window has to reach past the buffered span) or nothing else is live (a re-arm).
TEST(AudioChannelSplitterStream, RequestsLongerThanTheWindowAreServed) {
    StreamRig rig;
    const Uuid front = rig.add({{0, ChannelPosition::L}}, 0, 480000);
    const Uuid rear = rig.add({{1, ChannelPosition::L}}, 0, 480000);
    auto served = [&](LocalRequest& r, std::size_t channel, std::int64_t first, std::uint64_t frames) {
        auto result = rig.phases(r);
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_FALSE(*result) << "still waiting for samples [" << first << ", "
                              << first + static_cast<std::int64_t>(frames) << ")";
        EXPECT_EQ(planes_of(r)[0], signal(channel, first, frames));
        ASSERT_TRUE(
            r.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    };
    std::optional<LocalRequest> rear_waiting;
    std::int64_t rear_first = 0;
    std::uint64_t rear_frames = 0;
    for (std::int64_t block = 0; block < 4; ++block) {
        SCOPED_TRACE(block);
        const std::int64_t first = block == 0 ? 0 : 48000 * block - 256;
        const std::uint64_t frames = block == 0 ? 48256 : 48512;
        LocalRequest a = rig.request(front, static_cast<double>(first), frames);
        rig.pull(rig.map(front, {&a}));
        if (rear_waiting) served(*rear_waiting, 1, rear_first, rear_frames);
        LocalRequest b = rig.request(rear, static_cast<double>(first), frames);
        rig.pull(rig.map(rear, {&b}));
        served(a, 0, first, frames);
        if (block % 2 == 1) {
            // Nothing else live when the next block comes.
            served(b, 1, first, frames);
            rear_waiting.reset();
        } else {
            rear_waiting.emplace(std::move(b));
            rear_first = first;
            rear_frames = frames;
        }
    }
}

// A planar buffer whose planes may be shorter than its descriptor says, which the host buffer
// itself never allows; for the delivery checks. An interleaved descriptor reads `sample_data`.
class FakePlanarBuffer final : public IHostAudioBuffer {
public:
    HostAudioBufferDescriptor descriptor;
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<std::uint8_t> sample_data;

    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostAudioBuffer; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return 0; }
    void initialize_host_audio_buffer(const HostAudioBufferDescriptor&, HostAudioStorage) override {}
    HostAudioBufferDescriptor get_host_audio_buffer_descriptor() const override { return descriptor; }
    HostAudioStorage get_audio_storage() const override { return {}; }
    std::uint64_t get_planes_count() const override { return planes.size(); }
    std::span<const std::uint8_t> get_sample_data() const override { return sample_data; }
    std::vector<HostAudioPlane> get_planes_with_data() const override { return {}; }
    std::optional<HostAudioPlane> query_plane_with_data(std::uint64_t index) const override {
        if (index >= planes.size()) return std::nullopt;
        HostAudioPlane plane;
        plane.index = index;
        plane.data = planes[index];
        return plane;
    }
    std::vector<HostAudioPlaneMut> get_planes_with_data_mut() override { return {}; }
    std::optional<HostAudioPlaneMut> query_plane_with_data_mut(std::uint64_t) override {
        return std::nullopt;
    }
    HostAudioPlane realize_for_read(std::uint64_t) const override { return {}; }
    ChannelPositions query_live_positions() const override { return {}; }

private:
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_IHostAudioBuffer, &IID_IResourceReservation};
};

// Buffers built by hand for the delivery rules.
std::shared_ptr<IHostAudioBuffer> planar_u8(std::uint64_t channels, std::uint64_t frames,
                                            const std::vector<std::uint64_t>& planes, std::uint8_t fill) {
    HostAudioBufferDescriptor d;
    d.presentation_time = at48(0);
    d.sample_count = frames;
    d.channels = channels;
    d.sample_rate = 48000;
    d.sample_format = AudioSampleFormat::U8;
    d.channel_packing = AudioChannelPacking::Planar;
    auto made = allocate_sparse_planar_buffer(d, planes);
    EXPECT_TRUE(made);
    for (std::uint64_t p : planes) {
        auto plane = (*made)->query_plane_with_data_mut(p);
        std::memset(plane->data.data(), fill + static_cast<int>(p), plane->data.size());
    }
    return *made;
}

// An interleaved buffer of `channels` × `frames` samples of `width` bytes; byte b of the sample of
// channel j at frame i is 16 × i + 4 × j + b + 1 (every byte distinct).
FakePlanarBuffer interleaved(AudioSampleFormat format, std::uint64_t width, std::uint64_t channels,
                             std::uint64_t frames) {
    FakePlanarBuffer buffer;
    buffer.descriptor.sample_count = frames;
    buffer.descriptor.channels = channels;
    buffer.descriptor.sample_rate = 48000;
    buffer.descriptor.sample_format = format;
    buffer.descriptor.channel_packing = AudioChannelPacking::Interleaved;
    for (std::uint64_t i = 0; i < frames; ++i)
        for (std::uint64_t j = 0; j < channels; ++j)
            for (std::uint64_t b = 0; b < width; ++b)
                buffer.sample_data.push_back(static_cast<std::uint8_t>(16 * i + 4 * j + b + 1));
    return buffer;
}

// Each channel of an interleaved delivery is held on its own, whole samples in frame order, for
// every sample width and for one channel, two (gathered together, several frames at a time, the
// rest one by one) and three; a second delivery into the same state is held after the first.
TEST(AudioChannelSplitterStream, InterleavedDeliveryIsHeldChannelByChannel) {
    const struct {
        AudioSampleFormat format;
        std::uint64_t width;
    } cases[] = {{AudioSampleFormat::U8, 1}, {AudioSampleFormat::S16, 2}, {AudioSampleFormat::F32, 4}};
    for (const auto& c : cases) {
        for (const std::uint64_t channels : {1u, 2u, 3u}) {
            for (const std::uint64_t frames : {5u, 19u}) {
                SCOPED_TRACE(::testing::Message() << "width " << c.width << ", " << channels << " channels, "
                                                  << frames << " frames");
                SplitterStreamState st;
                ASSERT_TRUE(push_buffer_locked(st, interleaved(c.format, c.width, channels, frames), 10));
                ASSERT_TRUE(push_buffer_locked(st, interleaved(c.format, c.width, channels, 3),
                                               10 + static_cast<std::int64_t>(frames)));
                ASSERT_EQ(st.accumulators.size(), channels);
                for (std::uint64_t j = 0; j < channels; ++j) {
                    std::vector<std::uint8_t> expected;
                    for (const std::uint64_t count : {frames, std::uint64_t{3}})
                        for (std::uint64_t i = 0; i < count; ++i)
                            for (std::uint64_t b = 0; b < c.width; ++b)
                                expected.push_back(static_cast<std::uint8_t>(16 * i + 4 * j + b + 1));
                    EXPECT_EQ(st.accumulators[j].pull_samples(10, frames + 3), expected) << j;
                }
            }
        }
    }
}

TEST(AudioChannelSplitterStream, ChannelFirstLiveLaterIsBackFilledWithU8Silence) {
    SplitterStreamState st;
    // Pull 1 at 100: channel 1 has no plane and was never live: left out.
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0}, 0x10), 100));
    EXPECT_EQ(st.live_channels, (std::vector<bool>{true, false}));
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x20), 104));
    EXPECT_EQ(st.live_channels, (std::vector<bool>{true, true}));
    auto channel1 = st.accumulators[1].pull_samples(100, 8);
    ASSERT_TRUE(channel1);
    EXPECT_EQ(*channel1, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0x21, 0x21, 0x21, 0x21}));
    // Pull 3 without channel 1's plane: silence, since it was live.
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 2, {0}, 0x30), 108));
    EXPECT_EQ(*st.accumulators[1].pull_samples(108, 2), (std::vector<std::uint8_t>{0x80, 0x80}));
    EXPECT_EQ(st.drained_floor, 100);
    EXPECT_EQ(st.buffered_end, 110);
}

// A delivery is stored whole or not at all: a refused one leaves every accumulator as it was, and
// the same pull delivered again afterwards succeeds.
TEST(AudioChannelSplitterStream, RefusedDeliveryLeavesTheAccumulatorsUnchanged) {
    SplitterStreamState st;
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(3, 4, {0, 1, 2}, 0x10), 0));
    // Plane 2 shorter than the descriptor's frames: refused although planes 0 and 1 would pass.
    FakePlanarBuffer mixed;
    mixed.descriptor.sample_count = 4;
    mixed.descriptor.channels = 3;
    mixed.descriptor.sample_rate = 48000;
    mixed.descriptor.sample_format = AudioSampleFormat::U8;
    mixed.descriptor.channel_packing = AudioChannelPacking::Planar;
    mixed.planes = {std::vector<std::uint8_t>(4, 0x61), std::vector<std::uint8_t>(4, 0x62),
                    std::vector<std::uint8_t>(2, 0x63)};
    auto refused = push_buffer_locked(st, mixed, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "AudioChannelSplitter: delivered plane 2 carries 2 bytes; 4 needed");
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(st.accumulators[j].end_sample(), 4) << j;
    EXPECT_EQ(st.buffered_end, 4);
    // The shape check comes first as well.
    auto four = planar_u8(4, 4, {0, 1, 2, 3}, 0x40);
    auto changed = push_buffer_locked(st, *four, 4);
    ASSERT_FALSE(changed);
    EXPECT_EQ(
        changed.error().message(),
        "AudioChannelSplitter: delivered stream shape changed mid-session (4 ch × 1 B/sample arrived; the "
        "accumulator holds 3 ch × 1 B/sample)");
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(3, 4, {0, 1, 2}, 0x50), 4));
    EXPECT_EQ(*st.accumulators[2].pull_samples(0, 8),
              (std::vector<std::uint8_t>{0x12, 0x12, 0x12, 0x12, 0x52, 0x52, 0x52, 0x52}));
}

// A delivery an accumulator refuses after an earlier channel took its samples (channel 0 first live
// and back-filled, channel 1 not contiguous) still leaves every channel as it was.
TEST(AudioChannelSplitterStream, DeliveryRefusedPartWayLeavesEveryChannelUnchanged) {
    SplitterStreamState st;
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {1}, 0x10), 0));
    auto refused = push_buffer_locked(st, *planar_u8(2, 2, {0, 1}, 0x20), 6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "push_samples: start_sample 6 does not match expected contiguous start 4 (base_sample=0, "
              "available_samples=4)");
    EXPECT_TRUE(st.accumulators[0].empty());
    EXPECT_EQ(st.accumulators[1].end_sample(), 4);
    EXPECT_EQ(st.live_channels, (std::vector<bool>{false, true}));
    EXPECT_EQ(st.buffered_end, 4);
    // The contiguous delivery is then taken, channel 0 back-filled from the floor.
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 2, {0, 1}, 0x30), 4));
    EXPECT_EQ(*st.accumulators[0].pull_samples(0, 6),
              (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0x30, 0x30}));
    EXPECT_EQ(*st.accumulators[1].pull_samples(0, 6),
              (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0x31, 0x31}));
}

// What a waiting request's execute reads without the stream lock: the gate matches the state's
// fields after every change of them, and a read that overlaps a write on another thread gives
// nothing rather than fields of two writes.
TEST(AudioChannelSplitterStream, ServeGateFollowsTheStateAndReadsNoTornFields) {
    SplitterStreamState st;
    const auto matches = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::optional<StreamServeGate::Fields> read = st.gate.read();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->delivered_walk, st.delivered_walk);
        EXPECT_EQ(read->start_stamp, st.start_stamp);
        EXPECT_EQ(read->drained_floor, st.drained_floor);
        EXPECT_EQ(read->buffered_end, st.buffered_end);
        EXPECT_EQ(read->has_delivered, st.has_delivered);
    };
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x10), 100));
    matches("first delivery");
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x20), 104));
    matches("second delivery");
    st.forget_noted_starts();
    matches("noted starts forgotten");
    st.re_arm_at(48000, 40);
    matches("re-armed");
    ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0}, 0x30), 40));
    st.reset_session();
    matches("session reset");

    StreamServeGate gate;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t i = 1; i <= 20000; ++i)
            gate.write({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i), i, i, i % 2 != 0});
        done.store(true);
    });
    const auto whole = [](const StreamServeGate::Fields& read) {
        const auto walk = static_cast<std::int64_t>(read.delivered_walk);
        return read.start_stamp == read.delivered_walk && read.drained_floor == walk &&
               read.buffered_end == walk && read.has_delivered == (walk % 2 != 0);
    };
    std::uint64_t torn = 0;
    while (!done.load()) {
        if (const std::optional<StreamServeGate::Fields> read = gate.read(); read && !whole(*read)) ++torn;
        // An answer from fields of two writes is never given: such a read answers as overlapped.
        if (!gate.answer(whole, [] { return true; })) ++torn;
        // Nor from fields loaded one by one in place.
        const auto whole_in_place = [](const StreamServeGate::InPlace& read) {
            const std::uint64_t walk = read.delivered_walk();
            const auto signed_walk = static_cast<std::int64_t>(walk);
            return read.start_stamp() == walk && read.drained_floor() == signed_walk &&
                   read.buffered_end() == signed_walk && read.has_delivered() == (walk % 2 != 0);
        };
        if (!gate.answer_in_place(whole_in_place, [] { return true; })) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    ASSERT_TRUE(gate.read());
    EXPECT_EQ(gate.read()->buffered_end, 20000);
}

// A waiting request's test, answered from the gate in place, gives what the state's own fields
// give after each kind of change the stream makes: a change the gate missed fails its row.
TEST(AudioChannelSplitterStream, NotedWaitFromTheGateFollowsEveryChange) {
    constexpr std::uint64_t kWalk = 7;
    struct Case {
        const char* change;
        std::function<void(SplitterStreamState&)> apply;
        std::int64_t start;
        std::uint64_t frames;
        std::uint64_t walk;
        bool other_subject;
        bool waits;
    };
    const auto nothing = [](SplitterStreamState&) {};
    const std::vector<Case> cases{
        {"held short of the end", nothing, 102, 4, kWalk, false, true},
        {"held to the end", nothing, 100, 4, kWalk, false, false},
        {"another walk", nothing, 102, 4, kWalk + 1, false, false},
        {"another stream's note", nothing, 102, 4, kWalk, true, false},
        {"start below the floor", nothing, 99, 8, kWalk, false, false},
        {"a delivery reaches the end",
         [](SplitterStreamState& st) {
             ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x20), 104));
         },
         102, 4, kWalk, false, false},
        {"a delivery short of the end",
         [](SplitterStreamState& st) {
             ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x20), 104));
         },
         106, 4, kWalk, false, true},
        {"noted starts forgotten", [](SplitterStreamState& st) { st.forget_noted_starts(); }, 102, 4, kWalk,
         false, false},
        {"session reset", [](SplitterStreamState& st) { st.reset_session(); }, 102, 4, kWalk, false, false},
        {"re-armed", [](SplitterStreamState& st) { st.re_arm_at(48000, 100); }, 102, 4, kWalk, false, false},
        {"nothing held in a walk that delivered",
         [](SplitterStreamState& st) {
             st.reset_session();
             st.delivered_walk = kWalk;
             st.sync_gate();
         },
         40, 4, kWalk, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        SplitterStreamState st;
        ASSERT_TRUE(push_buffer_locked(st, *planar_u8(2, 4, {0, 1}, 0x10), 100));
        st.delivered_walk = kWalk;
        st.sync_gate();
        // The note a serve left before the change.
        SplitterStreamState other;
        NodeNote note;
        note.stamp = st.start_stamp;
        note.value = c.start;
        note.subject = c.other_subject ? static_cast<const void*>(&other) : &st;
        c.apply(st);
        const bool plain = noted_request_waits(st.gate_fields(), note, c.frames, c.walk, &st);
        EXPECT_EQ(plain, c.waits);
        const bool gated = st.gate.answer(
            [&](const StreamServeGate::Fields& fields) {
                return noted_request_waits(fields, note, c.frames, c.walk, &st);
            },
            [] {
                ADD_FAILURE() << "no write overlaps";
                return false;
            });
        EXPECT_EQ(gated, plain);
        const bool in_place = st.gate.answer_in_place(
            [&](const StreamServeGate::InPlace& fields) {
                return noted_request_waits(fields, note, c.frames, c.walk, &st);
            },
            [] {
                ADD_FAILURE() << "no write overlaps";
                return false;
            });
        EXPECT_EQ(in_place, plain) << "read in place";
    }
}

// map_requests keeps the outputs' coverage between calls: after each kind of change it may follow,
// a splitter that mapped before the change plans what one that never mapped before it plans. The
// request on the first output ends past its range, so the plan shows where the coverage ends.
TEST(AudioChannelSplitterStream, KeptCoverageFollowsEveryRangeAndRateChange) {
    using Apply = std::function<void(StreamRig&, const Uuid& first, const Uuid& second)>;
    struct Case {
        const char* change;
        Apply apply;
    };
    const std::vector<Case> cases{
        {"nothing", [](StreamRig&, const Uuid&, const Uuid&) {}},
        {"a range moved",
         [](StreamRig& rig, const Uuid&, const Uuid& second) {
             ASSERT_TRUE(rig.splitter->set_output_range(second, TimeRange{at48(1200), at48(2400)}));
         }},
        {"a range ended earlier where it starts",
         [](StreamRig& rig, const Uuid&, const Uuid& second) {
             ASSERT_TRUE(rig.splitter->set_output_range(second, TimeRange{at48(4800), at48(240)}));
         }},
        {"an output removed", [](StreamRig& rig, const Uuid&,
                                 const Uuid& second) { ASSERT_TRUE(rig.splitter->remove_output(second)); }},
        {"an output added",
         [](StreamRig& rig, const Uuid&, const Uuid&) {
             (void)rig.add({{2, ChannelPosition::L}}, 9600, 4800);
         }},
        {"the head's rate changed",
         [](StreamRig& rig, const Uuid&, const Uuid&) {
             PropertiesMap properties;
             properties.insert(Property::of<PropertyId::AudioSampleRate>(96000));
             properties.insert(Property::of<PropertyId::AudioChannels>(kChannels));
             properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
             properties.insert(
                 Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
             query_interface_from_shared<IBaseOutputPin>(rig.head.output)
                 ->set_properties(std::move(properties));
         }},
    };
    struct Plan {
        std::optional<std::pair<std::int64_t, std::int64_t>> range;  // nanosecond keys
        std::vector<std::int64_t> asked;                             // the pulls asked of the input
        std::vector<std::int64_t> planned;                           // every planned pull
    };
    const auto plan = [](const Case& c, bool mapped_before) {
        StreamRig rig;
        const Uuid first = rig.add({{0, ChannelPosition::L}}, 0, 4800);
        const Uuid second = rig.add({{1, ChannelPosition::L}}, 4800, 4800);
        if (mapped_before) (void)rig.map(first, {});
        c.apply(rig, first, second);
        LocalRequest request = rig.request(first, 3840, 2400);
        const MappedRequestsList mapped = rig.map(first, {&request});
        Plan out;
        EXPECT_EQ(mapped.size(), 1u);
        if (mapped.empty()) return out;
        if (const std::optional<TimeRange>& range = mapped[0].time_range)
            out.range = {range->start.nanosecond_key(), range->duration.nanosecond_key()};
        for (const auto& [key, local] : mapped[0].request_list->read()->requests())
            out.asked.push_back(local.local_timestamp.whole_samples());
        out.planned = rig.splitter->stream_view().pull_starts;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const Plan plain = plan(c, false);
        const Plan kept = plan(c, true);
        EXPECT_FALSE(plain.planned.empty());
        EXPECT_EQ(kept.range, plain.range);
        EXPECT_EQ(kept.asked, plain.asked);
        EXPECT_EQ(kept.planned, plain.planned);
    }
}

TEST(AudioChannelSplitterStream, BufferMillisecondsSetting) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"+250", 250},  {"250", 250}, {"250ms", 1000}, {"-250", 1000},
        {"0", 1000},    {"", 1000},   {" 250", 1000},  {"18446744073709551616", 1000},
        {nullptr, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_splitter_buffer_ms(c.text), c.expected) << (c.text ? c.text : "unset");
    EXPECT_EQ(splitter_capacity_frames(~0ull, 48000), ~0ull / 1000);
    EXPECT_EQ(splitter_capacity_frames(0, 48000), 1u);
}

using AudioChannelSplitterStreamDeathTest = ::testing::Test;

// A splitter whose head states no sample rate, with one ranged output.
struct RatelessRig {
    std::shared_ptr<INode> node = construct_from<INode>(IID_IAudioChannelSplitter);
    AudioChannelSplitter* splitter = dynamic_cast<AudioChannelSplitter*>(node.get());
    MockUpstream head{[] {
        PropertiesMap properties = head_format();
        properties.get_object_mut().erase(PropertyId::AudioSampleRate);
        return properties;
    }()};
    Uuid out;

    RatelessRig() {
        auto input = splitter->query_input_pin();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
        out = (*splitter->create_output(split_of({{0, ChannelPosition::L}})))->get_pin_id();
        EXPECT_TRUE(splitter->set_output_range(out, TimeRange{at48(0), at48(4800)}));
    }
    MappedRequestsList map() {
        SharedRequestList list = RequestList::new_shared();
        LocalRequest r =
            LocalRequest::new_with_global(Request::new_shared(Semaphore::new_shared(0, 8), 1, at48(0), 480));
        r.local_timestamp = at48(0);
        list->write()->insert(std::move(r));
        return splitter->map_requests(out, list);
    }
};

// Drains the front output past sample 960 while the rear one keeps the session, then presents a
// request of the front output at 0 again; the outcome of its phases.
KestrelResult<bool> present_below_the_drained_floor() {
    StreamRig rig;
    const Uuid front = rig.add({{0, ChannelPosition::L}}, 0, 480000);
    const Uuid rear = rig.add({{1, ChannelPosition::L}}, 0, 480000);
    for (double at : {0.0, 480.0}) {
        LocalRequest a = rig.request(front, at, 480);
        if (at > 0) {
            LocalRequest b = rig.request(rear, 960, 480);
            (void)rig.map(rear, {&b});
        }
        rig.pull(rig.map(front, {&a}));
        EXPECT_TRUE(rig.phases(a));
        EXPECT_TRUE(
            a.write_request()->update_state_for_node(rig.node->get_node_id(), RequestState::Completed));
    }
    LocalRequest stale = rig.request(front, 0, 480);
    (void)rig.map(front, {&stale});
    return rig.phases(stale);
}

// The self-checks of a checked process, beside what an unchecked process does instead: an output
// without a range, a head without a sample rate and a request outside its output's range map to
// nothing, and a request below the drained floor fails; a request presented by two outputs and an
// output created before the input is wired are let through.
TEST(AudioChannelSplitterStreamDeathTest, CheckedProcessesStopAtEachSelfCheck) {
    if (std::getenv("KESTREL_PLAYER_CHECKED") == nullptr) {
        {
            StreamRig rig;
            const Uuid unranged =
                (*rig.splitter->create_output(split_of({{0, ChannelPosition::L}})))->get_pin_id();
            LocalRequest r = rig.request(unranged, 0, 480);
            EXPECT_TRUE(rig.map(unranged, {&r}).empty());
        }
        {
            RatelessRig rig;
            EXPECT_TRUE(rig.map().empty());
        }
        {
            StreamRig rig;
            const Uuid out = rig.add({{0, ChannelPosition::L}}, 0, 4800);
            LocalRequest beyond = rig.request(out, 4800, 480);
            (void)rig.map(out, {&beyond});
            EXPECT_EQ(rig.splitter->stream_view().pending_serves, 0u);
        }
        EXPECT_FALSE(present_below_the_drained_floor());
        {
            auto splitter = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
            auto pin = splitter->create_output(split_of({{0, ChannelPosition::L}, {1, ChannelPosition::R}}));
            ASSERT_TRUE(pin);
            // Only what the split gives: no head format to mirror.
            const PropertiesMap stated = (*pin)->get_properties();
            for (PropertyId id : {PropertyId::AudioChannelPacking, PropertyId::AudioChannels,
                                  PropertyId::AudioChannelPositions})
                EXPECT_TRUE(stated.get_object().contains(id));
            for (PropertyId id : {PropertyId::AudioSampleRate, PropertyId::AudioSampleFormat})
                EXPECT_FALSE(stated.get_object().contains(id));
        }
    }
    // The child processes run the test again from the start and read the switch afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    EXPECT_DEATH(
        {
            StreamRig rig;
            const Uuid unranged =
                (*rig.splitter->create_output(split_of({{0, ChannelPosition::L}})))->get_pin_id();
            LocalRequest r = rig.request(unranged, 0, 480);
            (void)rig.map(unranged, {&r});
        },
        "AudioChannelSplitter::map_requests: output pin [0-9a-f-]+ has no recorded range \\(only the first "
        "set_output_range registers a pin with the executor\\)");
    EXPECT_DEATH(
        {
            RatelessRig rig;
            (void)rig.map();
        },
        "AudioChannelSplitter::map_requests: the wired head states no sample rate — the trunk-local "
        "coordinate system cannot resolve");
    EXPECT_DEATH(
        {
            StreamRig rig;
            const Uuid out = rig.add({{0, ChannelPosition::L}}, 0, 4800);
            LocalRequest beyond = rig.request(out, 4800, 480);
            (void)rig.map(out, {&beyond});
        },
        "re-anchors to trunk-local sample 4800, outside output [0-9a-f-]+'s covered range \\[0, 4800\\); "
        "dropping");
    EXPECT_DEATH(
        { (void)present_below_the_drained_floor(); },
        "asks for trunk-local sample 0 below the drained floor 960 — presented after the drain passed its "
        "range");
    EXPECT_DEATH(
        {
            StreamRig rig;
            const Uuid front = rig.add({{0, ChannelPosition::L}}, 0, 480000);
            const Uuid rear = rig.add({{1, ChannelPosition::L}}, 0, 480000);
            LocalRequest r = rig.request(front, 0, 480);
            (void)rig.map(front, {&r});
            (void)rig.map(rear, {&r});
        },
        "is presented by two outputs \\([0-9a-f-]+ and [0-9a-f-]+\\) — the one-producing-pin-per-request-id "
        "contract was violated upstream");
    EXPECT_DEATH(
        {
            auto splitter = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
            (void)splitter->create_output(split_of({{0, ChannelPosition::L}}));
        },
        "AudioChannelSplitter::create_output requires the input to be wired to its upstream stream first — "
        "the output's format mirrors that head; wire the input pin before creating outputs");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

// A splitter wired to a head that holds the four-channel test signal, for the tests that pull
// through the real executor (which moves the head's states itself).
struct ExecutorRig {
    std::shared_ptr<INode> node = construct_from<INode>(IID_IAudioChannelSplitter);
    AudioChannelSplitter* splitter = dynamic_cast<AudioChannelSplitter*>(node.get());
    MockUpstream head{head_format()};

    ExecutorRig() {
        auto input = splitter->query_input_pin();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
        test::produce_signal(head, 0, positions_of({1, 2, 3, 4}), false);
    }
};

// Checks that a served buffer's plane in `slot` holds 480 frames of `channel` of the test signal
// from `first`.
void expect_plane_holds(const IHostAudioBuffer& buffer, std::size_t slot, std::size_t channel,
                        std::int64_t first) {
    auto plane = buffer.query_plane_with_data(slot);
    ASSERT_TRUE(plane && plane->data.size() == 480 * sizeof(float)) << "slot " << slot;
    std::vector<float> samples(480);
    std::memcpy(samples.data(), plane->data.data(), plane->data.size());
    EXPECT_EQ(samples, signal(channel, first, 480)) << "slot " << slot;
}

// Under the real executor: each output, pulled by a consumer through its pins, carries its own
// channels over its range; the pulls the splitter plans reach the head.
TEST(AudioChannelSplitterStream, OutputsPulledThroughTheExecutorCarryTheirChannels) {
    struct Case {
        std::vector<std::pair<std::uint64_t, ChannelPosition>> split;
        double start;
        double duration;
        double at;
        std::vector<std::pair<std::size_t, std::size_t>> slots;  // output slot, head channel
    };
    const std::vector<Case> cases{
        {{{0, ChannelPosition::L}, {2, ChannelPosition::R}}, 0, 48000, 960, {{0, 0}, {1, 2}}},
        {{{3, ChannelPosition::L}}, 9600, 4800, 480, {{0, 3}}},
        {{{1, ChannelPosition::R}}, 2400, 9600, 0, {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ExecutorRig rig;
        auto pin = rig.splitter->create_output(split_of(c.split));
        ASSERT_TRUE(pin);
        ASSERT_TRUE(
            rig.splitter->set_output_range((*pin)->get_pin_id(), TimeRange{at48(c.start), at48(c.duration)}));
        auto consumer = testing::TestConsumer::connect(rig.node, *pin, {});
        ASSERT_TRUE(consumer) << consumer.error().message();
        auto pulled = (*consumer)->pull(at48(c.at), 480);
        ASSERT_TRUE(pulled) << pulled.error().message();
        ASSERT_EQ(pulled->size(), 1u);
        auto buffer = query_interface_from_shared<IHostAudioBuffer>(pulled->front());
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->get_host_audio_buffer_descriptor().sample_count, 480u);
        for (const auto& [slot, channel] : c.slots)
            expect_plane_holds(*buffer, slot, channel, static_cast<std::int64_t>(c.start + c.at));
    }
}

// Under the real executor, with the head's audio held back over several passes: requests that
// wait through walks in which the splitter has already looked for its input (asked once per request
// in each walk) are each served with their own samples in the first walk after the audio arrives.
TEST(AudioChannelSplitterStream, RequestsWaitingThroughSeveralWalksAreServedOnceTheAudioArrives) {
    ExecutorRig rig;
    MockUpstream& head = rig.head;
    const double range_start = 2400;
    auto pin = rig.splitter->create_output(split_of({{1, ChannelPosition::L}, {3, ChannelPosition::R}}));
    ASSERT_TRUE(pin);
    ASSERT_TRUE(
        rig.splitter->set_output_range((*pin)->get_pin_id(), TimeRange{at48(range_start), at48(48000)}));
    auto consumer = testing::TestConsumer::connect(rig.node, *pin, {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    // A first request served: the splitter holds audio from then on.
    auto first = (*consumer)->pull(at48(0), 480);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->size(), 1u);

    ASSERT_TRUE(head.mock->set_execute_retry_count(std::numeric_limits<std::uint32_t>::max()));
    const std::vector<Timestamp> starts{at48(480), at48(960), at48(1440)};
    const std::vector<SharedRequest> waiting = (*consumer)->add_requests(starts, 480);
    ASSERT_TRUE((*consumer)->prepare());
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE((*consumer)->pass());
        for (const SharedRequest& request : waiting) {
            EXPECT_TRUE((*consumer)->produced(request).empty()) << "pass " << pass;
            EXPECT_NE((*consumer)->node_state(request), RequestState::Completed) << "pass " << pass;
        }
    }

    ASSERT_TRUE(head.mock->set_execute_retry_count(0));
    for (int pass = 0; pass < 8; ++pass) {
        bool all = true;
        for (const SharedRequest& request : waiting) all = all && !(*consumer)->produced(request).empty();
        if (all) break;
        ASSERT_TRUE((*consumer)->pass());
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(i);
        const auto produced = (*consumer)->produced(waiting[i]);
        ASSERT_EQ(produced.size(), 1u);
        auto buffer = query_interface_from_shared<IHostAudioBuffer>(produced.front());
        ASSERT_TRUE(buffer);
        const auto at = static_cast<std::int64_t>(range_start + 480.0 * static_cast<double>(i + 1));
        expect_plane_holds(*buffer, 0, 1, at);
        expect_plane_holds(*buffer, 1, 3, at);
    }
    ASSERT_TRUE((*consumer)->complete());
}

}  // namespace
}  // namespace audio_channel_splitter_stream_test
}  // namespace kestrel
