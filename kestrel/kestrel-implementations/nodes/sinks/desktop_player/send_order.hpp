// The desktop player's send-order buffer: the pipeline completes requests out of order, the output
// loop must receive their results in play order. Each result carries its send ordinal; one that
// arrives before its turn waits in `parked` until every ordinal below it has gone out or was
// declared lost.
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
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kestrel::desktop_player {

// The weight of a video frame.
struct UnitWeight {
    template <class Result>
    std::uint64_t operator()(const Result&) const noexcept {
        return 1;
    }
};

template <class Result, class Weight = UnitWeight>
struct SendOrderBuffer {
    using Item = std::optional<Result>;  // nothing: a lost marker

    SendOrderBuffer(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::size_t parked_capacity,
                    Weight weigh = Weight{})
        : sent_counter(std::move(counter)), capacity(parked_capacity), weight(std::move(weigh)) {}

    std::shared_ptr<std::atomic<std::uint64_t>> sent_counter;
    std::uint64_t next_ordinal = 0;
    std::map<std::uint64_t, Item> parked;
    // How many items the player lets wait here (its own rule); the buffer keeps the figure.
    std::size_t capacity = 0;
    Weight weight;

    // Sends every parked item from next_ordinal up to the first gap; whether a result was sent.
    template <class Sender>
    bool drain_consecutive(Sender& sender) {
        bool sent = false;
        while (!parked.empty() && parked.begin()->first == next_ordinal) {
            Item item = std::move(parked.begin()->second);
            parked.erase(parked.begin());
            advance();
            if (!item) continue;
            send(std::move(*item), sender);
            sent = true;
        }
        return sent;
    }

    // A completed item: sent at once when its ordinal is next, parked otherwise; then drained.
    // Whether a result was sent. An ordinal already passed is dropped.
    template <class Sender>
    bool deliver(std::uint64_t ordinal, Item item, Sender& sender) {
        bool sent = false;
        if (ordinal == next_ordinal) {
            advance();
            if (item) {
                send(std::move(*item), sender);
                sent = true;
            }
        } else if (ordinal > next_ordinal) {
            parked.insert_or_assign(ordinal, std::move(item));
        }
        return drain_consecutive(sender) || sent;
    }

private:
    void advance() noexcept {
        if (next_ordinal != std::numeric_limits<std::uint64_t>::max()) ++next_ordinal;
    }

    template <class Sender>
    void send(Result result, Sender& sender) {
        sent_counter->fetch_add(weight(result), std::memory_order_acq_rel);
        (void)sender.send(std::move(result));
    }
};

}  // namespace kestrel::desktop_player
