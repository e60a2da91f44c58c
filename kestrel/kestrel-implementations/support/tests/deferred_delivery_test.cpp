// Deferred task results and pending output frames.

#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace kestrel {
namespace {

// The slot holds one result, but the semaphore counts deliveries: after two of them the count is 2
// and a single take() empties the slot. A consumer woken by the second signal must therefore
// accept an empty take().
TEST(AsyncTaskDeliverable, TheLastDeliveryWinsAndEachSignals) {
    auto semaphore = Semaphore::new_shared(0, 8);
    auto [deliverable, writer] = AsyncTaskDeliverable<int>::create(semaphore);
    EXPECT_FALSE(deliverable.take().has_value());
    writer.deliver(1);
    writer.deliver(std::unexpected(make_error(ErrorType::IOError, "decode failed", "test")));
    EXPECT_EQ(semaphore->count(), 2u);
    // Two layers: the outer optional tells whether something was delivered, the inner expected
    // whether it is a value or an error.
    auto taken = deliverable.take();
    ASSERT_TRUE(taken);
    ASSERT_FALSE(*taken);
    EXPECT_EQ(taken->error().message(), "decode failed");
    EXPECT_FALSE(deliverable.take().has_value());
}

// Counts its own destruction through `released`, which must outlive the object. The size of 4096
// and the host domain are what PendingOutputFrame is expected to pass on as its own.
class Reservation final : public IResourceReservation {
public:
    explicit Reservation(int* released) : released_(released) {}
    ~Reservation() override { ++*released_; }
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IFfmpegHostDomain; }
    std::uint64_t get_resource_size() const override { return 4096; }
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_IResourceReservation};

private:
    int* released_;
};

// Answers nullptr to every interface query, so it can be handed over as an owner but never be
// recognised as a reservation.
class NotAReservation final : public IUnknown {
public:
    explicit NotAReservation(int* released) : released_(released) {}
    ~NotAReservation() override { ++*released_; }
    IUnknown* query_interface(const InterfaceId&) override { return nullptr; }
    const InterfaceId& get_primary_interface_id() const override { return IID_INullDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }

private:
    int* released_;
};

// Counts frees through the frame's opaque reference: a frame holding a buffer frees it once.
void free_counter(void* opaque, std::uint8_t*) { ++*static_cast<int*>(opaque); }

// The buffer has no data and a single reference, held by buf[0]. Freeing the frame drops that
// reference and runs free_counter, so `freed` rises by one for a frame made here.
AVFrame* counted_frame(int* freed) {
    AVFrame* frame = av_frame_alloc();
    frame->buf[0] = av_buffer_create(nullptr, 0, free_counter, freed, 0);
    return frame;
}

TEST(PendingOutputFrame, TheFrameIsTakenOnceAndFreedOnce) {
    int released = 0;
    int freed = 0;
    {
        auto pending = PendingOutputFrame::new_shared(
            FfmpegHostFrameAllocation(std::make_shared<Reservation>(&released), counted_frame(&freed)), 1);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->get_resource_size(), 4096u);
        EXPECT_EQ(pending->get_resource_domain_id(), IID_IFfmpegHostDomain);
        EXPECT_EQ(pending->get_primary_interface_id(), IID_IResourceReservation);
        // Taking moves the frame out together with its reservation, so `taken` now decides how
        // long both live. `freed` stays 0 until the scope ends.
        auto taken = pending->take_frame();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->flag, 1);
        EXPECT_TRUE(taken->reservation);
        EXPECT_FALSE(pending->take_frame().has_value());
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1) << "the caller's holder freed it; the dropped object did not free it again";
    EXPECT_EQ(released, 1);

    {
        auto untaken = PendingOutputFrame::new_shared(
            FfmpegHostFrameAllocation(std::make_shared<Reservation>(&released), counted_frame(&freed)), 0);
    }
    EXPECT_EQ(freed, 2) << "a frame never taken is freed with the object";

    // The allocation is given up even when creation fails: the frame and its owner are released
    // although no object comes back, which brings both counters from 2 to 3.
    auto refused = PendingOutputFrame::new_shared(
        FfmpegHostFrameAllocation(std::make_shared<NotAReservation>(&released), counted_frame(&freed)), 0);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(released, 3);
}

TEST(PendingOutputFrameMap, RegisterSweepsReleasedFrames) {
    int released = 0;
    int freed = 0;
    PendingOutputFrameMap map;
    const RequestId first = RequestId::new_v4();
    const RequestId second = RequestId::new_v4();
    {
        auto frame = PendingOutputFrame::new_shared(
            FfmpegHostFrameAllocation(std::make_shared<Reservation>(&released), counted_frame(&freed)), 0);
        // Registering does not keep the frame alive: `frame` is the last owner, and the entry goes
        // stale when this scope closes.
        map.register_frame(first, frame);
    }
    auto kept = PendingOutputFrame::new_shared(
        FfmpegHostFrameAllocation(std::make_shared<Reservation>(&released), counted_frame(&freed)), 0);
    // The sweep happens during registration, so the size is checked after this second call, when
    // the stale entry has made way for the new one.
    map.register_frame(second, kept);
    EXPECT_EQ(map.size(), 1u) << "the stale entry was swept";
    EXPECT_EQ(map.take(first), nullptr);
    // A successful take() also removes the entry, which is why the same id gives nullptr the next
    // time, although `kept` still holds the frame.
    EXPECT_EQ(map.take(second), kept);
    EXPECT_EQ(map.take(second), nullptr);
}

}  // namespace
}  // namespace kestrel
