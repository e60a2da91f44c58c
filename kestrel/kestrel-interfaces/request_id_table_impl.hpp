// The member definitions of RequestIdTable that requests.hpp does not give inline, for a source
// file that instantiates the table for a value type of its own (requests.cpp instantiates the
// tables the request lists use).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

template <class Value>
void RequestIdTable<Value>::grow() {
    const std::size_t length = std::max<std::size_t>(8, 2 * tags_.size());
    std::vector<Slot> old_slots = std::exchange(slots_, std::vector<Slot>(length));
    std::vector<std::uint32_t> old_tags = std::exchange(tags_, std::vector<std::uint32_t>(length, 0));
    const std::size_t mask = length - 1;
    for (std::size_t from = 0; from < old_tags.size(); ++from) {
        const std::uint32_t tag = old_tags[from];
        if (tag == 0) continue;
        std::size_t at = home_of_tag(tag);
        while (tags_[at] != 0) at = (at + 1) & mask;
        tags_[at] = tag;
        slots_[at] = std::move(old_slots[from]);
    }
}

template <class Value>
std::size_t RequestIdTable<Value>::place(const RequestId& id, bool& added) {
    if (2 * (size_ + 1) > tags_.size()) grow();
    const std::uint32_t tag = tag_of(id);
    const std::size_t at = probe(id, tag);
    added = tags_[at] == 0;
    if (added) {
        tags_[at] = tag;
        slots_[at].id = id;
        ++size_;
    }
    return at;
}

template <class Value>
bool RequestIdTable<Value>::insert_or_assign(const RequestId& id, const Value& value) {
    bool added = false;
    slots_[place(id, added)].value = value;
    return added;
}

template <class Value>
bool RequestIdTable<Value>::insert(const RequestId& id, const Value& value) {
    bool added = false;
    const std::size_t at = place(id, added);
    if (added) slots_[at].value = value;
    return added;
}

template <class Value>
Value& RequestIdTable<Value>::find_or_add(const RequestId& id) {
    bool added = false;
    const std::size_t at = place(id, added);
    if (added) slots_[at].value = Value{};
    return slots_[at].value;
}

template <class Value>
Value& RequestIdTable<Value>::find_or_add(const RequestId& id, bool& added) {
    const std::uint32_t tag = tag_of(id);
    std::size_t at = tags_.empty() ? 0 : probe(id, tag);
    added = tags_.empty() || tags_[at] == 0;
    if (!added) return slots_[at].value;
    if (2 * (size_ + 1) > tags_.size()) {
        grow();
        at = probe(id, tag);
    }
    tags_[at] = tag;
    slots_[at].id = id;
    slots_[at].value = Value{};
    ++size_;
    return slots_[at].value;
}

template <class Value>
inline void RequestIdTable<Value>::erase_slot(std::size_t gap) noexcept {
    const std::size_t mask = tags_.size() - 1;
    // Later ids of the run move back into the gap when their home does not lie after it.
    for (std::size_t at = (gap + 1) & mask; tags_[at] != 0; at = (at + 1) & mask) {
        const std::size_t wanted = home_of_tag(tags_[at]);
        const bool stays = gap <= at ? (gap < wanted && wanted <= at) : (gap < wanted || wanted <= at);
        if (stays) continue;
        slots_[gap] = std::move(slots_[at]);
        tags_[gap] = tags_[at];
        gap = at;
    }
    tags_[gap] = 0;
    // A value that holds something is let go now; a plain one is left, as every add writes the
    // value of the slot it takes.
    if constexpr (!std::is_trivially_destructible_v<Value>) slots_[gap].value = Value{};
    --size_;
}

template <class Value>
bool RequestIdTable<Value>::erase(const RequestId& id) noexcept {
    if (size_ == 0) return false;
    const std::size_t at = probe(id, tag_of(id));
    if (tags_[at] == 0) return false;
    erase_slot(at);
    return true;
}

template <class Value>
void RequestIdTable<Value>::erase_found(const Value* found) noexcept {
    // The values lie one slot apart: the distance from the first slot's value is the slot's number.
    const std::uintptr_t from_first =
        reinterpret_cast<std::uintptr_t>(found) - reinterpret_cast<std::uintptr_t>(&slots_.front().value);
    erase_slot(static_cast<std::size_t>(from_first / sizeof(Slot)));
}

}  // namespace kestrel
