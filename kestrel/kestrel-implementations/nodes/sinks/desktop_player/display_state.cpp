/*
 * Turns image planes into display words, interleaves planar samples, and moves timed audio chunks
 * to an output tap and, when there is one, an audio device. Chunks enter through receive, wait in
 * a map keyed by start sample, and leave in drain, which first retries bytes the device refused
 * earlier, then walks the map from the cursor, then writes owed silence. Device writes go through
 * write_device, which keeps the byte total and the ring mirror in step with what was accepted.
 * AudioDrain has no lock of its own: only device calls are serialised, so its callers must not run
 * receive and drain concurrently.
 */
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "base/log.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player {

std::optional<std::vector<std::uint32_t>> make_display_copy(const DisplayPlane& plane) {
    // This check bounds every read below, so the loops need none. The last row must have its full
    // stride too: width 100, line size 448 and height 10 need 4480 bytes, not 4432.
    if (plane.bytes_per_pixel != 4 || plane.line_size < plane.width * 4 ||
        plane.data.size() < plane.line_size * plane.height)
        return std::nullopt;
    std::vector<std::uint32_t> words(plane.width * plane.height, 0);
    for (std::uint64_t row = 0; row < plane.height; ++row) {
        // Source rows are a stride apart while output rows are packed, so the two offsets differ
        // as soon as the line size exceeds width × 4.
        const std::uint8_t* line = plane.data.data() + row * plane.line_size;
        std::uint32_t* out = words.data() + row * plane.width;
        for (std::uint64_t x = 0; x < plane.width; ++x) {
            const std::uint8_t* pixel = line + x * 4;
            // Source bytes 00 11 22 33 are stored as 33 22 11 00, which a little-endian host reads
            // as 0x00112233.
            const std::uint8_t bytes[4] = {pixel[3], pixel[2], pixel[1], 0};
            std::memcpy(out + x, bytes, 4);
        }
    }
    return words;
}

namespace {

// Width is a template parameter so that each memcpy has a constant size. The caller must already
// have checked that `out` holds frames × channels × Width bytes.
template <std::size_t Width>
void interleave_fixed(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                      std::span<std::uint8_t> out) {
    const std::size_t channels = sources.size();
    for (std::size_t k = 0; k < channels; ++k) {
        const std::span<const std::uint8_t> plane = sources[k];
        // A short or empty plane limits its own channel only; the remaining samples keep whatever
        // the caller put in `out`.
        const std::uint64_t available = std::min<std::uint64_t>(frames, plane.size() / Width);
        std::uint8_t* to = out.data() + k * Width;
        const std::uint8_t* from = plane.data();
        // With two channels of 2-byte samples, frame 3 of channel 1 lands at byte 1 × 2 + 3 × 2 ×
        // 2 = 14.
        for (std::uint64_t f = 0; f < available; ++f)
            std::memcpy(to + f * channels * Width, from + f * Width, Width);
    }
}

}  // namespace

void interleave_planes(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                       std::uint64_t width, std::span<std::uint8_t> out) {
    // An output that is too small is left untouched rather than partly filled, and so is the
    // output for a width other than 1, 2 or 4.
    if (out.size() < frames * sources.size() * width) return;
    switch (width) {
        case 1: interleave_fixed<1>(sources, frames, out); break;
        case 2: interleave_fixed<2>(sources, frames, out); break;
        case 4: interleave_fixed<4>(sources, frames, out); break;
        default: break;
    }
}

// Ownership moves from unique to shared so that a holder of unlocked_handle can keep the device
// alive after this wrapper is gone.
LockedAudioDevice::LockedAudioDevice(std::unique_ptr<support::audio::AudioDevice> device)
    : device_(std::move(device)) {}
LockedAudioDevice::~LockedAudioDevice() = default;

// Resizing also forgets the recorded bytes.
void RingMirror::set_capacity(std::size_t capacity) {
    bytes_.assign(capacity, 0);
    head_ = 0;
    fill_ = 0;
}

void RingMirror::append(std::span<const std::uint8_t> bytes) {
    const std::size_t capacity = bytes_.size();
    if (capacity == 0 || bytes.empty()) return;
    // Input at least as long as the ring replaces everything, and only its last `capacity` bytes
    // are kept. Handling it here also keeps the overflow below no larger than the current fill.
    if (bytes.size() >= capacity) {
        std::memcpy(bytes_.data(), bytes.data() + bytes.size() - capacity, capacity);
        head_ = 0;
        fill_ = capacity;
        return;
    }
    // The oldest bytes are dropped to make room. With capacity 8, head 0 and fill 6, appending 4
    // bytes drops 2: head becomes 2, fill 4, and writing starts at index 6. Two bytes go there and
    // two wrap to index 0, which brings the fill to 8.
    const std::size_t overflow = fill_ + bytes.size() > capacity ? fill_ + bytes.size() - capacity : 0;
    head_ = (head_ + overflow) % capacity;
    fill_ -= overflow;
    std::size_t at = (head_ + fill_) % capacity;
    const std::size_t first = std::min(bytes.size(), capacity - at);
    std::memcpy(bytes_.data() + at, bytes.data(), first);
    if (first < bytes.size()) std::memcpy(bytes_.data(), bytes.data() + first, bytes.size() - first);
    fill_ += bytes.size();
}

std::vector<std::uint8_t> RingMirror::newest(std::size_t count) const {
    count = std::min(count, fill_);
    std::vector<std::uint8_t> out(count);
    const std::size_t capacity = bytes_.size();
    // Stepping back from the end of the data finds the start: capacity 8, head 6, fill 5 and count
    // 3 give (6 + 5 - 3) % 8 = 0. An unsized ring uses 1 as divisor to avoid dividing by zero, and
    // the loop then does not run because count is 0.
    const std::size_t start = (head_ + fill_ - count) % (capacity == 0 ? 1 : capacity);
    for (std::size_t i = 0; i < count; ++i) out[i] = bytes_[(start + i) % capacity];
    return out;
}

// Wakes the pipeline on each call, whereas played frames are gathered in signal_accumulator and
// wake it once per threshold.
void AudioDrain::give_back(std::uint64_t frames) {
    if (buffered) release_buffered(*buffered, frames);
    if (pipeline_wake) (void)pipeline_wake->signal();
}

void AudioDrain::receive(ReadyAudio chunk) {
    // The replaced chunk will never reach drain, so its frames have to be given back here or they
    // would stay in the buffered count.
    if (auto found = pending.find(chunk.start); found != pending.end()) {
        give_back(found->second.frames);
        found->second = std::move(chunk);
        return;
    }
    const std::int64_t start = chunk.start;
    pending.emplace(start, std::move(chunk));
}

// A run with no expected total counts as delivered at once. Otherwise skipped chunks count like
// played ones, and a stashed tail still holds the end back.
bool AudioDrain::delivered() const noexcept {
    return total_chunks == 0 ||
           (consumed_chunks + skipped_chunks >= total_chunks && pending.empty() && !pending_write);
}

bool AudioDrain::span_audio_pending() const noexcept {
    if (pending.empty()) return false;
    // Until the first chunk of the span sets its end, whatever is pending counts as span audio.
    return !span_end || pending.begin()->first < *span_end;
}

std::uint64_t AudioDrain::ring_fill_bytes() {
    if (!device) return 0;
    const std::uint64_t writable =
        device->with([](support::audio::AudioDevice& d) { return d.writable_bytes(); });
    return query_ring_fill_bytes(writable, ring_capacity);
}

std::uint64_t AudioDrain::write_device(std::span<const std::uint8_t> bytes) {
    auto written =
        device->with([&](support::audio::AudioDevice& d) { return d.write(std::as_bytes(bytes)); });
    // A failed write counts as 0 bytes, so callers treat it like a full ring and keep the data for
    // a later try. The total and the mirror take accepted bytes only, silence included, which
    // compensate_underrun relies on when it compares played with written frames.
    const std::uint64_t n = written ? std::min<std::uint64_t>(*written, bytes.size()) : 0;
    bytes_written += n;
    mirror.append(bytes.first(static_cast<std::size_t>(n)));
    return n;
}

// Hands the tap its own copy of bytes the device has already accepted. Any failure here loses only
// the report, not the playback. The division below needs a nonzero bytes_per_frame.
void AudioDrain::tap_audio_delivered(std::span<const std::uint8_t> bytes, std::int64_t position,
                                     std::uint64_t ring_fill) {
    if (bytes_per_frame == 0 || !tap) return;
    auto domain = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!domain) return;
    std::shared_ptr<IHostHeapAllocation> allocation = domain->allocate_memory(bytes.size());
    std::shared_ptr<IHostAudioBuffer> buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    if (!allocation || !buffer) return;
    HostAudioBufferDescriptor descriptor;
    descriptor.presentation_time =
        Timestamp{static_cast<double>(position), Timebase{1, static_cast<std::uint32_t>(sample_rate)}};
    descriptor.sample_count = bytes.size() / bytes_per_frame;
    descriptor.channels = channels;
    descriptor.sample_rate = sample_rate;
    descriptor.sample_format = format;
    descriptor.channel_packing = AudioChannelPacking::Interleaved;
    buffer->initialize_host_audio_buffer(descriptor, HostAudioStorage::heap_allocated(std::move(allocation)));
    std::optional<HostAudioPlaneMut> plane = buffer->query_plane_with_data_mut(0);
    if (!plane || plane->data.size() < bytes.size()) return;
    std::memcpy(plane->data.data(), bytes.data(), bytes.size());
    DeliveredAudio record{std::move(buffer),
                          std::nullopt,
                          std::chrono::steady_clock::now(),
                          descriptor.presentation_time,
                          sample_rate,
                          ring_fill,
                          -1,
                          std::nullopt};
    // Position and latency are read under one lock, so no other call made through `with` falls
    // between them. The position stays -1 when the device reports none.
    device->with([&](support::audio::AudioDevice& d) {
        if (auto at = d.position()) record.device_position = at->whole_samples();
        if (auto latency = d.latency()) record.latency = *latency;
    });
    // Called after the device lock is released: the mutex is not recursive, so a tap that used
    // `with` on this device from inside the lock would deadlock.
    tap->on_audio_delivered(record);
}

// Requires a stashed tail. Accepted bytes are added to post_start_bytes so that drain gives their
// frames back, and the position moves on with them so that a second partial write is still
// reported at the right sample.
bool AudioDrain::flush_pending_write(std::uint64_t& post_start_bytes) {
    std::vector<std::uint8_t> tail = std::move(*pending_write);
    pending_write.reset();
    // Read before the write, so the tap learns how full the ring was when these bytes arrived.
    const std::uint64_t fill = ring_fill_bytes();
    const std::uint64_t n = write_device(tail);
    post_start_bytes += n;
    if (n > 0) {
        tap_audio_delivered(std::span<const std::uint8_t>(tail).first(static_cast<std::size_t>(n)),
                            pending_write_position, fill);
        pending_write_position += static_cast<std::int64_t>(n / bytes_per_frame);
    }
    if (n < tail.size()) {
        tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n));
        pending_write = std::move(tail);
        return false;
    }
    return true;
}

// Requires a queued resume write. The event is sent even when the device accepts nothing. These
// bytes are not added to post_start_bytes, so they do not lower the buffered count.
void AudioDrain::flush_resume_write() {
    std::vector<std::uint8_t> bytes = std::move(*resume_write);
    resume_write.reset();
    const std::uint64_t fill = ring_fill_bytes();
    const std::uint64_t n = write_device(bytes);
    if (tap) tap->on_regime_event(RegimeEvent{2, n, std::chrono::steady_clock::now()});
    if (n > 0) {
        tap_audio_delivered(std::span<const std::uint8_t>(bytes).first(static_cast<std::size_t>(n)),
                            resume_write_position, fill);
        if (bytes_per_frame != 0) resume_write_position += static_cast<std::int64_t>(n / bytes_per_frame);
    }
    if (n < bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        resume_write = std::move(bytes);
    }
}

bool AudioDrain::off_unity() const noexcept {
    return has_transport && device && device_started && transport_playing && !skimming() && !rate.is_unity();
}

void AudioDrain::compensate_underrun() {
    if (!has_transport || !device || !device_started || !transport_playing || skimming() ||
        bytes_per_frame == 0 || !device_start_position)
        return;
    auto position = device->with([](support::audio::AudioDevice& d) { return d.position(); });
    if (!position) return;
    const std::int64_t played_frames =
        std::max<std::int64_t>(0, position->whole_samples() - *device_start_position);
    const auto written = static_cast<std::int64_t>(bytes_written / bytes_per_frame);
    const auto lag = static_cast<std::uint64_t>(std::max<std::int64_t>(0, played_frames - written));
    // Only growth of the lag moves the cursors. A first lag of 480 frames moves them by 480, a
    // later lag of 500 by 20 more, and a smaller one not at all.
    if (lag <= underrun_lag) return;
    std::uint64_t d = lag - underrun_lag;
    underrun_lag = lag;
    // The device counts output frames while the cursors count media frames, so the gap is scaled
    // by the rate: at 2/1, 480 device frames become 960 media frames.
    if (!rate.is_unity()) {
        const std::int64_t numerator = rate.ratio.numerator();
        const auto magnitude = static_cast<std::uint64_t>(numerator < 0 ? -numerator : numerator);
        d = d * magnitude / static_cast<std::uint64_t>(rate.ratio.denominator());
    }
    cursor += static_cast<std::int64_t>(d);
    played_cursor += static_cast<std::int64_t>(d);
}

void AudioDrain::fill_silence() {
    if (!off_unity() || owed_silence == 0 || bytes_per_frame == 0) return;
    const std::uint64_t writable =
        device->with([](support::audio::AudioDevice& d) { return d.writable_bytes(); });
    // Rounded down to whole frames so that channels stay aligned. With 8-byte frames, 20 frames
    // owed and 100 writable bytes, 96 bytes are written and 8 frames stay owed if all are
    // accepted.
    const std::uint64_t bytes =
        std::min(owed_silence * bytes_per_frame, writable / bytes_per_frame * bytes_per_frame);
    if (bytes == 0) return;
    // Silence in the session's format: unsigned 8-bit samples rest at 0x80.
    const std::vector<std::uint8_t> silence(static_cast<std::size_t>(bytes), format == AudioSampleFormat::U8
                                                                                 ? std::uint8_t{0x80}
                                                                                 : std::uint8_t{0});
    const std::uint64_t accepted = write_device(silence);
    owed_silence -= std::min(owed_silence, accepted / bytes_per_frame);
}

bool AudioDrain::drain(bool video_done) {
    // Taken from the format because bytes_per_frame is 0 without a device, and chunks must still
    // be trimmed then.
    const std::uint64_t frame_bytes = bytes_per_sample(format) * channels;
    // With a transport the device is fed only while it plays (a run without a device goes by the
    // transport alone); without one until everything is delivered.
    const bool feed = has_transport ? transport_playing && !skimming() && (!device || device_started)
                                    : !(video_done && delivered());
    // Set before the early return below, so that a pause turns continuous feed off even though
    // nothing is drained.
    if (device) device->with([&](support::audio::AudioDevice& d) { d.set_continuous_feed(feed); });
    const bool in_span = has_transport && span_active && !span_held;
    if (has_transport && !feed && !in_span) return false;
    bool any = false;
    std::uint64_t post_start_bytes = 0;
    const bool prebuffering = device && !device_started;
    // Must run before the pending chunks are examined, since moving the cursor decides which of
    // them are late.
    compensate_underrun();
    if (device && resume_write) flush_resume_write();
    bool main_loop = true;
    // While part of the older tail remains, newer chunks must wait, or they would be written ahead
    // of it.
    if (device && device_started && pending_write) main_loop = flush_pending_write(post_start_bytes);
    if (prebuffering && pending_write) main_loop = false;
    while (main_loop && !pending.empty()) {
        auto first = pending.begin();
        const std::int64_t s = first->first;
        const auto f = static_cast<std::int64_t>(first->second.frames);
        if (cursor >= s + f) {
            if (!device || bytes_per_frame != 0) give_back(static_cast<std::uint64_t>(f));
            pending.erase(first);
            any = true;
            // Passed whole by an underrun's move: it will not be played, and the end must not wait
            // for it.
            if (s >= taken_end) {
                // With taken_end at 960, a late chunk starting at 960 is counted, while one
                // starting at 480 is a repeat and is not. Counting repeats would make delivered()
                // true too early.
                ++skipped_chunks;
                taken_end = s + f;
            }
            continue;
        }
        if (cursor < s) break;
        if (clock_paced && clock_sample < s) break;
        // A span plays its own chunk and no further.
        if (in_span && span_end && s >= *span_end) break;
        if (off_unity()) {
            // Not played: the cursor passes the chunk and its skipped frames owe silence. The chunk
            // is counted as skipped, so a run at a faster rate still reaches its end.
            pending.erase(first);
            any = true;
            ++skipped_chunks;
            // Only frames from the cursor on owe silence: a chunk of 480 frames at 1000 with the
            // cursor at 1200 owes for 280.
            const std::int64_t skipped = std::max<std::int64_t>(0, s + f - std::max(s, cursor));
            cursor = s + f;
            taken_end = s + f;
            if (bytes_per_frame != 0) {
                if (buffered) release_buffered(*buffered, static_cast<std::uint64_t>(f));
                signal_accumulator += static_cast<std::uint64_t>(f);
            }
            const std::int64_t numerator = rate.ratio.numerator();
            const auto magnitude = static_cast<std::uint64_t>(numerator < 0 ? -numerator : numerator);
            // The remainder carries over between chunks so that rounding does not add up. At 3/2,
            // 1000 skipped frames give 2000 / 3 = 666 frames of silence and leave 2; the next 1000
            // give 2002 / 3 = 667 and leave 1.
            silence_remainder +=
                static_cast<std::uint64_t>(skipped) * static_cast<std::uint64_t>(rate.ratio.denominator());
            if (magnitude > 0) {
                owed_silence += silence_remainder / magnitude;
                silence_remainder %= magnitude;
            }
            continue;
        }
        const auto offset = static_cast<std::uint64_t>(cursor - s);
        // With the cursor at 1200, a chunk at 1000 and 8-byte frames, 1600 bytes are cut. The
        // minimum keeps the span valid when a chunk holds fewer bytes than its frame count
        // implies.
        const std::uint64_t trim = std::min<std::uint64_t>(offset * frame_bytes, first->second.bytes.size());
        const std::uint64_t length = first->second.bytes.size() - trim;
        if (prebuffering) {
            const std::uint64_t writable =
                device->with([](support::audio::AudioDevice& d) { return d.writable_bytes(); });
            // Tested before the chunk is taken, so one that does not fit stays pending, with
            // cursor and counters unchanged.
            if (writable < length) break;
        }
        ReadyAudio chunk = std::move(first->second);
        pending.erase(first);
        any = true;
        ++consumed_chunks;
        cursor = s + f;
        played_cursor = s + f;
        taken_end = s + f;
        if (in_span && !span_end) span_end = s + f;
        if (offset > 0) give_back(offset);
        std::span<std::uint8_t> bytes(chunk.bytes.data() + trim, length);
        // Applied after trimming, so the fade begins at the first frame actually played, and
        // cleared at once so that later chunks keep their level.
        if (envelope_pending && frame_bytes != 0) {
            envelope_pending = false;
            apply_seek_envelope(bytes, format, channels);
        }
        const std::int64_t position = s + static_cast<std::int64_t>(offset);
        if (!has_transport)
            played.push_back(
                PlayedFrame{position, static_cast<std::uint64_t>(f) - offset, true, Timestamp{}});
        // The rendered tap sees the whole trimmed chunk with or without a device; the delivered
        // tap further down sees only the accepted part.
        if (!bytes.empty() && tap) tap->on_audio_rendered(bytes, position);
        if (!device) {
            if (clock_paced) {
                if (buffered) release_buffered(*buffered, static_cast<std::uint64_t>(f) - offset);
                signal_accumulator += static_cast<std::uint64_t>(f) - offset;
            }
            continue;
        }
        const std::uint64_t fill = query_ring_fill_bytes(
            device->with([](support::audio::AudioDevice& d) { return d.writable_bytes(); }), ring_capacity);
        const std::uint64_t n = write_device(bytes);
        if (n > 0) {
            tap_audio_delivered(bytes.first(static_cast<std::size_t>(n)), position, fill);
            // Only a chunk written from this loop settles a rate change; flushed tails and silence
            // do not.
            if (restride_pending) {
                const auto since = std::chrono::steady_clock::now() - restride_pending->second;
                restride_settled =
                    std::pair{restride_pending->first,
                              static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::microseconds>(since).count())};
                restride_pending.reset();
            }
        }
        const bool short_write = n < bytes.size();
        if (short_write) {
            // If 2400 of 3840 bytes at position 1000 are accepted with 8-byte frames, the other
            // 1440 are stashed at position 1300.
            pending_write.emplace(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
            pending_write_position = position + static_cast<std::int64_t>(n / bytes_per_frame);
        }
        if (prebuffering) {
            if (short_write) {
                VELMORA_WARN(kPlaybackContextLogTarget,
                             "Prebuffer short write despite capacity check: writable_bytes() promised >= {} "
                             "bytes, device.write() accepted {}/{}. Stashing tail in pending_audio_write and "
                             "breaking the drain loop; the post-start path will flush it.",
                             bytes.size(), n, bytes.size());
                release_buffered(*buffered, n / bytes_per_frame);
                break;
            }
            // Prebuffered frames are released here and bypass post_start_bytes, so they are not
            // released twice and do not count towards a wake.
            release_buffered(*buffered, static_cast<std::uint64_t>(f) - offset);
            continue;
        }
        post_start_bytes += n;
        if (short_write) break;
    }
    // Runs after the loop so that silence owed by chunks skipped in this pass can be written at
    // once.
    fill_silence();
    if (device && bytes_per_frame != 0 && post_start_bytes >= bytes_per_frame) {
        const std::uint64_t frames = post_start_bytes / bytes_per_frame;
        if (buffered) release_buffered(*buffered, frames);
        signal_accumulator += frames;
    }
    if (signal_accumulator > 0 && signal_accumulator >= signal_threshold) {
        // Reset to zero rather than reduced by the threshold: 1200 frames against a threshold of
        // 1000 give one wake, and the extra 200 are not carried over.
        signal_accumulator = 0;
        if (pipeline_wake) (void)pipeline_wake->signal();
    }
    return any;
}

}  // namespace kestrel::desktop_player
