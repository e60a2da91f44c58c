// The task executor domain: the engine's process-wide pool of worker threads "ke-worker-{}".
//
// A node reserves units of a fixed slot budget, hands the reservation one task and polls or
// cancels it. Tasks run cooperatively: each call performs one step and says whether the task is
// finished; an unfinished task goes to the back of the work queue so that every reserved task
// shares the workers.
//
// The work queue holds at most one live item per submitted task, and its room is counted per
// submitted task, not per queued item: a task holds one unit of room from `execute` until it ends
// or its reservation is dropped. Live tasks never outnumber the budget, so `execute` finds room at
// once; a worker putting an unfinished task back never waits; and the items left behind by dropped
// reservations (skipped by the workers) take no room from live tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

enum class TaskSlotState : std::uint8_t { Queued, Running, CancelRequested, Completed, Canceled };

class TaskSlot;
class WorkQueue;

// A sending end of the work queue; the queue disconnects when the last one goes.
class WorkSender {
public:
    WorkSender() = default;
    explicit WorkSender(std::shared_ptr<WorkQueue> queue);
    WorkSender(const WorkSender& other);
    WorkSender& operator=(const WorkSender&) = delete;
    WorkSender(WorkSender&& other) noexcept = default;
    WorkSender& operator=(WorkSender&&) = delete;
    ~WorkSender();

    const std::shared_ptr<WorkQueue>& queue() const noexcept { return queue_; }

private:
    std::shared_ptr<WorkQueue> queue_;
};

struct WorkItem {
    WorkSender sender;
    std::weak_ptr<TaskSlot> slot;
};

// A multi-producer, multi-consumer queue of work items whose room is counted per submitted task
// (see the file comment). Receivers end when it is empty and every sender is gone.
class WorkQueue {
public:
    explicit WorkQueue(std::uint64_t capacity) : capacity_(capacity) {}

    // Takes one unit of room for a new task, waiting while all of it is taken; false when no
    // receiver is left.
    bool acquire_room();
    void release_room();
    // Appends an item; false (the item is dropped) when no receiver is left. Never waits.
    bool push(WorkItem item);
    // The next item, waiting for one; nothing once the queue is empty and no sender is left.
    std::optional<WorkItem> receive();

    void add_receiver();
    void remove_receiver();
    std::uint64_t queued_count() const;
    std::uint64_t room_taken() const;

private:
    friend class WorkSender;
    void add_sender();
    void remove_sender();

    mutable std::mutex mutex_;
    std::condition_variable items_ready_;
    std::condition_variable room_ready_;
    std::deque<WorkItem> items_;  // guarded by mutex_
    std::uint64_t capacity_;
    std::uint64_t room_taken_ = 0;  // guarded by mutex_
    std::uint64_t senders_ = 0;     // guarded by mutex_
    std::uint64_t receivers_ = 0;   // guarded by mutex_
};

// One submitted task and its state; workers hold it weakly while it waits and strongly while it
// runs.
class TaskSlot final : public ITaskCancellationToken {
public:
    TaskSlot(ExecutorTask task, std::shared_ptr<WorkQueue> queue);
    ~TaskSlot() override;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskCancellationToken; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    bool is_cancelled() const override { return state() > TaskSlotState::Running; }

    TaskSlotState state() const noexcept { return state_.load(std::memory_order_acquire); }
    bool transition(TaskSlotState from, TaskSlotState to) noexcept;
    // The task, or an empty one when none is stored.
    ExecutorTask take_task();
    void put_task(ExecutorTask task);
    // Marks the room this task holds in the queue as taken (after acquire_room) or gives it back;
    // the room is given back once whichever comes first.
    void hold_room() noexcept { holds_room_.store(true, std::memory_order_release); }
    void release_room() noexcept;
    // Stores the final state, gives the room back and wakes every waiter.
    void finish(TaskSlotState final_state);
    void wait_done();

private:
    std::mutex task_mutex_;
    ExecutorTask task_;  // guarded by task_mutex_; empty when taken
    std::atomic<TaskSlotState> state_{TaskSlotState::Queued};
    std::atomic<bool> holds_room_{false};
    std::shared_ptr<WorkQueue> queue_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;  // guarded by done_mutex_
};

// What the domain and every reservation share, so reservations outlive the domain safely.
struct TaskExecutorInner {
    TaskExecutorInner(std::uint64_t max_slots, std::shared_ptr<WorkQueue> queue);
    ResourceCounter counter;
    const std::shared_ptr<WorkQueue> queue;
    std::mutex sender_mutex;
    std::optional<WorkSender> sender;  // guarded by sender_mutex; empty once shut down
};

class TaskExecutorReservation final : public ITaskExecutorReservation {
public:
    TaskExecutorReservation(std::shared_ptr<TaskExecutorInner> inner, std::uint64_t size)
        : inner_(std::move(inner)), size_(size) {}
    // Does not cancel: a queued task is dropped unrun, a running one finishes its step; the units
    // go back at once.
    ~TaskExecutorReservation() override;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskExecutorReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }
    std::uint64_t get_resource_size() const override { return size_; }

    KestrelResult<void> execute(ExecutorTask task) override;
    bool cancel() override;
    bool is_complete() const override;
    bool is_canceled() const override;

private:
    std::shared_ptr<TaskExecutorInner> inner_;
    std::uint64_t size_;
    mutable std::mutex mutex_;
    std::shared_ptr<TaskSlot> slot_;  // guarded by mutex_
};

class TaskExecutorDomain final : public ITaskExecutorDomain {
public:
    // Starts `workers` threads (at least 1) over a budget of `max_slots` units (at least 1).
    TaskExecutorDomain(std::uint64_t workers, std::uint64_t max_slots);
    // Drops the sending end and joins the workers once the queue has drained.
    ~TaskExecutorDomain() override;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskExecutorDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    ResourceStatus get_resource_status() const override { return inner_->counter.get_resource_status(); }
    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }

    std::shared_ptr<IUnknown> reserve_task_slot() override { return reserve_task_slot_for_cores(1); }
    std::shared_ptr<ITaskExecutorReservation> reserve_task_slot_for_cores(std::uint64_t cores) override;
    std::uint64_t get_active_task_count() const override {
        return inner_->counter.get_resource_status().used;
    }

    std::uint64_t max_slots() const noexcept { return max_slots_; }
    std::uint64_t worker_count() const;
    // Items waiting in the queue (live or left by dropped reservations), and room held by tasks.
    std::uint64_t queued_item_count() const { return queue_->queued_count(); }
    std::uint64_t queue_room_taken() const { return queue_->room_taken(); }

private:
    std::shared_ptr<TaskExecutorInner> inner_;
    std::shared_ptr<WorkQueue> queue_;
    std::uint64_t max_slots_;
    mutable std::mutex workers_mutex_;
    std::vector<std::thread> workers_;  // guarded by workers_mutex_
};

// The class constructor: the one process-wide executor, made on its first call from the logical
// processor count and KE_TASK_EXECUTOR_THREADS / KE_MAX_TASK_EXECUTOR_SLOTS.
std::shared_ptr<IUnknown> construct_taskexecutordomain();

}  // namespace kestrel
