// The waveforms of one workspace window: which tiles the view needs, which cached tiles are
// outdated, which to render, the 64 MiB tile cache, the paint data views draw from, and the
// throttled preview of a dragged automation curve.
//
// Rules the controller keeps:
// - UI thread only. Tiles are rendered by the worker pool from a snapshot each render holds
//   by shared ownership; results come back over each pass's reply channel to a UI-thread
//   listener, which holds the controller weakly.
// - A clip is invalidated by its fingerprint: an edit marks its cached tiles stale (they stay
//   painted until fresh ones arrive) and raises its generation, and tiles of an older
//   generation are dropped on arrival. Moving a clip re-renders nothing; changing only a
//   track's volume curve rebuilds paint data and renders nothing.
// - The cache counts 16,384 bytes a tile; wanted tiles and the first tile of a running pass
//   are never evicted. `last_used` and `recency` always hold the same (key, tick) pairs.
// - A curve preview refreshes at most once per 16 ms, from the newest points.
//
// Positions are sample counts; every sum and product of them saturates at the largest u64.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/source.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "app/ui/waveform/worker_pool.hpp"
#include "gui/core/app.hpp"
#include "model/automation/curve.hpp"
#include "model/editor/binding_ref.hpp"

namespace velmora {
struct Session;
}  // namespace velmora
namespace velmora::editing {
struct Editor;
}  // namespace velmora::editing

namespace velmora::waveform {

using SnapshotHandle = std::shared_ptr<const playback::PlaybackSnapshot>;
using KeySet = std::unordered_set<TileKey, TileKeyHash>;

// One tile a visible source needs.
struct TileRequest {
    TrackId track = 0;
    std::uint64_t clip = 0;
    std::uint64_t start = 0;
    WaveformLod lod;
};

// Adjacent tiles of one source at one level, waiting for a worker.
struct QueuedRun {
    SnapshotHandle snapshot;
    std::uint64_t clip = 0;
    std::uint64_t start = 0;
    WaveformLod lod;
    TrackId track = 0;
    std::uint64_t generation = 0;
    std::uint32_t count = 1;  // 1 to 256

    TileKey key(std::uint32_t k) const { return {clip, lod, tile_start(start, k, lod)}; }
};

// A pass in flight: its listener (dropping it cancels the pass) and its tile count.
struct RunningPass {
    gui::Task task;
    std::uint32_t count = 0;
};

struct CurvePreview {
    editor::BindingRef binding;
    std::shared_ptr<const std::vector<automation::Breakpoint>> points;
};

struct WaveformController {
    using Cx = gui::Context<WaveformController>;

    // ---- sources and view
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    SnapshotHandle snapshot;
    std::uint64_t snapshot_generation = 0;
    std::vector<WaveformSource> sources;  // sorted by start, stable
    std::uint64_t longest_source = 0;     // the largest length in `sources`, set with them
    std::unordered_map<std::uint64_t, std::uint64_t> lengths;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> ranges;  // inside the source
    std::unordered_map<std::uint64_t, std::uint64_t> fingerprints;
    std::unordered_map<std::uint64_t, std::uint64_t> generations;  // absent is 0
    std::unordered_map<std::uint64_t, VolumeCurve> volume_curves;
    KeySet wanted;
    float reference_width = 1024.0f;
    // The tracks whose rows are in view, sorted: only their sources want tiles. None: every
    // track's.
    std::optional<std::vector<TrackId>> view_tracks;

    // ---- tile cache
    std::unordered_map<std::uint64_t, std::map<std::pair<WaveformLod, std::uint64_t>, SharedTile>> tiles;
    std::unordered_map<TileKey, std::uint64_t, TileKeyHash> last_used;
    std::set<std::pair<std::uint64_t, TileKey>> recency;  // the eviction order
    std::uint64_t cached_bytes = 0;
    std::uint64_t tick = 0;
    KeySet stale;

    // ---- paint data
    std::unordered_map<std::uint64_t, std::shared_ptr<const WaveformPaintData>> paint;
    // The paint data each source had before its current one, taken back when it would be built
    // again; dropped with the source's tiles when any is evicted or replaced.
    std::unordered_map<std::uint64_t, std::shared_ptr<const WaveformPaintData>> previous_paint;

    // ---- render queue and passes
    std::deque<QueuedRun> queue;
    KeySet queued_keys;
    KeySet in_flight;
    std::map<TileKey, RunningPass> running;  // by first tile key
    WaveformWorkerPool pool;

    // ---- curve preview
    std::optional<CurvePreview> curve_preview;
    bool preview_pending = false;
    gui::Task preview_task;

    // Empty state; the workers started. `create` is the way in.
    WaveformController(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                       WaveformRenderer renderer, std::optional<std::uint32_t> parallelism);
    // Defined in waveform_controller.cpp: the containers' moves and destructors are compiled
    // there once, not in every file that makes or drops the controller's entity.
    WaveformController(WaveformController&& other);
    ~WaveformController();

    // Starts the workers (`parallelism` as the machine reports it, or injected), refreshes with
    // force, then follows the session's landed batches and the editor's changes.
    static WaveformController create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                     WaveformRenderer renderer, std::optional<std::uint32_t> parallelism,
                                     Cx& cx);

    // ---- refresh
    void refresh(bool force, Cx& cx);
    // Width of the timeline in points, raised to at least 1; a change under half a point is ignored.
    void set_view_width(float width, Cx& cx);
    // The tracks whose rows are in view (sorted); a change refreshes.
    void set_view_tracks(std::span<const TrackId> tracks, Cx& cx);

    // ---- tile cache
    bool has_tile(const TileKey& key) const;
    // Stores a fresh tile (replacing one under the same key), clears it from `stale` and
    // rebuilds its source's paint data.
    void insert_tile(const TileKey& key, SharedTile tile);
    // Evicts the oldest tiles that are neither wanted nor the first tile of a running pass
    // while the cache is over budget.
    void enforce_cache_budget();
    // Rebuilds (or removes) the paint data of one source.
    void rebuild_paint(std::uint64_t clip);
    // The same, given the keys of `wanted` that belong to the clip.
    void rebuild_paint(std::uint64_t clip, std::span<const TileKey> wanted_of_clip);

    // ---- render queue
    // Groups the requests not cached fresh, in flight or queued into runs of up to 256
    // adjacent tiles, appended to the queue.
    void queue_requests(const std::vector<TileRequest>& requests);
    // Starts queued runs while fewer passes run than there are workers.
    void start_queued(Cx& cx);
    void rebuild_queued_keys();
    // Drops the pass (its listener goes, so the worker stops) and releases its keys.
    void cancel_pass(const TileKey& first);
    std::uint32_t worker_limit() const { return pool.workers(); }

    // ---- curve preview
    void preview_curve(const editor::BindingRef& binding,
                       std::shared_ptr<const std::vector<automation::Breakpoint>> points, Cx& cx);
    void commit_curve_preview(const editor::BindingRef& binding, Cx& cx);

private:
    // The tiles `rebuild_paint` gathers, kept between calls for their storage.
    std::vector<std::pair<TileKey, const SharedTile*>> collected_;

    void touch(const TileKey& key);
    std::uint64_t generation_of(std::uint64_t clip) const;
    void take_snapshot(Cx& cx);
    void request_sampler_waveforms(const std::vector<AssetId>& assets, Cx& cx);
    void on_pass_result(const TileKey& first, std::uint32_t count, std::uint64_t generation,
                        WaveformResult result, Cx& cx);
};

}  // namespace velmora::waveform
