// The member definitions of RequestIdTable, for a source file that instantiates the table for a
// value type of its own (requests.cpp instantiates the tables the request lists use).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

template <class Value>
std::size_t RequestIdTable<Value>::home(const RequestId& id) const noexcept {
    // The folded words spread by a Fibonacci multiply; the top bits pick the slot.
    const std::uint64_t spread =
        static_cast<std::uint64_t>(RequestIdXorFoldHasher{}(id)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(spread >> 32) & (slots_.size() - 1);
}

template <class Value>
const Value* RequestIdTable<Value>::find(const RequestId& id) const noexcept {
    if (size_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(id);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (!slot.used) return nullptr;
        if (slot.id == id) return &slot.value;
    }
}

template <class Value>
typename RequestIdTable<Value>::Slot* RequestIdTable<Value>::place(const RequestId& id) {
    if (2 * (size_ + 1) > slots_.size()) {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(8, 2 * slots_.size())));
        size_ = 0;
        for (Slot& slot : old) {
            if (slot.used) *place(slot.id) = std::move(slot);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(id);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (!slot.used || slot.id == id) {
            if (!slot.used) ++size_;
            return &slot;
        }
    }
}

template <class Value>
bool RequestIdTable<Value>::insert_or_assign(const RequestId& id, const Value& value) {
    Slot* slot = place(id);
    const bool added = !slot->used;
    *slot = Slot{id, value, true};
    return added;
}

template <class Value>
bool RequestIdTable<Value>::insert(const RequestId& id, const Value& value) {
    Slot* slot = place(id);
    if (slot->used) return false;
    *slot = Slot{id, value, true};
    return true;
}

template <class Value>
Value& RequestIdTable<Value>::find_or_add(const RequestId& id) {
    Slot* slot = place(id);
    if (!slot->used) *slot = Slot{id, Value{}, true};
    return slot->value;
}

template <class Value>
bool RequestIdTable<Value>::erase(const RequestId& id) noexcept {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t gap = home(id);
    for (;; gap = (gap + 1) & mask) {
        if (!slots_[gap].used) return false;
        if (slots_[gap].id == id) break;
    }
    // Later ids of the run move back into the gap when their home does not lie after it.
    for (std::size_t at = (gap + 1) & mask; slots_[at].used; at = (at + 1) & mask) {
        const std::size_t wanted = home(slots_[at].id);
        const bool stays = gap <= at ? (gap < wanted && wanted <= at) : (gap < wanted || wanted <= at);
        if (stays) continue;
        slots_[gap] = std::move(slots_[at]);
        gap = at;
    }
    slots_[gap].used = false;
    slots_[gap].value = Value{};
    --size_;
    return true;
}

}  // namespace kestrel
