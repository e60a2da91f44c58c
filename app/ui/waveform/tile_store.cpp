// The controller's tile cache, paint data, render queue and passes.
#include <algorithm>
#include <bitset>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/ui/waveform/waveform_controller.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::waveform {

namespace {
constexpr const char* kTileStoreTarget = "velmora::ui::waveform";
// Counted afresh for each level, so a crowded fine level cannot use up the share of a coarser one.
constexpr std::size_t kFallbackTilesPerLevel = 64;
constexpr std::uint32_t kMaxRun = 256;

// Finer levels a pass renders beside its own: more for short runs.
std::uint8_t finer_levels(WaveformLod lod, std::uint32_t count) {
    // A run of 20 tiles at level 5 gives 3, so the pass also renders levels 4, 3 and 2; at level 1
    // the same run gives 1, since no level lies below 0.
    const std::uint8_t k = count <= 32 ? 3 : count <= 64 ? 2 : count <= 128 ? 1 : 0;
    return std::min(lod.value, k);
}

// Whether `data` holds exactly the tiles of `collected` (sorted by level and start) under
// `forced`, for a source of `length` samples.
bool same_paint(const WaveformPaintData& data, std::uint64_t length, std::optional<WaveformLod> forced,
                const std::vector<std::pair<TileKey, const SharedTile*>>& collected) {
    // Tiles are compared by shared pointer, not by content: a tile rendered again under the same
    // key counts as different, and so does a scaled copy.
    if (data.length != length || data.forced_lod != forced) return false;
    std::size_t at = 0;
    for (const auto& [lod, list] : data.levels) {
        for (const SharedTile& tile : list) {
            if (at == collected.size() || collected[at].first.lod != lod || *collected[at].second != tile) {
                return false;
            }
            ++at;
        }
    }
    return at == collected.size();
}
}  // namespace

// ---- tile cache

bool WaveformController::has_tile(const TileKey& key) const {
    const auto it = tiles.find(key.clip);
    return it != tiles.end() && it->second.contains({key.lod, key.start});
}

// Keeps two records in step: last_used gives a key's tick, and recency holds the same pair ordered
// by tick for eviction. The old pair can be found in recency only through the tick in last_used,
// so a change to one without the other leaves an entry that cannot be located.
void WaveformController::touch(const TileKey& key) {
    // The newest tick sorts last: inserting before the end costs nothing more when the key also
    // sorts after every key touched at this tick before it.
    const auto [it, inserted] = last_used.try_emplace(key, tick);
    if (inserted) {
        recency.insert(recency.end(), {tick, key});
        return;
    }
    if (it->second == tick) return;
    // The entry moves to its new place in the order in its own node, without a new one.
    auto node = recency.extract({it->second, key});
    it->second = tick;
    if (node.empty()) {
        recency.insert(recency.end(), {tick, key});
        return;
    }
    node.value().first = tick;
    recency.insert(recency.end(), std::move(node));
}

// Stores a tile or replaces the one under its key. Whether the key was cached is asked before the
// map is written, because only a new key adds kTileBytes. The budget is not enforced here, so the
// cache may exceed it while a pass delivers, until on_pass_result or refresh calls
// enforce_cache_budget.
void WaveformController::insert_tile(const TileKey& key, SharedTile tile) {
    const bool cached = has_tile(key);
    if (cached) previous_paint.erase(key.clip);  // it may hold the tile replaced
    tiles[key.clip][{key.lod, key.start}] = std::move(tile);
    if (!cached) cached_bytes = saturating_sum(cached_bytes, kTileBytes);
    touch(key);
    stale.erase(key);
    rebuild_paint(key.clip);
}

// Evicts the longest unused tiles until the total is within budget. At 4,097 tiles one eviction is
// enough, as 4,096 tiles equal the budget exactly. Wanted tiles and the first key of each running
// pass are passed over; when nothing else remains the loop stops and the cache stays above its
// budget.
void WaveformController::enforce_cache_budget() {
    std::set<std::uint64_t> emptied;
    while (cached_bytes > kCacheBudget) {
        const auto victim = std::find_if(recency.begin(), recency.end(), [&](const auto& pair) {
            return !wanted.contains(pair.second) && !running.contains(pair.second);
        });
        if (victim == recency.end()) break;
        const TileKey key = victim->second;
        bool removed = false;
        if (const auto source = tiles.find(key.clip); source != tiles.end()) {
            removed = source->second.erase({key.lod, key.start}) > 0;
            if (source->second.empty()) tiles.erase(source);
        }
        last_used.erase(key);
        recency.erase(victim);
        // An entry in recency may have no tile behind it; then just the records go and no bytes
        // are subtracted.
        if (removed) {
            cached_bytes = cached_bytes >= kTileBytes ? cached_bytes - kTileBytes : 0;
            emptied.insert(key.clip);
            // The earlier paint data shares ownership of its tiles, so keeping it would keep the
            // evicted tile's memory alive.
            previous_paint.erase(key.clip);
        }
        stale.erase(key);
    }
    // Rebuilt once per clip after the loop, however many of its tiles went, so that the paint data
    // lets go of them too.
    for (const std::uint64_t clip : emptied) rebuild_paint(clip);
}

void WaveformController::rebuild_paint(std::uint64_t clip) {
    std::vector<TileKey> wanted_of_clip;
    for (const TileKey& key : wanted) {
        if (key.clip == clip) wanted_of_clip.push_back(key);
    }
    rebuild_paint(clip, wanted_of_clip);
}

// Gathers what is painted for one clip: its cached wanted tiles, then cached tiles of other levels
// that overlap the visible range, which fill in until the wanted ones arrive. Stale tiles are
// included, so a changed clip shows its old waveform until new tiles replace them. Without a known
// length nothing happens, so callers must set lengths first.
void WaveformController::rebuild_paint(std::uint64_t clip, std::span<const TileKey> wanted_of_clip) {
    const auto length = lengths.find(clip);
    if (length == lengths.end()) return;
    // A member buffer reused between calls to spare allocations. Its pointers lead into the tile
    // map and hold just while that map is unchanged, hence the clearing before use.
    std::vector<std::pair<TileKey, const SharedTile*>>& collected = collected_;
    collected.clear();
    std::bitset<256> wanted_levels;  // by level value
    std::optional<WaveformLod> finest_wanted;
    const auto cached = tiles.find(clip);
    for (const TileKey& key : wanted_of_clip) {
        wanted_levels.set(key.lod.value);
        // Taken from the wanted keys even when their tiles are not cached yet, so the forced level
        // follows the view and not the state of the cache.
        if (!finest_wanted || key.lod < *finest_wanted) finest_wanted = key.lod;
        if (cached == tiles.end()) continue;
        if (const auto tile = cached->second.find({key.lod, key.start}); tile != cached->second.end()) {
            collected.emplace_back(key, &tile->second);
        }
    }
    const auto range = ranges.find(clip);
    if (cached != tiles.end() && range != ranges.end()) {
        const auto [from, to] = range->second;
        std::optional<WaveformLod> level;
        std::size_t taken = 0;
        for (const auto& [place, tile] : cached->second) {
            const auto [lod, start] = place;
            // A level with a wanted key takes no fallback tiles; its cached wanted tiles were
            // collected above.
            if (wanted_levels.test(lod.value)) continue;
            if (lod != level) {
                level = lod;
                taken = 0;
            }
            if (taken >= kFallbackTilesPerLevel) continue;
            const std::uint64_t end = saturating_sum(start, tile_span(lod));
            // Both stretches are half open. With a range of 1,500 to 3,000 at level 0, the tiles
            // at 1,024 and 2,048 qualify, while those at 0 (ends at 1,024) and 3,072 do not.
            if (start < to && from < end) {
                collected.emplace_back(TileKey{clip, lod, start}, &tile);
                ++taken;
            }
        }
    }
    if (collected.empty()) {
        paint.erase(clip);
        previous_paint.erase(clip);
        return;
    }
    // same_paint walks both lists in step, and the lists below are filled in this order, so each
    // level's tiles come out by ascending start.
    std::sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.lod, a.first.start) < std::pair(b.first.lod, b.first.start);
    });
    const auto curve = volume_curves.find(clip);
    std::shared_ptr<const WaveformPaintData>& current = paint[clip];
    // A zoom that goes back to a level finds the data it painted there before: the same tiles
    // under the same forced level are taken back instead of gathered anew.
    if (curve == volume_curves.end()) {
        // Skipped under a volume curve, because scaled tiles are made anew at each rebuild and
        // their pointers could not match.
        const auto previous = previous_paint.find(clip);
        if (previous != previous_paint.end() &&
            same_paint(*previous->second, length->second, finest_wanted, collected)) {
            // The two swap places, so zooming back and forth between two levels reuses both. If
            // the clip had no current data, the swap leaves a null behind, and that entry is
            // removed.
            std::swap(current, previous->second);
            if (!previous->second) previous_paint.erase(previous);
            return;
        }
    }
    auto data = std::make_shared<WaveformPaintData>();
    data->length = length->second;
    data->forced_lod = finest_wanted;
    for (const auto& [key, tile] : collected) {
        auto& list = data->levels[key.lod];
        list.push_back(curve == volume_curves.end() ? *tile : scaled_tile(**tile, curve->second));
    }
    collected.clear();
    if (current) previous_paint[clip] = std::move(current);
    current = std::move(data);
}

// ---- render queue

std::uint64_t WaveformController::generation_of(std::uint64_t clip) const {
    const auto it = generations.find(clip);
    return it == generations.end() ? 0 : it->second;
}

// Turns requests into runs of adjacent tiles, leaving out those already fresh, in flight or
// queued. Requests must come by ascending start for neighbours to join: 300 adjacent tiles become
// runs of 256 and 44, and a fresh tile in the middle splits a run in two.
void WaveformController::queue_requests(const std::vector<TileRequest>& requests) {
    std::vector<QueuedRun> made;
    for (const TileRequest& request : requests) {
        const TileKey key{request.clip, request.lod, request.start};
        if ((has_tile(key) && !stale.contains(key)) || in_flight.contains(key) || queued_keys.contains(key)) {
            continue;
        }
        if (!made.empty()) {
            QueuedRun& last = made.back();
            if (last.track == request.track && last.clip == request.clip && last.lod == request.lod &&
                last.count < kMaxRun && tile_start(last.start, last.count, last.lod) == request.start) {
                ++last.count;
                continue;
            }
        }
        made.push_back(QueuedRun{nullptr, request.clip, request.start, request.lod, request.track, 0, 1});
    }
    for (QueuedRun& run : made) {
        for (std::uint32_t k = 0; k < run.count; ++k) queued_keys.insert(run.key(k));
        run.generation = generation_of(run.clip);
        run.snapshot = snapshot;
        queue.push_back(std::move(run));
    }
}

// refresh removes runs from the queue without touching their keys, so the set is counted again
// from what is left. This must happen before queue_requests, which would otherwise skip tiles that
// no run holds any more.
void WaveformController::rebuild_queued_keys() {
    // Clearing an empty set would still wipe every bucket it ever grew.
    if (!queued_keys.empty()) queued_keys.clear();
    for (const QueuedRun& run : queue) {
        for (std::uint32_t k = 0; k < run.count; ++k) queued_keys.insert(run.key(k));
    }
}

// Drops a pass with its listener and frees its keys to be queued again; tiles it has already
// delivered stay cached. The argument is read after the entry is erased, so it must not refer to
// the key inside running: callers pass copies.
void WaveformController::cancel_pass(const TileKey& first) {
    const auto it = running.find(first);
    if (it == running.end()) return;
    const std::uint32_t count = it->second.count;
    running.erase(it);
    for (std::uint32_t k = 0; k < count; ++k)
        in_flight.erase({first.clip, first.lod, tile_start(first.start, k, first.lod)});
}

void WaveformController::start_queued(Cx& cx) {
    while (running.size() < worker_limit() && !queue.empty()) {
        QueuedRun run = std::move(queue.front());
        queue.pop_front();
        for (std::uint32_t k = 0; k < run.count; ++k) queued_keys.erase(run.key(k));
        bool needed = false;
        for (std::uint32_t k = 0; k < run.count && !needed; ++k) {
            const TileKey key = run.key(k);
            // A run may have waited while the view moved on or its tiles arrived by another pass.
            // One wanted tile that is missing or stale is enough to render the whole run; a
            // dropped run takes no worker slot.
            needed = wanted.contains(key) && (!has_tile(key) || stale.contains(key));
        }
        if (!needed || generation_of(run.clip) != run.generation) continue;

        auto [sender, receiver] = gui::channel<WaveformResult>();
        pool.send(WaveformRenderRequest{run.snapshot, WaveformReply(std::move(sender)), run.track, run.clip,
                                        run.start, run.lod, run.count, finer_levels(run.lod, run.count)});
        const TileKey first = run.key(0);
        gui::Task listener = cx.spawn_receiver(
            std::move(receiver), [first, count = run.count, generation = run.generation](
                                     WaveformController& self, WaveformResult result, Cx& self_cx) {
                self.on_pass_result(first, count, generation, std::move(result), self_cx);
            });
        // Must come before the inserts below: it erases the old pass's keys from in_flight, and
        // emplace would not replace an entry still in running.
        cancel_pass(first);  // a pass already under this key gives way, with its keys
        for (std::uint32_t k = 0; k < run.count; ++k) in_flight.insert(run.key(k));
        running.emplace(first, RunningPass{std::move(listener), run.count});
    }
}

void WaveformController::on_pass_result(const TileKey& first, std::uint32_t count, std::uint64_t generation,
                                        WaveformResult result, Cx& cx) {
    if (auto* tile = std::get_if<SharedTile>(&result)) {
        // The clip changed after this pass began, so its tile shows the old sound and is dropped.
        if (!*tile || generation_of(first.clip) != generation) return;
        // Read from the tile itself, since a pass also delivers finer levels than the one it was
        // asked for.
        const TileKey key{first.clip, (*tile)->level(), (*tile)->start()};
        insert_tile(key, std::move(*tile));
        cx.notify();
    } else if (const auto* error = std::get_if<std::string>(&result)) {
        // A failure is just logged; the worker slot and the keys in flight are released by the
        // closing result below.
        VELMORA_WARN(kTileStoreTarget, "waveform run failed: {}", *error);
    } else {
        // Only this pass's own listener reads its channel, so the entry under `first` is ours:
        // a replaced pass lost its listener, and with it this reply.
        const auto it = running.find(first);
        if (it != running.end()) {
            it->second.task.detach();  // the listener is running now; let it end by itself
            running.erase(it);
        }
        for (std::uint32_t k = 0; k < count; ++k)
            in_flight.erase({first.clip, first.lod, tile_start(first.start, k, first.lod)});
        // Runs after the pass has left running, so its first key may now be evicted and
        // start_queued finds the slot free.
        enforce_cache_budget();
        start_queued(cx);
    }
}

}  // namespace velmora::waveform
