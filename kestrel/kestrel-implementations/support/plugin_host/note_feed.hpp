// The notes an instrument plays in one render block: a fixed note sequence walked by a cursor that
// stays right across seeks, or a live queue that any thread pushes into and the instrument drains.
//
// Both give BlockNoteEvent records with frame offsets from the block start.
//
//   resolve_notes(notes, rate)        each note's start and end in samples (truncated), velocity
//                                     scaled to 0 ... 1.
//   NoteCursor::resolve_block         the note-ons and note-offs inside [start, start + frames);
//                                     when the block does not start where the caller said the
//                                     next one would (`expected_next`), every sounding note is
//                                     released at 0 and the notes held across the start restart
//                                     at 0. Sorted by offset, stable. The caller advances
//                                     `expected_next` after rendering.
//   LiveNoteQueue                     512 pending events at most; a push into a full queue is
//                                     refused and the next drain turns the loss into one
//                                     AllNotesOff. Every push gets a number (1, 2, ...) in the
//                                     order the events enter the queue; `consumed(n)` answers
//                                     true only once event n was drained, discarded by an
//                                     overflow drain, or refused and reported by one.
//   LiveNoteState::resolve_block      the drained events as note-ons and note-offs at offset 0;
//                                     with `restrike`, every held note first starts again at
//                                     velocity 1.0 (a newly checked-out plug-in has none).
//
// Threads: any thread may push, any may drain; pushers are kept apart by one mutex and drainers by
// another, and a push never waits for a drain. A push never allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/midi.hpp"

namespace kestrel {

struct BlockNoteEvent {
    std::uint32_t offset = 0;  // frames from the block start
    float velocity = 0.0f;     // 0 ... 1; 0 for note-offs
    std::uint16_t key = 0;
    std::uint8_t channel = 0;
    bool note_off = false;

    friend bool operator==(const BlockNoteEvent&, const BlockNoteEvent&) = default;
};

// A sequence note in samples of the block timebase (one tick per sample).
struct SampleNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    float velocity = 0.0f;
    std::uint16_t key = 0;
    std::uint8_t channel = 0;

    friend bool operator==(const SampleNote&, const SampleNote&) = default;
};

// One per note, in the given order. `sample_rate` is positive.
std::vector<SampleNote> resolve_notes(std::span<const MidiNote> notes, std::int32_t sample_rate);

struct NoteCursor {
    struct Voice {
        std::uint16_t key = 0;
        std::uint8_t channel = 0;
        friend bool operator==(const Voice&, const Voice&) = default;
    };

    std::optional<std::int64_t> expected_next;  // where the next block should start
    std::vector<Voice> sounding;                // note-on sent, note-off not yet

    std::vector<BlockNoteEvent> resolve_block(std::span<const SampleNote> notes, std::int64_t block_start,
                                              std::uint32_t block_frames);
};

// A shared handle: copies push into and drain the same queue.
class LiveNoteQueue {
public:
    static constexpr std::size_t kCapacity = 512;

    struct Pushed {
        std::uint64_t sequence = 0;
        bool accepted = false;
        friend bool operator==(const Pushed&, const Pushed&) = default;
    };

    LiveNoteQueue();

    Pushed push(const LiveNoteEvent& event) const;
    // Appends the pending events (or, after a refused push, one AllNotesOff in their place).
    void drain(std::vector<LiveNoteEvent>& destination) const;
    // The number of the last event the drains have dealt with; 0 before any.
    std::uint64_t last_consumed() const noexcept;
    // The number the latest push got, accepted or not; 0 before any.
    std::uint64_t last_pushed() const noexcept;
    bool consumed(std::uint64_t sequence) const noexcept { return last_consumed() >= sequence; }

    friend bool operator==(const LiveNoteQueue& a, const LiveNoteQueue& b) noexcept {
        return a.inner_ == b.inner_;
    }

private:
    struct Slot {
        std::uint64_t sequence = 0;
        LiveNoteEvent event;
    };
    struct Inner {
        std::mutex producer;
        std::mutex consumer;
        std::array<Slot, kCapacity> ring;
        std::atomic<std::uint64_t> head{0};  // slots written; advanced by pushes
        std::atomic<std::uint64_t> tail{0};  // slots read; advanced by drains
        std::atomic<std::uint64_t> next_sequence{0};
        std::atomic<std::uint64_t> last_consumed{0};
        // The number of the latest refused push not yet reported by a drain; 0 when none.
        std::atomic<std::uint64_t> overflowed{0};
    };
    std::shared_ptr<Inner> inner_;
};

// What an instrument node plays: a note sequence in the order it was given, or a live queue.
struct NoteFeed {
    std::variant<std::vector<MidiNote>, LiveNoteQueue> source;

    // Replaces the feed with a new, empty queue and returns a second handle to it.
    LiveNoteQueue set_live();
};

struct LiveNoteState {
    std::vector<LiveNoteEvent> drained;  // reused from block to block
    std::unordered_map<std::uint64_t, NoteCursor::Voice> sounding_by_id;

    std::vector<BlockNoteEvent> resolve_block(const LiveNoteQueue& queue, bool restrike);
};

}  // namespace kestrel
