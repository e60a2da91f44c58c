// Sequence notes resolved per block, the live note queue and the live note state.

#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

#include <algorithm>

#include "base/numbers.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {
namespace {

namespace num = velmora::num;

// Turns stored notes or live events into the BlockNoteEvent list for one render block. Stored
// notes are first converted to sample positions, then NoteCursor picks those whose start or end
// falls in the block, carrying the sounding voices from call to call. Live events go through a
// ring shared by all copies of a queue handle; LiveNoteState drains it and maps note ids to
// voices, so that a release finds the key that was started. Both paths keep a record of what
// sounds, which must match the events already handed out.
constexpr float kVelocityScale = 127.0f;
constexpr float kLiveVelocityScale = 65535.0f;

BlockNoteEvent note_on(std::uint32_t offset, float velocity, NoteCursor::Voice voice) {
    return BlockNoteEvent{offset, velocity, voice.key, voice.channel, false};
}

BlockNoteEvent note_off(std::uint32_t offset, NoteCursor::Voice voice) {
    return BlockNoteEvent{offset, 0.0f, voice.key, voice.channel, true};
}

// An offset inside the block, which is at most `block_frames` (32 bits) long.
std::uint32_t offset_in_block(std::int64_t position, std::int64_t block_start) {
    // Callers test the position against the block first, so the difference is neither negative nor
    // too large for 32 bits.
    return static_cast<std::uint32_t>(position - block_start);
}

}  // namespace

std::vector<SampleNote> resolve_notes(std::span<const MidiNote> notes, std::int32_t sample_rate) {
    const Timebase samples{1, static_cast<std::uint32_t>(std::max(sample_rate, std::int32_t{0}))};
    std::vector<SampleNote> out;
    out.reserve(notes.size());
    for (const MidiNote& note : notes) {
        const std::int64_t start = note.start().convert_to_timebase(samples).whole_samples();
        const std::int64_t length = note.duration().convert_to_timebase(samples).whole_samples();
        // Start and length are truncated separately, so a note's length in samples does not depend
        // on where it begins: start 10.6 and length 5.6 give an end of 15, not 16.
        out.push_back(SampleNote{start, num::saturating_add(start, length),
                                 static_cast<float>(note.velocity()) / kVelocityScale, note.key(),
                                 note.channel()});
    }
    return out;
}

std::vector<BlockNoteEvent> NoteCursor::resolve_block(std::span<const SampleNote> notes,
                                                      std::int64_t block_start, std::uint32_t block_frames) {
    std::vector<BlockNoteEvent> events;
    const std::int64_t block_end = num::saturating_add(block_start, std::int64_t{block_frames});
    const auto inside = [&](std::int64_t position) {
        return block_start <= position && position < block_end;
    };

    // An empty expected_next also compares unequal, so the very first block takes this path and
    // picks up notes already under way.
    if (expected_next != block_start) {
        for (const Voice& voice : sounding) events.push_back(note_off(0, voice));
        sounding.clear();
        for (const SampleNote& note : notes) {
            // Strict on both sides. For a block at 100, a note 50 to 150 restarts here, a note
            // starting at 100 is left to the loop below, and one ending at 100 is not restarted.
            if (note.start < block_start && block_start < note.end) {
                const Voice voice{note.key, note.channel};
                events.push_back(note_on(0, note.velocity, voice));
                sounding.push_back(voice);
            }
        }
    }

    for (const SampleNote& note : notes) {
        const Voice voice{note.key, note.channel};
        if (inside(note.start)) {
            events.push_back(note_on(offset_in_block(note.start, block_start), note.velocity, voice));
            // Two overlapping notes on one key and channel share a single entry, so a seek
            // releases that voice once.
            if (std::find(sounding.begin(), sounding.end(), voice) == sounding.end())
                sounding.push_back(voice);
        }
        if (inside(note.end)) {
            events.push_back(note_off(offset_in_block(note.end, block_start), voice));
            std::erase(sounding, voice);
        }
    }

    // Stability keeps the releases of a seek ahead of the restarts at offset 0, and the note-on of
    // a zero-length note ahead of its note-off.
    std::stable_sort(events.begin(), events.end(),
                     [](const BlockNoteEvent& a, const BlockNoteEvent& b) { return a.offset < b.offset; });
    return events;
}

LiveNoteQueue::LiveNoteQueue() : inner_(std::make_shared<Inner>()) {}

LiveNoteQueue::Pushed LiveNoteQueue::push(const LiveNoteEvent& event) const {
    Inner& q = *inner_;
    std::lock_guard producer(q.producer);
    // Numbered under the producer lock, so numbers follow the order in which events enter the
    // ring (or are refused): a drain that has dealt with number n has dealt with every lower one.
    const std::uint64_t sequence = q.next_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t head = q.head.load(std::memory_order_relaxed);
    // Head and tail only ever grow and are reduced to a slot index on access, so their difference
    // is the fill level: with 512 stored and none drained, the next push is refused. The acquire
    // pairs with the drain's release of tail, so a slot is overwritten only after it was copied
    // out.
    if (head - q.tail.load(std::memory_order_acquire) >= kCapacity) {
        q.overflowed.store(sequence, std::memory_order_release);
        return {sequence, false};
    }
    q.ring[head % kCapacity] = Slot{sequence, event};
    // The release publishes the slot written just before; a drain that sees the new head also sees
    // its contents.
    q.head.store(head + 1, std::memory_order_release);
    return {sequence, true};
}

void LiveNoteQueue::drain(std::vector<LiveNoteEvent>& destination) const {
    Inner& q = *inner_;
    std::lock_guard consumer(q.consumer);
    // The refusal is taken before the ring's end is read: every event stored before a refused
    // push is then below that end, so an overflow drain discards all of them.
    const std::uint64_t refused = q.overflowed.exchange(0, std::memory_order_acq_rel);
    const std::uint64_t head = q.head.load(std::memory_order_acquire);
    const std::uint64_t tail = q.tail.load(std::memory_order_relaxed);
    std::uint64_t last = q.last_consumed.load(std::memory_order_relaxed);
    if (refused != 0) {
        // Either number can be the higher one. With 512 stored and push 513 refused, the refusal
        // wins; if an earlier drain then freed the ring and 514 was accepted, the newest slot
        // wins, and 514 is discarded too.
        if (head != tail) last = std::max(last, q.ring[(head - 1) % kCapacity].sequence);
        last = std::max(last, refused);
        destination.push_back(LiveNoteEvent{LiveNoteEvent::AllNotesOff{}});
    } else {
        for (std::uint64_t i = tail; i != head; ++i) {
            const Slot& slot = q.ring[i % kCapacity];
            destination.push_back(slot.event);
            last = slot.sequence;
        }
    }
    q.tail.store(head, std::memory_order_release);
    q.last_consumed.store(last, std::memory_order_release);
}

std::uint64_t LiveNoteQueue::last_consumed() const noexcept {
    return inner_->last_consumed.load(std::memory_order_acquire);
}

std::uint64_t LiveNoteQueue::last_pushed() const noexcept {
    return inner_->next_sequence.load(std::memory_order_acquire);
}

LiveNoteQueue NoteFeed::set_live() {
    LiveNoteQueue queue;
    // Copies of a previously set queue stay valid, but what they push no longer reaches this feed.
    source = queue;
    return queue;
}

std::vector<BlockNoteEvent> LiveNoteState::resolve_block(const LiveNoteQueue& queue, bool restrike) {
    std::vector<BlockNoteEvent> events;
    if (restrike) {
        // Runs before the drain, so a note released in this same block gets its note-off after the
        // restrike and does not hang.
        for (const auto& [id, voice] : sounding_by_id) events.push_back(note_on(0, 1.0f, voice));
    }
    drained.clear();
    queue.drain(drained);
    for (const LiveNoteEvent& event : drained) {
        if (const auto* on = std::get_if<LiveNoteEvent::NoteOn>(&event.kind)) {
            // Cents shift the key by whole semitones: key 60 with 130 cents gives 61. The clamp
            // below holds the result within 0 to 127.
            const double shifted =
                static_cast<double>(on->key) + num::round_half_away(static_cast<double>(on->cents) / 100.0);
            const NoteCursor::Voice voice{
                num::saturating_cast<std::uint16_t>(std::clamp(shifted, 0.0, 127.0)), on->channel};
            // An id that is already held keeps its old voice here, so that voice can be released
            // before the new one replaces it.
            auto [entry, inserted] = sounding_by_id.try_emplace(on->note_id, voice);
            if (!inserted) {
                events.push_back(note_off(0, entry->second));
                entry->second = voice;
            }
            events.push_back(note_on(0, static_cast<float>(on->velocity) / kLiveVelocityScale, voice));
        } else if (const auto* off = std::get_if<LiveNoteEvent::NoteOff>(&event.kind)) {
            auto entry = sounding_by_id.find(off->note_id);
            // An id without an entry was never started or was already cleared, for example by an
            // AllNotesOff after an overflow.
            if (entry == sounding_by_id.end()) continue;
            events.push_back(note_off(0, entry->second));
            sounding_by_id.erase(entry);
        } else {
            for (const auto& [id, voice] : sounding_by_id) events.push_back(note_off(0, voice));
            sounding_by_id.clear();
        }
    }
    return events;
}

}  // namespace kestrel
