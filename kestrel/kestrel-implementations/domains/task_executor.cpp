/*
 * Runs tasks in steps on a fixed set of worker threads that share one queue. A reservation's
 * execute makes a slot, takes queue room and pushes an item; a worker pops it, moves the slot from
 * Queued to Running, runs one step, then ends the slot or pushes it again. Workers and canceling
 * threads settle their races by atomic exchanges on the slot's state, so the one whose exchange
 * succeeds decides how the slot goes on. Queued items carry a counted sender, which keeps the
 * workers going after the domain drops its own until no unfinished task is left in the queue.
 */
#include "kestrel/kestrel-implementations/domains/task_executor.hpp"

#include <array>
#include <exception>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/release_waiters.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kTaskExecutorTarget = "kestrel_implementations::domains::task_executor";
constexpr std::string_view kExecuteFunction =
    "kestrel_implementations::domains::task_executor::TaskExecutorReservation::execute";

// Each of these tables serves both query_interface and get_supported_interface_ids of its class,
// so the two answers stay in step.
constexpr std::array<const InterfaceId*, 1> kSlotIds{&IID_ITaskCancellationToken};
constexpr std::array<const InterfaceId*, 2> kTaskExecutorReservationIds{&IID_ITaskExecutorReservation,
                                                                        &IID_IResourceReservation};
constexpr std::array<const InterfaceId*, 2> kTaskExecutorDomainIds{&IID_ITaskExecutorDomain,
                                                                   &IID_IResourceDomain};

// Ends a step that will not be repeated: Canceled when a cancel arrived while it ran.
void finish_step(TaskSlot& slot) {
    // This exchange decides the race with cancel: once Completed is in, cancel finds neither
    // Queued nor Running and returns false. If it fails, a canceling thread may be blocked in
    // wait_done, and the finish below wakes it.
    if (slot.transition(TaskSlotState::Running, TaskSlotState::Completed)) {
        slot.finish(TaskSlotState::Completed);
    } else {
        slot.finish(TaskSlotState::Canceled);
    }
}

// Runs one step of the slot's task and puts an unfinished task back at the end of the queue.
void run_step(const std::shared_ptr<TaskSlot>& slot, const WorkItem& item) {
    // The task is moved out so that the step runs without task_mutex_ held.
    ExecutorTask task = slot->take_task();
    // An empty task handed to execute ends here as Completed without a step.
    if (!task) {
        finish_step(*slot);
        return;
    }
    KestrelResult<bool> result{false};
    std::optional<std::string> thrown;
    try {
        // The slot doubles as the task's cancellation token, so a long step can poll is_cancelled
        // and return early.
        result = task(slot);
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown exception";
    }
    // A throw or an error ends the task just as success does: the state becomes Completed, and the
    // log line is the sole trace of the failure.
    if (thrown) {
        VELMORA_ERROR(kTaskExecutorTarget, "TaskExecutor task threw: {}", *thrown);
    } else if (!result) {
        VELMORA_ERROR(kTaskExecutorTarget, "TaskExecutor task returned error: {}", result.error().display());
    } else if (!*result) {
        // The task goes back before the state says Queued, so whoever takes it from Queued finds it.
        slot->put_task(std::move(task));
        if (slot->transition(TaskSlotState::Running, TaskSlotState::Queued)) {
            // The new item gets its own sender while the current item still holds one, so the
            // count cannot touch zero between steps. The push is not refused, because the calling
            // worker is itself a counted receiver.
            item.sender.queue()->push(WorkItem{WorkSender(item.sender), slot});
        } else {
            // The cancel arrived during the step. The task put back above is destroyed before
            // finish, so its captures are gone when cancel returns.
            slot->take_task() = nullptr;
            slot->finish(TaskSlotState::Canceled);
        }
        return;
    }
    // Destroys the task's captures before the state turns final, so a thread that sees the task
    // complete does not race with their destructors.
    task = nullptr;
    finish_step(*slot);
}

void worker_loop(const std::shared_ptr<WorkQueue>& queue) {
    ReleaseWaiters::mark_worker_thread();
    for (;;) {
        // Declared inside the loop so that the item's sender goes at the end of each pass. A
        // worker holding one while it waits in receive would keep senders_ above zero, and the
        // queue would never disconnect.
        std::optional<WorkItem> item = queue->receive();
        if (!item) return;
        std::shared_ptr<TaskSlot> slot = item->slot.lock();
        if (!slot) continue;  // its reservation was dropped
        if (!slot->transition(TaskSlotState::Queued, TaskSlotState::Running)) continue;  // canceled
        run_step(slot, *item);
        // A slot the step gave back goes to a claimant that left a starter, before the next item.
        task_slot_release_waiters().run_released_starters();
    }
}

}  // namespace

// ------------------------------------------------------------------ queue

WorkSender::WorkSender(std::shared_ptr<WorkQueue> queue) : queue_(std::move(queue)) {
    // A null queue is allowed and counts nowhere.
    if (queue_) queue_->add_sender();
}

// A copy counts as a sender of its own, while the defaulted move hands over the pointer and leaves
// the count alone.
WorkSender::WorkSender(const WorkSender& other) : queue_(other.queue_) {
    if (queue_) queue_->add_sender();
}

// A moved-from sender holds null and gives nothing back, so each counted sender is subtracted
// once. remove_sender locks the queue's mutex, so an attached sender must not be destroyed while
// that mutex is held.
WorkSender::~WorkSender() {
    if (queue_) queue_->remove_sender();
}

bool WorkQueue::acquire_room() {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [&] { return room_taken_ < capacity_ || receivers_ == 0; });
    // Checked after the wait because both conditions can hold: room may be free in a queue that
    // nobody reads any more.
    if (receivers_ == 0) return false;
    ++room_taken_;
    task_work().begin();
    return true;
}

void WorkQueue::release_room() {
    {
        std::lock_guard lock(mutex_);
        // TaskSlot::release_room clears its flag by exchange before it calls here, so one slot
        // cannot give its unit back twice.
        velmora::invariant(room_taken_ > 0, "work queue room released twice");
        --room_taken_;
    }
    task_work().end();
    room_ready_.notify_one();
}

bool WorkQueue::push(WorkItem item) {
    {
        std::lock_guard lock(mutex_);
        // The refused item dies with the parameter, after this block has released the lock, so its
        // sender can lock mutex_ to sign off.
        if (receivers_ == 0) return false;
        items_.push_back(std::move(item));
    }
    items_ready_.notify_one();
    return true;
}

std::optional<WorkItem> WorkQueue::receive() {
    std::unique_lock lock(mutex_);
    items_ready_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    if (items_.empty()) return std::nullopt;
    WorkItem item = std::move(items_.front());
    // The move above left this entry's sender null, so destroying it under mutex_ does not reach
    // remove_sender, which would lock the same mutex again.
    items_.pop_front();
    return item;
}

void WorkQueue::add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
}

void WorkQueue::remove_receiver() {
    {
        std::lock_guard lock(mutex_);
        --receivers_;
    }
    // Wakes every thread waiting in acquire_room, since with the last receiver gone all of them
    // must return false.
    room_ready_.notify_all();
}

std::uint64_t WorkQueue::queued_count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::uint64_t WorkQueue::room_taken() const {
    std::lock_guard lock(mutex_);
    return room_taken_;
}

void WorkQueue::add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void WorkQueue::remove_sender() {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --senders_ == 0;
    }
    // All idle workers must wake to see the disconnect; one left asleep would block the join in
    // the domain's destructor.
    if (last) items_ready_.notify_all();
}

// ------------------------------------------------------------------ slot

TaskSlot::TaskSlot(ExecutorTask task, std::shared_ptr<WorkQueue> queue)
    : task_(std::move(task)), queue_(std::move(queue)) {}

// A backstop: when the room has already gone back, the flag is false and this does nothing.
TaskSlot::~TaskSlot() { release_room(); }

IUnknown* TaskSlot::query_interface(const InterfaceId& iid) { return answer_query(this, kSlotIds, iid); }
std::span<const InterfaceId* const> TaskSlot::get_supported_interface_ids() const { return kSlotIds; }

// The strong form matters because finish_step and run_step read a failure as a cancel, and a
// spurious one would mark a finished task Canceled. The value actually found is written to the
// by-value parameter and lost, so callers that need it read state().
bool TaskSlot::transition(TaskSlotState from, TaskSlotState to) noexcept {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel, std::memory_order_acquire);
}

ExecutorTask TaskSlot::take_task() {
    std::lock_guard lock(task_mutex_);
    return std::exchange(task_, nullptr);
}

void TaskSlot::put_task(ExecutorTask task) {
    // Declared before the lock so that it is destroyed after the unlock: a replaced task's
    // destructor then runs outside task_mutex_.
    ExecutorTask previous;
    std::lock_guard lock(task_mutex_);
    previous = std::exchange(task_, std::move(task));
}

void TaskSlot::release_room() noexcept {
    // Several paths may call this for one slot, such as finish and the reservation's destructor;
    // the exchange lets the first through and turns the rest into no-ops.
    if (holds_room_.exchange(false, std::memory_order_acq_rel)) queue_->release_room();
}

void TaskSlot::finish(TaskSlotState final_state) {
    // The state and the room come before done_, so when wait_done returns, the state is final and
    // the room is back.
    state_.store(final_state, std::memory_order_release);
    release_room();
    {
        std::lock_guard lock(done_mutex_);
        // Set under the mutex so that a waiter cannot test done_, miss the notify and then sleep
        // for good.
        done_ = true;
    }
    done_cv_.notify_all();
}

void TaskSlot::wait_done() {
    std::unique_lock lock(done_mutex_);
    // done_ is never reset, so a wait that starts after the end returns at once.
    done_cv_.wait(lock, [&] { return done_; });
}

// ------------------------------------------------------------------ reservation

TaskExecutorInner::TaskExecutorInner(std::uint64_t max_slots, std::shared_ptr<WorkQueue> work_queue)
    : counter("task_executor", max_slots), queue(work_queue), sender(WorkSender(work_queue)) {}

TaskExecutorReservation::~TaskExecutorReservation() {
    std::shared_ptr<TaskSlot> slot;
    {
        std::lock_guard lock(mutex_);
        slot = std::move(slot_);
    }
    // A dropped task keeps no room, whether it waits in the queue or finishes a step.
    if (slot) slot->release_room();
    slot.reset();
    // The units go back after the room, so a claimant that takes them at once does not wait in
    // acquire_room for this task's unit. Waiters are woken last, when there is something to claim.
    inner_->counter.release(size_);
    task_slot_release_waiters().wake_all();
}

IUnknown* TaskExecutorReservation::query_interface(const InterfaceId& iid) {
    return answer_query(this, kTaskExecutorReservationIds, iid);
}
std::span<const InterfaceId* const> TaskExecutorReservation::get_supported_interface_ids() const {
    return kTaskExecutorReservationIds;
}

KestrelResult<void> TaskExecutorReservation::execute(ExecutorTask task) {
    std::shared_ptr<TaskSlot> slot;
    {
        std::lock_guard lock(mutex_);
        // slot_ is cleared by the destructor alone, so a reservation takes one task in its life,
        // even after that task has ended.
        if (slot_) {
            return std::unexpected(KESTREL_ERROR(InvalidState, kExecuteFunction,
                                                 std::string("Cannot execute: task already submitted")));
        }
        slot = std::make_shared<TaskSlot>(std::move(task), inner_->queue);
        slot_ = slot;
    }
    // Held through the push so that the domain's destructor cannot drop the sender between the
    // check and the copy made from it. mutex_ is already free here, so cancel and the state
    // queries are not held up by a wait for room.
    std::lock_guard sender_lock(inner_->sender_mutex);
    if (!inner_->sender) {
        return std::unexpected(
            KESTREL_ERROR(InvalidState, kExecuteFunction, std::string("TaskExecutor is shutting down")));
    }
    const std::shared_ptr<WorkQueue>& queue = inner_->sender->queue();
    if (!queue->acquire_room()) {
        return std::unexpected(
            KESTREL_ERROR(InternalError, kExecuteFunction, std::string("TaskExecutor channel disconnected")));
    }
    // Set only once acquire_room has succeeded; a slot that fails earlier keeps the flag false and
    // returns no room it never had.
    slot->hold_room();
    // A cancel that ended the task meanwhile found no room to give back.
    if (slot->state() >= TaskSlotState::Completed) slot->release_room();
    if (!queue->push(WorkItem{WorkSender(*inner_->sender), slot})) {
        slot->release_room();
        return std::unexpected(
            KESTREL_ERROR(InternalError, kExecuteFunction, std::string("TaskExecutor channel disconnected")));
    }
    return {};
}

// Returns true when this call canceled the task, false when there is none or it has already ended.
// For a running task it blocks until the current step returns, and the task ends Canceled even if
// that step reported it finished.
bool TaskExecutorReservation::cancel() {
    std::lock_guard lock(mutex_);
    if (!slot_) return false;
    // A worker may move the task between Running and Queued while we look: try again until the
    // state is one a cancel cannot change.
    for (;;) {
        // Winning here makes the worker's own Queued to Running exchange fail, so this thread must
        // end the task itself. The item stays in the queue until a worker pops and skips it.
        if (slot_->transition(TaskSlotState::Queued, TaskSlotState::CancelRequested)) {
            slot_->take_task() = nullptr;
            slot_->finish(TaskSlotState::Canceled);
            return true;
        }
        if (slot_->transition(TaskSlotState::Running, TaskSlotState::CancelRequested)) {
            slot_->wait_done();
            return true;
        }
        TaskSlotState state = slot_->state();
        if (state != TaskSlotState::Queued && state != TaskSlotState::Running) return false;
    }
}

bool TaskExecutorReservation::is_complete() const {
    std::lock_guard lock(mutex_);
    if (!slot_) return false;
    TaskSlotState state = slot_->state();
    return state == TaskSlotState::Completed || state == TaskSlotState::Canceled;
}

bool TaskExecutorReservation::is_canceled() const {
    std::lock_guard lock(mutex_);
    return slot_ && slot_->state() == TaskSlotState::Canceled;
}

// ------------------------------------------------------------------ domain

TaskExecutorDomain::TaskExecutorDomain(std::uint64_t workers, std::uint64_t max_slots)
    : max_slots_(std::max<std::uint64_t>(max_slots, 1)) {
    queue_ = std::make_shared<WorkQueue>(max_slots_);
    inner_ = std::make_shared<TaskExecutorInner>(max_slots_, queue_);
    const std::uint64_t count = std::max<std::uint64_t>(workers, 1);
    std::lock_guard lock(workers_mutex_);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Counted before the thread starts, so an execute right after construction does not find
        // zero receivers and report a disconnected channel.
        queue_->add_receiver();
        try {
            workers_.emplace_back([queue = queue_, name = fmt::format("ke-worker-{}", i)] {
                set_thread_name(name);
                set_thread_qos(ThreadQos::AboveNormal);
                log_thread_id_if_enabled(name);
                worker_loop(queue);
                queue->remove_receiver();
            });
        } catch (const std::system_error&) {
            velmora::invariant_broken("failed to spawn TaskExecutor worker thread");
        }
    }
}

// New submissions are refused first, then the workers are joined. A requeued task carries its own
// sender, so the join lasts until every such task finishes, is canceled or loses its reservation.
TaskExecutorDomain::~TaskExecutorDomain() {
    {
        std::lock_guard lock(inner_->sender_mutex);
        inner_->sender.reset();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workers_mutex_);
        // Swapped out so that the join runs without workers_mutex_, which worker_count also takes.
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
    }
}

IUnknown* TaskExecutorDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kTaskExecutorDomainIds, iid);
}
std::span<const InterfaceId* const> TaskExecutorDomain::get_supported_interface_ids() const {
    return kTaskExecutorDomainIds;
}

std::shared_ptr<ITaskExecutorReservation> TaskExecutorDomain::reserve_task_slot_for_cores(
    std::uint64_t cores) {
    // Every reservation must hold at least one unit, because the bound on queue room relies on
    // tasks never outnumbering units.
    if (cores == 0) cores = 1;
    if (cores > max_slots_) {
        VELMORA_WARN(
            kTaskExecutorTarget,
            "reserve_task_slot_for_cores: claim of {} cores exceeds the whole task budget ({} slots — "
            "KE_MAX_TASK_EXECUTOR_SLOTS?); clamping to the budget so the claimant can start",
            cores, max_slots_);
        // With a budget of 16, a claim of 40 becomes 16 and needs the whole budget free;
        // unclamped, it could never be met.
        cores = max_slots_;
    }
    if (!inner_->counter.try_reserve(cores)) return nullptr;
    return std::make_shared<TaskExecutorReservation>(inner_, cores);
}

std::uint64_t TaskExecutorDomain::worker_count() const {
    std::lock_guard lock(workers_mutex_);
    return workers_.size();
}

std::shared_ptr<IUnknown> construct_taskexecutordomain() {
    // Never destroyed: tasks may still be cycling when the process exits.
    static const auto* instance = [] {
        const std::uint64_t workers = task_executor_worker_count(std::thread::hardware_concurrency(),
                                                                 read_setting(kTaskExecutorThreadsVariable));
        // The slot budget builds on the worker count, so that is worked out first: 8 processors
        // with neither variable set give 8 workers and 16 slots.
        const std::uint64_t slots =
            task_executor_slot_budget(workers, read_setting(kMaxTaskExecutorSlotsVariable));
        return new std::shared_ptr<TaskExecutorDomain>(std::make_shared<TaskExecutorDomain>(workers, slots));
    }();
    return *instance;
}

}  // namespace kestrel
