/*
 * Works out which waveform tiles the view needs and keeps the cache, render queue and paint data
 * in step with it. Session landings, editor changes, a new width or track list and curve previews
 * all lead to refresh, which finds the visible clips, marks changed ones stale, replaces the
 * wanted set and then queues, repaints, evicts and starts work. Sampler assets travel through the
 * same maps, with the asset's id in place of a clip id and a snapshot of their own. Order matters
 * inside refresh: generations rise before runs are queued, and the wanted set is settled before
 * paint is rebuilt or tiles are evicted.
 */
#include "app/ui/waveform/waveform_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "model/editing/editor.hpp"
#include "model/playback/snapshot.hpp"
#include "model/session/session.hpp"
#include "model/session/session_event.hpp"

namespace velmora::waveform {

namespace {

// Caps the run of one sampler; a longer asset is covered from its beginning up to this many tiles.
constexpr std::uint32_t kSamplerTiles = 256;
constexpr float kSamplerWidth = 168.0f;
constexpr auto kPreviewDelay = std::chrono::milliseconds(16);

WaveformLod one_finer(WaveformLod level) {
    // Level 0 stays at 0; subtracting from it would wrap to 255, where tile spans saturate.
    return {static_cast<std::uint8_t>(level.value == 0 ? 0 : level.value - 1)};
}

// The asset of every built-in sampler that has one, tracks and devices in order.
std::vector<AssetId> sampler_assets(const playback::PlaybackSnapshot& snapshot) {
    std::vector<AssetId> out;
    for (const auto& track : snapshot.tracks) {
        for (const auto& device : track.devices) {
            const auto* sampler = std::get_if<playback::SamplerSettings>(&device.kind.value);
            // An asset used by two samplers is listed twice; request_sampler_waveforms passes over
            // the second because the first has already queued its run.
            if (sampler && sampler->sample) out.push_back(*sampler->sample);
        }
    }
    return out;
}

// Frames of the asset's first audio stream at the session's rate; none when the asset is
// unknown, not online, without audio or of no length.
std::optional<std::uint64_t> sampler_duration(const Session& session, AssetId asset) {
    const auto record = session.assets.find(asset);
    if (record == session.assets.end() || record->second.state != AssetState::Online) return std::nullopt;
    const auto media = std::find_if(session.media.begin(), session.media.end(),
                                    [&](const ImportedMedia& m) { return m.asset == asset; });
    if (media == session.media.end() || media->profile.audio.empty()) return std::nullopt;
    const import::AudioStream& stream = media->profile.audio.front();
    if (stream.sample_rate == 0) return std::nullopt;
    // Rescales to the session's rate: 480,000 frames at 48,000 Hz in a 96,000 Hz session give
    // 960,000. If the calculation yields no value, the length is taken as the largest u64.
    const std::uint64_t duration = num::checked_mul_div(stream.frames, std::uint64_t{session.sample_rate},
                                                        std::uint64_t{stream.sample_rate})
                                       .value_or(std::numeric_limits<std::uint64_t>::max());
    // A length of zero would lead to a run without tiles.
    if (duration == 0) return std::nullopt;
    return duration;
}

// The session with one track playing the whole asset from position 0 under the asset's id:
// the first track's copy, emptied, at unity gain, centred and heard.
std::optional<playback::PlaybackSnapshot> sampler_snapshot(const Session& session, AssetId asset,
                                                           std::uint64_t duration,
                                                           std::uint64_t stream_index) {
    playback::PlaybackSnapshot snapshot = session.playback_snapshot();
    // An existing track is needed as the carrier, because its id goes into the render request.
    if (snapshot.tracks.empty()) return std::nullopt;
    // The first track is emptied in place and the others dropped: no track is copied.
    while (snapshot.tracks.size() > 1) snapshot.tracks.pop_back();
    playback::PlaybackTrack& carrier = snapshot.tracks.front();
    carrier.devices.clear();
    carrier.automation.clear();
    carrier.clips.clear();
    carrier.has_devices = false;
    carrier.volume_db = 0.0f;
    carrier.pan = 0.0f;
    carrier.muted = false;
    carrier.solo = false;
    const auto selection = StreamSelection::audio(stream_index, ChannelSelection::all());
    if (!selection) invariant_broken("all audio channels are a valid selection");
    const auto stream = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(selection->kind.stream_index, std::numeric_limits<std::uint32_t>::max()));
    playback::PlaybackSource::Media media;  // every channel of the stream
    media.asset = asset;
    // The length is already in frames at the session's rate, the same unit as the clip's own
    // length below.
    media.segment = SourceSegment{0, duration, std::nullopt};
    media.stream = stream;
    // The asset's id serves as the clip id, so the tiles come back under the key that
    // request_sampler_waveforms put in the wanted set.
    carrier.clips.push_back(
        playback::PlaybackClip{asset, 0, duration, 0, playback::PlaybackSource{media}, {}});
    return snapshot;
}

// The order of tile keys (clip, level, start), written out so that it is inlined.
struct KeyOrder {
    bool operator()(const TileKey& a, const TileKey& b) const {
        // The clip must be compared first: refresh cuts the sorted keys into one stretch per clip
        // with ByClip, which works only if a clip's keys lie together.
        if (a.clip != b.clip) return a.clip < b.clip;
        if (a.lod.value != b.lod.value) return a.lod.value < b.lod.value;
        return a.start < b.start;
    }
};

// Orders tile keys against a clip id by their clip alone.
struct ByClip {
    // equal_range compares in both directions, key against clip and clip against key, so both
    // overloads are needed.
    bool operator()(const TileKey& key, std::uint64_t clip) const { return key.clip < clip; }
    bool operator()(std::uint64_t clip, const TileKey& key) const { return clip < key.clip; }
};

bool same_points(const std::vector<automation::Breakpoint>& a, const std::vector<automation::Breakpoint>& b) {
    // Compared by value, so a new list with the same points does not cause another render.
    return a == b;
}

}  // namespace

WaveformController::WaveformController(gui::Entity<Session> session_, gui::Entity<editing::Editor> editor_,
                                       WaveformRenderer renderer, std::optional<std::uint32_t> parallelism_)
    : session(std::move(session_)), editor(std::move(editor_)), pool(std::move(renderer), parallelism_) {}

WaveformController::WaveformController(WaveformController&& other) = default;

WaveformController::~WaveformController() = default;

// The callbacks receive the controller as self and capture nothing, because c is returned by value
// and its address here must not be relied on. Landed session events force a new snapshot; editor
// changes refresh without force and reuse the snapshot while the playback generation stands.
WaveformController WaveformController::create(gui::Entity<Session> session,
                                              gui::Entity<editing::Editor> editor, WaveformRenderer renderer,
                                              std::optional<std::uint32_t> parallelism, Cx& cx) {
    WaveformController c(session, editor, std::move(renderer), parallelism);
    c.refresh(true, cx);
    cx.subscribe<SessionEvent>(session, [](WaveformController& self, const gui::Entity<Session>&,
                                           const SessionEvent& event, Cx& self_cx) {
          if (event.as<SessionEvent::Landed>()) self.refresh(true, self_cx);
      }).detach();
    cx.observe(editor, [](WaveformController& self, const gui::Entity<editing::Editor>&, Cx& self_cx) {
          self.refresh(false, self_cx);
      }).detach();
    return c;
}

void WaveformController::set_view_width(float width, Cx& cx) {
    const float raised = std::max(width, 1.0f);
    // Compared with the last accepted width, so slow drift still adds up: from 800, a width of
    // 800.3 is ignored and 800.6 is taken.
    if (std::fabs(raised - reference_width) < 0.5f) return;
    reference_width = raised;
    refresh(false, cx);
}

// The ids must be sorted, since refresh looks tracks up by binary search. Until the first call all
// tracks count as in view; an empty list afterwards means that none do.
void WaveformController::set_view_tracks(std::span<const TrackId> tracks, Cx& cx) {
    if (view_tracks && std::equal(view_tracks->begin(), view_tracks->end(), tracks.begin(), tracks.end()))
        return;
    view_tracks.emplace(tracks.begin(), tracks.end());
    refresh(false, cx);
}

// Replaces the snapshot and the sources made from it, so pointers into the old sources end here.
// While a curve preview is set, the snapshot carries the previewed points instead of the session's
// own.
void WaveformController::take_snapshot(Cx& cx) {
    const Session& s = session.read(cx.app());
    snapshot = std::make_shared<const playback::PlaybackSnapshot>(
        curve_preview ? s.playback_snapshot_with_curve_preview(curve_preview->binding, *curve_preview->points)
                      : s.playback_snapshot());
    sources = waveform_sources(*snapshot);
    longest_source = 0;
    for (const WaveformSource& source : sources) longest_source = std::max(longest_source, source.length);
    snapshot_generation = s.playback_generation;
}

// Brings all state in line with the session and the view. Force takes a new snapshot even at an
// unchanged playback generation and also prunes clips that are gone; without it, a changed
// generation leads to a new snapshot but no pruning.
void WaveformController::refresh(bool force, Cx& cx) {
    // 1. Snapshot.
    if (force || !snapshot || session.read(cx.app()).playback_generation != snapshot_generation) {
        take_snapshot(cx);
    }

    // 2. View: tiles one level finer than the view's own.
    const editor::Viewport& view = editor.read(cx.app()).viewport;
    const std::uint64_t origin = view.start.value;
    const WaveformLod level = one_finer(WaveformLod::for_view(view.span, reference_width));
    const std::uint64_t span = tile_span(level);
    const std::uint64_t end = saturating_sum(origin, view.span);

    // 3. Sampler assets.
    const std::vector<AssetId> assets = sampler_assets(*snapshot);
    const std::unordered_set<std::uint64_t> sampler(assets.begin(), assets.end());

    // 4. Visible sources: in the view's stretch of time, on the tracks in view.
    std::unordered_map<std::uint64_t, VolumeCurve> new_curves;
    // The visible sources in order: their lengths and fingerprints are read from them, not
    // gathered into maps of their own.
    std::vector<const WaveformSource*> visible;
    std::vector<TileRequest> requests;
    // No source reaches further than the longest past its start: those that start so far before
    // the view are passed over at once.
    const auto reaching = std::partition_point(sources.begin(), sources.end(), [&](const WaveformSource& s) {
        // Depends on the sources being sorted by start. With a longest source of 5,000 and a view
        // from 20,000, those starting at 15,000 or earlier are skipped.
        return saturating_sum(s.start, longest_source) <= origin;
    });
    for (auto at = reaching; at != sources.end(); ++at) {
        const WaveformSource& source = *at;
        if (source.start >= end) break;
        const std::uint64_t source_end = saturating_sum(source.start, source.length);
        // The cut above goes by the longest source, so a shorter one may still end before the
        // view.
        if (origin >= source_end) continue;
        if (view_tracks && !std::binary_search(view_tracks->begin(), view_tracks->end(), source.track))
            continue;
        visible.push_back(&source);
        if (source.volume_curve) new_curves[source.clip] = *source.volume_curve;
        // Ranges and tile starts count from the clip's own start, so moving a clip keeps its tiles
        // valid. A clip at 10,000 of length 6,000 in a view from 12,000 to 20,000 gets the range
        // 2,000 to 6,000.
        const std::uint64_t from = origin > source.start ? origin - source.start : 0;
        const std::uint64_t to = std::min(source_end, end) - source.start;
        ranges[source.clip] = {from, to};
        // From this level up one tile's span is the largest u64, so the tile at 0 covers the whole
        // clip.
        if (level.value >= 54) {
            requests.push_back({source.track, source.clip, 0, level});
            continue;
        }
        // Starts at the tile that holds the range's first sample: for 2,000 to 6,000 at level 0
        // the tiles are 1,024, 2,048, 3,072, 4,096 and 5,120. The saturating step ends the loop at
        // the top of the range of u64 instead of wrapping to 0.
        for (std::uint64_t t = span * (from / span); t < to; t = saturating_sum(t, span)) {
            requests.push_back({source.track, source.clip, t, level});
        }
    }

    // 5. Pruning of sources that are gone.
    if (force) {
        // Built from all sources, not just the visible ones, so clips scrolled out of view keep
        // their tiles.
        std::unordered_set<std::uint64_t> live(sampler);
        for (const WaveformSource& source : sources) live.insert(source.clip);
        const auto dead = [&](std::uint64_t clip) { return !live.contains(clip); };
        std::erase_if(tiles, [&](const auto& e) { return dead(e.first); });
        std::erase_if(paint, [&](const auto& e) { return dead(e.first); });
        std::erase_if(previous_paint, [&](const auto& e) { return dead(e.first); });
        std::erase_if(lengths, [&](const auto& e) { return dead(e.first); });
        std::erase_if(ranges, [&](const auto& e) { return dead(e.first); });
        std::erase_if(fingerprints, [&](const auto& e) { return dead(e.first); });
        std::erase_if(volume_curves, [&](const auto& e) { return dead(e.first); });
        // A clip that returns starts again from generation 1. This depends on its passes and
        // queued runs being dropped below, so that no result of an earlier generation 1 can
        // arrive.
        std::erase_if(generations, [&](const auto& e) { return dead(e.first); });
        std::erase_if(last_used, [&](const auto& e) { return dead(e.first.clip); });
        std::erase_if(recency, [&](const auto& e) { return dead(e.second.clip); });
        // The erasures above did not subtract their bytes, so the total is counted anew.
        std::uint64_t count = 0;
        for (const auto& [clip, inner] : tiles) count += inner.size();
        cached_bytes = saturating_product(count, kTileBytes);
        std::erase_if(stale, [&](const TileKey& key) { return dead(key.clip); });
        // Keys are copied out first because cancel_pass erases from running, which must not happen
        // during the loop over it.
        std::vector<TileKey> gone;
        for (const auto& [first, pass] : running) {
            if (dead(first.clip)) gone.push_back(first);
        }
        for (const TileKey& first : gone) cancel_pass(first);
        std::erase_if(queue, [&](const QueuedRun& run) { return dead(run.clip); });
    }

    // 6. Changed clips: stale tiles, a new generation, their work cancelled.
    for (const WaveformSource* source : visible) {
        const std::uint64_t clip = source->clip;
        const auto known = fingerprints.find(clip);
        if (known != fingerprints.end() && known->second == source->fingerprint) continue;
        generations[clip] = generation_of(clip) + 1;
        if (const auto cached = tiles.find(clip); cached != tiles.end()) {
            // Stale tiles stay cached and painted, but queue_requests now asks for them again.
            for (const auto& [place, tile] : cached->second) stale.insert({clip, place.first, place.second});
        }
        std::vector<TileKey> gone;
        for (const auto& [first, pass] : running) {
            if (first.clip == clip) gone.push_back(first);
        }
        for (const TileKey& first : gone) cancel_pass(first);
        std::erase_if(queue, [&](const QueuedRun& run) { return run.clip == clip; });
    }

    // 7. Commit.
    for (const WaveformSource* source : visible) {
        lengths[source->clip] = source->length;
        fingerprints[source->clip] = source->fingerprint;
    }
    // The ranges were written in place above; those of sources no longer visible go, except
    // the samplers'.
    std::vector<std::uint64_t> visible_clips;
    visible_clips.reserve(visible.size());
    for (const WaveformSource* source : visible) visible_clips.push_back(source->clip);
    std::sort(visible_clips.begin(), visible_clips.end());
    const auto is_visible = [&](std::uint64_t clip) {
        return std::binary_search(visible_clips.begin(), visible_clips.end(), clip);
    };
    // A clip without a range gets no fallback tiles in rebuild_paint. Samplers are exempt because
    // their range is set once, when they are requested, and not by the loop over visible sources.
    std::erase_if(ranges, [&](const auto& e) { return !is_visible(e.first) && !sampler.contains(e.first); });
    std::vector<std::uint64_t> repaint;  // made sorted and unique below
    // Paint data holds tiles already scaled by the curve, so a curve that appears, changes or goes
    // needs a rebuild even when the cached tiles stay the same.
    for (const auto& [clip, curve] : volume_curves) {
        const auto now = new_curves.find(clip);
        if (now == new_curves.end() || !(now->second == curve)) repaint.push_back(clip);
    }
    for (const auto& [clip, curve] : new_curves) {
        if (!volume_curves.contains(clip)) repaint.push_back(clip);
    }
    // Must be read here, before the changes to the wanted set add clips whose curve is unchanged.
    const bool curves_changed = !repaint.empty();
    volume_curves = std::move(new_curves);

    // 8. Wanted tiles, changed in place: a key no request names (and no sampler holds) goes,
    // its node reused for a key that comes. The queued keys are counted again once the queue
    // is pruned.
    std::vector<TileKey> requested;
    requested.reserve(requests.size());
    for (const TileRequest& r : requests) requested.push_back({r.clip, r.lod, r.start});
    std::sort(requested.begin(), requested.end(), KeyOrder{});
    requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
    std::vector<TileKey> kept;  // the samplers' keys no request names
    std::vector<KeySet::node_type> spare;
    for (auto it = wanted.begin(); it != wanted.end();) {
        const TileKey& key = *it;
        const bool is_requested = std::binary_search(requested.begin(), requested.end(), key, KeyOrder{});
        if (is_requested || sampler.contains(key.clip)) {
            if (!is_requested) kept.push_back(key);
            ++it;
            continue;
        }
        repaint.push_back(key.clip);
        // The iterator steps on before its node is taken out, as extraction would leave it
        // pointing outside the set.
        spare.push_back(wanted.extract(it++));
    }
    for (const TileKey& key : requested) {
        if (wanted.contains(key)) continue;
        repaint.push_back(key.clip);
        if (spare.empty()) {
            wanted.insert(key);
            continue;
        }
        KeySet::node_type node = std::move(spare.back());
        spare.pop_back();
        // A key may be rewritten only while its node is outside the set.
        node.value() = key;
        wanted.insert(std::move(node));
    }
    spare.clear();
    std::sort(repaint.begin(), repaint.end());
    repaint.erase(std::unique(repaint.begin(), repaint.end()), repaint.end());
    std::vector<TileKey> unwanted;
    // One wanted tile keeps a whole pass: of four tiles from 0 at level 0, a view that still needs
    // 3,072 lets it go on. Queued runs below follow the same rule and are not trimmed.
    for (const auto& [first, pass] : running) {
        bool any = false;
        for (std::uint32_t k = 0; k < pass.count && !any; ++k) {
            any = wanted.contains({first.clip, first.lod, tile_start(first.start, k, first.lod)});
        }
        if (!any) unwanted.push_back(first);
    }
    for (const TileKey& first : unwanted) cancel_pass(first);
    std::erase_if(queue, [&](const QueuedRun& run) {
        for (std::uint32_t k = 0; k < run.count; ++k) {
            if (wanted.contains(run.key(k))) return false;
        }
        return true;
    });
    // Covers the runs removed in steps 5, 6 and 8, and must precede queue_requests.
    rebuild_queued_keys();

    // 9. Touch: tiles on screen never age. In key order, each goes last in the eviction order
    // straight after the one before.
    std::sort(kept.begin(), kept.end(), KeyOrder{});
    std::vector<TileKey> ordered_wanted;  // every wanted key
    ordered_wanted.reserve(requested.size() + kept.size());
    std::merge(requested.begin(), requested.end(), kept.begin(), kept.end(),
               std::back_inserter(ordered_wanted), KeyOrder{});
    // One tick per refresh. Wanted tiles are spared from eviction anyway; the tick decides how
    // soon they go once they leave the view.
    tick += 1;
    for (const TileKey& key : ordered_wanted) {
        if (has_tile(key)) touch(key);
    }

    // 10 to 14.
    queue_requests(requests);
    // The wanted keys of each clip to repaint: in key order each clip's keys are a run.
    for (const std::uint64_t clip : repaint) {
        const auto of_clip = std::equal_range(ordered_wanted.begin(), ordered_wanted.end(), clip, ByClip{});
        // A clip with no wanted keys left gets an empty span, and its paint goes unless fallback
        // tiles overlap its range.
        rebuild_paint(clip, std::span<const TileKey>(of_clip.first, of_clip.second));
    }
    enforce_cache_budget();
    // Must precede start_queued, which drops a run when none of its keys is wanted, and this call
    // adds the samplers' keys.
    request_sampler_waveforms(assets, cx);
    start_queued(cx);

    // 15. Tile arrivals notify on their own; a viewport change already redraws.
    if (curves_changed) cx.notify();
}

void WaveformController::request_sampler_waveforms(const std::vector<AssetId>& assets, Cx& cx) {
    for (const AssetId asset : assets) {
        // A sampler is asked for once: paint from its first tile on, or a run queued or running,
        // keeps later refreshes from repeating the work.
        if (paint.contains(asset)) continue;
        const bool busy = std::any_of(queue.begin(), queue.end(),
                                      [&](const QueuedRun& run) { return run.clip == asset; }) ||
                          std::any_of(running.begin(), running.end(),
                                      [&](const auto& pass) { return pass.first.clip == asset; });
        if (busy) continue;
        const Session& s = session.read(cx.app());
        const auto duration = sampler_duration(s, asset);
        if (!duration) continue;
        // This search succeeds and the audio list is not empty, because sampler_duration returned
        // a length only after checking both.
        const auto media = std::find_if(s.media.begin(), s.media.end(),
                                        [&](const ImportedMedia& m) { return m.asset == asset; });
        auto made = sampler_snapshot(s, asset, *duration, media->profile.audio.front().index);
        if (!made) continue;
        const TrackId carrier = made->tracks.front().id;
        const WaveformLod level = one_finer(WaveformLod::for_view(*duration, kSamplerWidth));
        const std::uint64_t span = tile_span(level);
        // Rounds up: 100,000 samples at level 4, with tiles of 16,384, need 6 full tiles and one
        // partial, so 7.
        const std::uint64_t needed = *duration / span + (*duration % span != 0 ? 1 : 0);
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, kSamplerTiles));
        // Set before any tile can arrive, because rebuild_paint returns at once for an id without
        // a length. The range lets tiles of finer levels from the same pass be painted as
        // fallback.
        lengths[asset] = *duration;
        ranges[asset] = {0, *duration};
        QueuedRun run{std::make_shared<const playback::PlaybackSnapshot>(std::move(*made)),
                      asset,
                      0,
                      level,
                      carrier,
                      generation_of(asset),
                      count};
        for (std::uint32_t k = 0; k < count; ++k) {
            // Without this start_queued would discard the run and eviction could take its tiles;
            // refresh keeps these keys while the asset belongs to a sampler.
            wanted.insert(run.key(k));
            queued_keys.insert(run.key(k));
        }
        queue.push_back(std::move(run));
        cx.notify();
    }
}

// Shows a curve while it is being edited. Each new curve replaces the last at once, but a timer
// already pending is not restarted: three calls within 16 ms give one refresh with the third
// curve, and a long drag still refreshes along the way.
void WaveformController::preview_curve(const editor::BindingRef& binding,
                                       std::shared_ptr<const std::vector<automation::Breakpoint>> points,
                                       Cx& cx) {
    if (!points) return;
    if (curve_preview && curve_preview->binding == binding && same_points(*curve_preview->points, *points))
        return;
    curve_preview = CurvePreview{binding, std::move(points)};
    if (preview_pending) return;
    preview_pending = true;
    preview_task = cx.after(kPreviewDelay, [](WaveformController& self, Cx& self_cx) {
        // This timer is the one running: let it end by itself rather than cancel it.
        self.preview_task.detach();
        // Cleared before the refresh, so the next preview can start a new timer.
        const bool pending = std::exchange(self.preview_pending, false);
        // Forced because a preview does not change the playback generation that an unforced
        // refresh goes by.
        if (pending && self.curve_preview) self.refresh(true, self_cx);
    });
}

void WaveformController::commit_curve_preview(const editor::BindingRef& binding, Cx& cx) {
    // A commit for another binding leaves the running preview alone.
    if (!curve_preview || !(curve_preview->binding == binding)) return;
    // Must be gone before the refresh, so that take_snapshot reads the session's own curve again.
    // The pending timer is cancelled too, as the refresh below already does its work.
    curve_preview.reset();
    if (preview_pending) {
        preview_pending = false;
        preview_task.cancel();
    }
    refresh(true, cx);
}

}  // namespace velmora::waveform
