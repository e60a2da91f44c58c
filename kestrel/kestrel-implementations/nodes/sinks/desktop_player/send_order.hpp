// The desktop player's send-order buffer: the pipeline completes requests out of order, the output
// loop must receive their results in play order. Each result carries its send ordinal; one that
// arrives before its turn waits in `parked` until every ordinal below it has gone out or was
// declared lost.
//
// Waiting items sit in a ring of `capacity` slots indexed by ordinal, so parking and draining
// neither allocate nor rebalance; an item further ahead than the ring reaches waits in an ordered
// overflow.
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

template <class Result, class Weight = UnitWeight>
class SendOrderBuffer {
public:
    using Item = std::optional<Result>;  // nothing: a lost marker

    // `capacity`: how many ordinals ahead of next_ordinal wait in the ring (the player's figure,
    // rounded up to a power of two); items further ahead wait in an ordered overflow.
    SendOrderBuffer(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::size_t capacity,
                    Weight weigh = Weight{})
        : sent_counter(std::move(counter)),
          ring_(capacity == 0 ? 0 : std::bit_ceil(capacity)),
          weight_(std::move(weigh)) {}

    std::shared_ptr<std::atomic<std::uint64_t>> sent_counter;
    std::uint64_t next_ordinal = 0;

    std::size_t capacity() const noexcept { return ring_.size(); }
    std::size_t parked_count() const noexcept { return in_ring_ + beyond_.size(); }
    bool is_parked(std::uint64_t ordinal) const {
        const Slot* slot = slot_of(ordinal);
        return (slot != nullptr && slot->filled && slot->ordinal == ordinal) || beyond_.contains(ordinal);
    }

    // Keeps an item that arrived before its turn (an item already parked under the ordinal is
    // replaced). An ordinal already passed is dropped.
    void park(std::uint64_t ordinal, Item item) {
        if (ordinal < next_ordinal) return;
        Slot* slot = ordinal - next_ordinal < ring_.size() ? slot_of(ordinal) : nullptr;
        if (slot != nullptr && (!slot->filled || slot->ordinal == ordinal)) {
            beyond_.erase(ordinal);
            in_ring_ += slot->filled ? 0 : 1;
            *slot = Slot{ordinal, true, std::move(item)};
            return;
        }
        beyond_.insert_or_assign(ordinal, std::move(item));
    }

    // Sends every parked item from next_ordinal up to the first gap; whether a result was sent.
    template <class Sender>
    bool drain_consecutive(Sender& sender) {
        bool sent = false;
        for (;;) {
            Item item;
            if (Slot* slot = slot_of(next_ordinal);
                slot != nullptr && slot->filled && slot->ordinal == next_ordinal) {
                slot->filled = false;
                --in_ring_;
                item.swap(slot->item);
            } else if (!beyond_.empty() && beyond_.begin()->first == next_ordinal) {
                item = std::move(beyond_.extract(beyond_.begin()).mapped());
            } else {
                return sent;
            }
            advance();
            if (!item) continue;
            send(std::move(*item), sender);
            sent = true;
        }
    }

    // A completed item: sent at once when its ordinal is next, parked otherwise; then drained.
    // Whether a result was sent.
    template <class Sender>
    bool deliver(std::uint64_t ordinal, Item item, Sender& sender) {
        bool sent = false;
        if (ordinal == next_ordinal && !is_parked(ordinal)) {
            advance();
            if (item) {
                send(std::move(*item), sender);
                sent = true;
            }
        } else {
            park(ordinal, std::move(item));
        }
        return drain_consecutive(sender) || sent;
    }

private:
    struct Slot {
        std::uint64_t ordinal = 0;
        bool filled = false;
        Item item;
    };

    Slot* slot_of(std::uint64_t ordinal) {
        return ring_.empty() ? nullptr : &ring_[ordinal & (ring_.size() - 1)];
    }
    const Slot* slot_of(std::uint64_t ordinal) const {
        return ring_.empty() ? nullptr : &ring_[ordinal & (ring_.size() - 1)];
    }

    void advance() noexcept {
        if (next_ordinal != std::numeric_limits<std::uint64_t>::max()) ++next_ordinal;
    }

    template <class Sender>
    void send(Result result, Sender& sender) {
        sent_counter->fetch_add(weight_(result), std::memory_order_acq_rel);
        (void)sender.send(std::move(result));
    }

    std::vector<Slot> ring_;
    std::size_t in_ring_ = 0;
    std::map<std::uint64_t, Item> beyond_;
    Weight weight_;
};

}  // namespace kestrel::desktop_player
