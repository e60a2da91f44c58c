// The desktop player's send-order buffer: the pipeline completes requests out of order, the output
// loop must receive their results in play order. Each result carries its send ordinal; one that
// arrives before its turn waits in `parked` until every ordinal below it has gone out or was
// declared lost.
//
// Waiting items sit in a ring of slots indexed by ordinal, so parking and draining neither
// allocate nor rebalance; an ordinal whose slot is taken waits in an ordered overflow.
//
// Rules the buffer keeps:
//   - An item is a result or a lost marker (an empty optional): a slot that will never complete, so
//     the items behind it are not held back for ever. A lost marker is passed over without a send.
//   - `sent_counter` is shared with the output loop and raised by the result's weight before the
//     result is sent, so the loop never holds a result the counter leaves out.
//   - A send the channel refuses (its receiver is gone) drops the result without error: ordinals
//     and the counter move on as if it had gone out.
//   - `next_ordinal` saturates at the largest 64-bit value.
//
// Used by the pipeline thread only; `sent_counter` is the one value read elsewhere.
//
// Sender: any type with `send(Result)`; what it answers (whether the channel was open) is ignored.
// Weight: a function object giving a result's weight, 1 for a video frame, the recorded sample
// count for an audio chunk.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrel::desktop_player {

// The weight of a video frame.
struct UnitWeight {
    template <class Result>
    std::uint64_t operator()(const Result&) const noexcept {
        return 1;
    }
};

// Items waiting for their turn, by ordinal: a ring of slots (a power of two, at least the capacity
// asked for) indexed by ordinal, and an ordered overflow for an ordinal whose slot is taken.
template <class Item>
class ParkedItems {
public:
    explicit ParkedItems(std::size_t capacity) : ring_(capacity == 0 ? 0 : std::bit_ceil(capacity)) {}

    std::size_t capacity() const noexcept { return ring_.size(); }
    std::size_t size() const noexcept { return in_ring_ + overflow_.size(); }
    bool empty() const noexcept { return size() == 0; }
    // Drops everything parked.
    void clear() {
        for (Slot& slot : ring_) slot = Slot{};
        in_ring_ = 0;
        overflow_.clear();
    }
    bool contains(std::uint64_t ordinal) const {
        const Slot* slot = slot_of(ordinal);
        return (slot != nullptr && slot->filled && slot->ordinal == ordinal) || overflow_.contains(ordinal);
    }

    // Parks an item; one already parked under the ordinal is replaced.
    void insert_or_assign(std::uint64_t ordinal, Item item) {
        Slot* slot = slot_of(ordinal);
        if (slot != nullptr && (!slot->filled || slot->ordinal == ordinal)) {
            if (!slot->filled) {
                overflow_.erase(ordinal);
                ++in_ring_;
            }
            slot->ordinal = ordinal;
            slot->filled = true;
            slot->item = std::move(item);
            return;
        }
        overflow_.insert_or_assign(ordinal, std::move(item));
    }

    // Takes the item parked under the ordinal out into `out`, which must hold an empty item; false
    // when there is none.
    bool take(std::uint64_t ordinal, Item& out) {
        if (Slot* slot = slot_of(ordinal); slot != nullptr && slot->filled && slot->ordinal == ordinal) {
            slot->filled = false;
            --in_ring_;
            using std::swap;
            swap(out, slot->item);
            return true;
        }
        auto found = overflow_.find(ordinal);
        if (found == overflow_.end()) return false;
        out = std::move(found->second);
        overflow_.erase(found);
        return true;
    }

private:
    struct Slot {
        std::uint64_t ordinal = 0;
        bool filled = false;
        Item item{};
    };

    Slot* slot_of(std::uint64_t ordinal) {
        return ring_.empty() ? nullptr : &ring_[ordinal & (ring_.size() - 1)];
    }
    const Slot* slot_of(std::uint64_t ordinal) const {
        return ring_.empty() ? nullptr : &ring_[ordinal & (ring_.size() - 1)];
    }

    std::vector<Slot> ring_;
    std::size_t in_ring_ = 0;
    std::map<std::uint64_t, Item> overflow_;
};

template <class Result, class Weight = UnitWeight>
class SendOrderBuffer {
public:
    using Item = std::optional<Result>;  // nothing: a lost marker

    // `capacity`: the ring's size for waiting items (the player's figure).
    SendOrderBuffer(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::size_t capacity,
                    Weight weigh = Weight{})
        : sent_counter(std::move(counter)), parked(capacity), weight_(std::move(weigh)) {}

    std::shared_ptr<std::atomic<std::uint64_t>> sent_counter;
    std::uint64_t next_ordinal = 0;
    ParkedItems<Item> parked;

    // Sends every parked item from next_ordinal up to the first gap; whether a result was sent.
    template <class Sender>
    bool drain_consecutive(Sender& sender) {
        bool sent = false;
        Item item;
        while (parked.take(next_ordinal, item)) {
            advance();
            if (!item) continue;
            send(std::move(*item), sender);
            item.reset();
            sent = true;
        }
        return sent;
    }

    // A completed item: sent at once when its ordinal is next, parked when it is early, dropped
    // when its ordinal has passed; then the buffer drains. Whether a result was sent.
    template <class Sender>
    bool deliver(std::uint64_t ordinal, Item item, Sender& sender) {
        bool sent = false;
        if (ordinal == next_ordinal && !parked.contains(ordinal)) {
            advance();
            if (item) {
                send(std::move(*item), sender);
                sent = true;
            }
        } else if (ordinal >= next_ordinal) {
            parked.insert_or_assign(ordinal, std::move(item));
        }
        return drain_consecutive(sender) || sent;
    }

    // After a seek: everything parked is dropped and the order starts again at `ordinal`.
    void restart(std::uint64_t ordinal) {
        parked.clear();
        next_ordinal = ordinal;
    }

    // The send-order gate: with more items parked than `gate` (more than the in-flight window can
    // explain), the next ordinal was retired without ever settling; it is stepped over as lost and
    // the buffer drains past it. Whether it stepped (the caller warns).
    template <class Sender>
    bool step_over_if_jammed(std::size_t gate, Sender& sender) {
        if (parked.size() <= gate) return false;
        advance();
        (void)drain_consecutive(sender);
        return true;
    }

private:
    void advance() noexcept {
        if (next_ordinal != std::numeric_limits<std::uint64_t>::max()) ++next_ordinal;
    }

    template <class Sender>
    void send(Result result, Sender& sender) {
        sent_counter->fetch_add(weight_(result), std::memory_order_acq_rel);
        (void)sender.send(std::move(result));
    }

    Weight weight_;
};

}  // namespace kestrel::desktop_player
