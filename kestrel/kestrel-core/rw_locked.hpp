// A value behind a reader-writer lock, reached only through guards. Shared engine records
// (requests, request lists, domain ledgers) live in std::shared_ptr<RwLocked<T>>.
//
//   auto guard = shared->write();   // exclusive until the guard goes
//   guard->insert(...);
//   auto view = shared->read();     // shared; many readers at once
//   if (auto g = shared->try_write()) ...  // exclusive, or nothing at once while anyone holds it
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "kestrel/kestrel-core/rw_mutex.hpp"

namespace kestrel {

template <class T>
class RwLocked {
public:
    // The guards lock and release the mutex themselves: the standard lock wrappers are calls of
    // their own, taken several times per node on every pass.
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)), value_(other.value_) {}
        ReadGuard& operator=(ReadGuard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
                value_ = other.value_;
            }
            return *this;
        }
        ~ReadGuard() { release(); }

        const T* operator->() const noexcept { return value_; }
        const T& operator*() const noexcept { return *value_; }

    private:
        friend class RwLocked;
        ReadGuard(RwMutex& mutex, const T& value) noexcept : mutex_(&mutex), value_(&value) {
            mutex.lock_shared();
        }
        void release() noexcept {
            if (mutex_ != nullptr) mutex_->unlock_shared();
        }
        RwMutex* mutex_;
        const T* value_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)), value_(other.value_) {}
        WriteGuard& operator=(WriteGuard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
                value_ = other.value_;
            }
            return *this;
        }
        ~WriteGuard() { release(); }

        T* operator->() const noexcept { return value_; }
        T& operator*() const noexcept { return *value_; }

    private:
        friend class RwLocked;
        // Takes over the lock the caller holds.
        WriteGuard(RwMutex& mutex, T& value, std::adopt_lock_t) noexcept : mutex_(&mutex), value_(&value) {}
        void release() noexcept {
            if (mutex_ != nullptr) mutex_->unlock();
        }
        RwMutex* mutex_;
        T* value_;
    };

    template <class... Args>
    explicit RwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    ReadGuard read() const { return ReadGuard(mutex_, value_); }
    // The value without the lock, for reading only what it holds unchanged from its construction
    // on: no writer changes that, so any thread that reached this object reads it without a race.
    const T& unguarded() const noexcept { return value_; }
    WriteGuard write() {
        mutex_.lock();
        return WriteGuard(mutex_, value_, std::adopt_lock);
    }
    // Exclusive access without waiting: nothing while any reader or writer holds the lock.
    std::optional<WriteGuard> try_write() {
        if (!mutex_.try_lock()) return std::nullopt;
        return WriteGuard(mutex_, value_, std::adopt_lock);
    }

private:
    mutable RwMutex mutex_;
    T value_;
};

}  // namespace kestrel
