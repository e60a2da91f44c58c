// Shared by the format converters' tests: a task slot that runs its task only when the test says,
// a YUV420P test frame, and a mock upstream delivering FFmpeg or heap images per request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::test {

struct ScriptedToken final : ITaskCancellationToken {
    std::atomic<bool> cancelled{false};
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskCancellationToken; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
    bool is_cancelled() const override { return cancelled; }
};

// run() runs the task as a worker would; cancel() drops a queued task or, once `taken`, runs it on
// another thread under a cancelled token and waits for it, as the executor's cancel does.
struct ScriptedSlot final : ITaskExecutorReservation {
    ExecutorTask task;
    bool taken = false;
    bool refuse = false;  // execute answers "TaskExecutor is shutting down"
    int runs = 0;
    std::shared_ptr<ScriptedToken> token = std::make_shared<ScriptedToken>();

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskExecutorReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }
    std::uint64_t get_resource_size() const override { return 1; }
    KestrelResult<void> execute(ExecutorTask t) override;
    void run();
    bool cancel() override;
    bool is_complete() const override { return false; }
    bool is_canceled() const override { return token->cancelled; }
};

// A reservation in the task domain that takes no task (a request holding it runs inline).
struct PlainSlot final : IResourceReservation {
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }
    std::uint64_t get_resource_size() const override { return 1; }
};

struct ScriptedDomain final : ITaskExecutorDomain {
    std::vector<std::shared_ptr<ScriptedSlot>> slots;
    bool refuse = false;  // slots made from now on refuse their task
    bool plain = false;   // slots made from now on are PlainSlots
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskExecutorDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
    ResourceStatus get_resource_status() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }
    std::shared_ptr<IUnknown> reserve_task_slot() override;
    std::shared_ptr<ITaskExecutorReservation> reserve_task_slot_for_cores(std::uint64_t) override {
        return nullptr;
    }
    std::uint64_t get_active_task_count() const override { return slots.size(); }
    // Runs every task still waiting.
    void run_all();
};

// A scripted domain with its casts registered.
std::shared_ptr<ScriptedDomain> make_scripted_domain();

// A YUV420P frame with a horizontal luma ramp and a vertical chroma ramp.
FfmpegFrameHandle yuv_frame(int width, int height, std::int64_t pts);

// A mock video source of `width` by `height` YUV420P frames declaring `frame_rate` (nothing: no
// rate, the frames timed at 1/30); each request gets one FFmpeg image whose pts is the request's
// frame index, or with `heap_images` a host-heap image (of `field_order`) produced in the host heap
// domain, visible byte i of every plane (i × 7 + index) mod 256.
// Every image made is appended to `made` when given.
using MadeImages = std::shared_ptr<std::vector<std::shared_ptr<IHostImage>>>;
MockUpstream make_video_upstream(std::uint32_t width, std::uint32_t height,
                                 std::optional<Timebase> frame_rate, bool heap_images = false,
                                 FieldOrder field_order = FieldOrder::Progressive, MadeImages made = nullptr);

// Runs the consumer's execute phase until `node` has completed `request`, a millisecond apart, at
// most 2000 times; whether it did.
bool execute_until_completed(testing::TestConsumer& consumer, const SharedRequest& request,
                             const INode& node);

}  // namespace kestrel::test
