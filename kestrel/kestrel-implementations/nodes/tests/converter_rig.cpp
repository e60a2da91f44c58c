/*
 * Stands in for the executor and the upstream node, so that a test decides when a task runs and
 * which image arrives. A scripted domain keeps a share of each scripted slot it reserves, which
 * lets the test find the task stored there and later run or cancel it. The video upstream answers
 * inside its execute handler instead, making one image per request whose pts and bytes follow from
 * the request's frame index. The last helper drives a consumer until one node has completed a
 * request.
 */
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {

IUnknown* ScriptedToken::query_interface(const InterfaceId& iid) {
    return iid == IID_ITaskCancellationToken ? this : nullptr;
}

IUnknown* ScriptedSlot::query_interface(const InterfaceId& iid) {
    if (iid == IID_ITaskExecutorReservation || iid == IID_IResourceReservation) return this;
    return nullptr;
}

KestrelResult<void> ScriptedSlot::execute(ExecutorTask t) {
    // A refusal leaves the slot without the new task, so for a fresh slot run_all() passes over it
    // and cancel() returns false.
    if (refuse)
        return std::unexpected(make_error(ErrorType::InvalidState, "TaskExecutor is shutting down", "test"));
    task = std::move(t);
    return {};
}

// Needs a stored task; run_all() and cancel() both check for one first. The task's own result is
// discarded.
void ScriptedSlot::run() {
    ++runs;
    (void)task(token);
    // Dropping the task releases what it captured and marks the slot idle, so a second run_all()
    // does not run it again.
    task = nullptr;
}

bool ScriptedSlot::cancel() {
    if (!task) return false;
    // Set before the task starts, so a task run by this cancel sees the cancellation at its first
    // check.
    token->cancelled = true;
    if (taken) {
        std::thread worker([this] { run(); });
        // Joining at once means that the task has ended, and `runs` can be read without a lock,
        // when cancel() returns.
        worker.join();
    } else {
        task = nullptr;
    }
    return true;
}

IUnknown* ScriptedDomain::query_interface(const InterfaceId& iid) {
    return iid == IID_ITaskExecutorDomain ? this : nullptr;
}

IUnknown* PlainSlot::query_interface(const InterfaceId& iid) {
    return iid == IID_IResourceReservation ? this : nullptr;
}

std::shared_ptr<IUnknown> ScriptedDomain::reserve_task_slot() {
    // A plain slot is not added to `slots`, so neither run_all() nor the active task count sees
    // it. `plain` wins over `refuse`.
    if (plain) return std::static_pointer_cast<IResourceReservation>(std::make_shared<PlainSlot>());
    slots.push_back(std::make_shared<ScriptedSlot>());
    // The flag is copied at reservation; changing it on the domain later leaves earlier slots as
    // they were.
    slots.back()->refuse = refuse;
    return std::static_pointer_cast<ITaskExecutorReservation>(slots.back());
}

void ScriptedDomain::run_all() {
    // Runs on the calling thread in the order of reservation.
    for (auto& slot : slots)
        if (slot->task) slot->run();
}

std::shared_ptr<ScriptedDomain> make_scripted_domain() {
    static std::once_flag once;
    // The registration is per process while each test makes its own domain, hence the once flag.
    std::call_once(once, [] {
        register_casts<ScriptedSlot, ITaskExecutorReservation, IResourceReservation>();
        register_casts<ScriptedToken, ITaskCancellationToken>();
        register_casts<PlainSlot, IResourceReservation>();
    });
    return std::make_shared<ScriptedDomain>();
}

FfmpegFrameHandle yuv_frame(int width, int height, std::int64_t pts) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Format and size must be set before this call, which derives the plane sizes from them. Lines
    // may be padded, so pixels are addressed through linesize and not the width.
    EXPECT_EQ(av_frame_get_buffer(frame, 32), 0);
    // With pts 2, the pixel at x = 40, y = 3 gets 280 + 3 + 2 = 285, stored as 29. The pts shifts
    // the ramp, so neighbouring frames differ.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>((x * 7 + y + pts) & 0xFF);
    // Each chroma plane has half the luma's width and height. The first runs from 64 to 127 down
    // the rows, the second from 192 down to 129 along the columns, both repeating after 64 steps.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(64 + (y & 63));
            frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(192 - (x & 63));
        }
    }
    frame->pts = pts;
    return FfmpegFrameHandle(frame, [](AVFrame* f) { av_frame_free(&f); });
}

MockUpstream make_video_upstream(std::uint32_t width, std::uint32_t height,
                                 std::optional<Timebase> frame_rate, bool heap_images, FieldOrder field_order,
                                 MadeImages made) {
    const Timebase rate = frame_rate.value_or(Timebase{1, 30});
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}));
    properties.insert(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::YUV420P));
    if (frame_rate) properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(*frame_rate));
    MockUpstream upstream(std::move(properties));
    if (heap_images) {
        auto base = query_interface_from_shared<IBaseOutputPin>(upstream.output);
        EXPECT_TRUE(base->set_produced_domains({IID_IHostHeapAllocatorDomain}));
    }
    // Captures by value because the handler outlives this call; the copied `made` pointer still
    // refers to the caller's vector.
    EXPECT_TRUE(upstream.mock->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                                       const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                       LocalRequest& request) -> KestrelResult<void> {
        const std::int64_t index = request.local_timestamp.whole_samples();
        const Timestamp pts{static_cast<double>(index), rate};
        KestrelResult<std::shared_ptr<IHostImage>> image =
            heap_images ? create_host_heap_image(width, height, NamedPixelFormat::YUV420P, ColorSpace{},
                                                 ColorRange{}, field_order, pts, true)
                        : create_ffmpeg_image(
                              yuv_frame(static_cast<int>(width), static_cast<int>(height), index), rate);
        // A failed creation becomes the handler's own error, with nothing added to `made` or to
        // the request.
        if (!image) return std::unexpected(image.error());
        if (heap_images) {
            for (ImagePlaneDataMut& plane : (*image)->get_planes_with_data_mut()) {
                const auto stride = static_cast<std::size_t>(plane.plane.line_stride);
                const std::size_t line =
                    plane.plane.width * static_cast<std::size_t>(plane.plane.element_bytes);
                for (std::size_t row = 0; row < plane.plane.height; ++row) {
                    // Only visible bytes are written, but i counts the padding of earlier lines
                    // too: with a stride of 64 and index 2, row 1 starts at i = 64 and holds 450
                    // mod 256 = 194. The second condition stops at the end of the plane's data.
                    for (std::size_t x = 0; x < line && row * stride + x < plane.data.size(); ++x) {
                        const std::size_t i = row * stride + x;
                        plane.data[i] =
                            static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(index)) & 0xFF);
                    }
                }
            }
        }
        if (made) made->push_back(*image);
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(*image));
        return {};
    }));
    return upstream;
}

bool execute_until_completed(testing::TestConsumer& consumer, const SharedRequest& request,
                             const INode& node) {
    const Uuid id = node.get_node_id();
    for (int pass = 0; pass < 2000; ++pass) {
        // Checked before executing, so a request that is already complete costs no pass. Only
        // Completed ends the wait with success; a request that ends in another state uses up the
        // passes unless execute() fails first.
        if (request->read()->query_request_state_for_node(id) == RequestState::Completed) return true;
        if (!consumer.execute()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Catches a completion reached by the last pass.
    return request->read()->query_request_state_for_node(id) == RequestState::Completed;
}

}  // namespace kestrel::test
