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
    class ReadGuard {
    public:
        const T* operator->() const noexcept { return value_; }
        const T& operator*() const noexcept { return *value_; }

    private:
        friend class RwLocked;
        ReadGuard(RwMutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
        std::shared_lock<RwMutex> lock_;
        const T* value_;
    };

    class WriteGuard {
    public:
        T* operator->() const noexcept { return value_; }
        T& operator*() const noexcept { return *value_; }

    private:
        friend class RwLocked;
        WriteGuard(std::unique_lock<RwMutex> lock, T& value)
            : lock_(std::move(lock)), value_(&value) {}
        std::unique_lock<RwMutex> lock_;
        T* value_;
    };

    template <class... Args>
    explicit RwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    ReadGuard read() const { return ReadGuard(mutex_, value_); }
    WriteGuard write() { return WriteGuard(std::unique_lock<RwMutex>(mutex_), value_); }
    // Exclusive access without waiting: nothing while any reader or writer holds the lock.
    std::optional<WriteGuard> try_write() {
        std::unique_lock<RwMutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return WriteGuard(std::move(lock), value_);
    }

private:
    mutable RwMutex mutex_;
    T value_;
};

}  // namespace kestrel
