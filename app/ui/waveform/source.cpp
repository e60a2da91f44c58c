/*
 * Turns a playback snapshot into the list of media clips to draw, each with a fingerprint of its
 * rendering inputs and, where the track's volume is automated, a curve. The track's automation is
 * left out of the fingerprint, so editing it changes the curve alone. Scaling then applies that
 * curve to a finished tile and yields a new one, leaving the original as it was.
 */
#include "app/ui/waveform/source.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "app/ui/waveform/tile_key.hpp"
#include "base/error.hpp"
#include "base/siphash.hpp"
#include "model/playback/event_program.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::waveform {

namespace {

// Hashes values as raw bytes in the order they are fed, so reordering the calls changes every
// fingerprint.
class Feed {
public:
    void u8(std::uint8_t v) { hasher_.write(&v, 1); }
    void u32(std::uint32_t v) { hasher_.write(&v, sizeof v); }
    void u64(std::uint64_t v) { hasher_.write(&v, sizeof v); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void text(const std::string& v) {
        hasher_.write(v.data(), v.size());
        // The closing byte keeps neighbouring texts apart: "ab" then "c" hashes differently from
        // "a" then "bc". 0xFF does not occur in UTF-8 text.
        u8(0xFF);
    }
    std::uint64_t finish() const { return hasher_.finish(); }

private:
    SipHasher13 hasher_;
};

// Values are written as their bits, so the smallest change shows. A lane without a point list
// gives the same text as one whose list is empty.
std::string automation_text(const std::vector<playback::PlaybackAutomation>& list) {
    std::string out;
    for (const auto& lane : list) {
        out += fmt::format("{}/{}/{}/{}[", static_cast<int>(lane.param.kind), lane.param.track,
                           lane.param.device, static_cast<std::uint64_t>(lane.param.param));
        if (lane.points) {
            for (const auto& p : *lane.points) {
                out += fmt::format("{}:{}:{}:{};", p.at, std::bit_cast<std::uint32_t>(p.value),
                                   static_cast<int>(p.shape), static_cast<int>(p.tension));
            }
        }
        out += ']';
    }
    return out;
}

// Lists shared by both curves are equal without a walk through them. A missing list equals only
// another missing one, not an empty one.
bool same_points(const VolumeCurve& a, const VolumeCurve& b) {
    if (a.points == b.points) return true;
    if (!a.points || !b.points) return false;
    return *a.points == *b.points;
}

// The first lane for the track's own volume that has points wins. The clip's start becomes the
// offset, since the points lie on the timeline while tiles count from the clip's beginning, and
// the fader's value becomes the level that gains are measured against.
std::optional<VolumeCurve> volume_curve_of(const playback::PlaybackTrack& track, std::uint64_t offset) {
    const auto own = automation::ParamRef::track_volume(track.id);
    for (const auto& lane : track.automation) {
        if (lane.param == own && lane.points) return VolumeCurve{lane.points, offset, track.volume_db};
    }
    return std::nullopt;
}

}  // namespace

bool operator==(const VolumeCurve& a, const VolumeCurve& b) {
    return a.reference_db == b.reference_db && a.offset == b.offset && same_points(a, b);
}

// The clip's start is not fed, so moving a clip along the timeline keeps its fingerprint.
std::uint64_t clip_fingerprint(const playback::PlaybackSnapshot& snapshot,
                               const playback::PlaybackTrack& track, const playback::PlaybackClip& clip) {
    Feed feed;
    feed.u32(snapshot.sample_rate);
    feed.f32(snapshot.master_volume);
    feed.u64(track.id);
    feed.f32(track.volume_db);
    feed.f32(track.pan);
    feed.u8(track.has_devices ? 1 : 0);
    feed.u64(clip.clip);
    feed.u64(clip.length);
    feed.text(clip.source.debug());
    feed.text(automation_text(clip.automation));
    const auto* media = std::get_if<playback::PlaybackSource::Media>(&clip.source.value);
    const AssetId asset = media ? media->asset : 0;
    feed.u64(asset);
    // The media test keeps a clip of another kind, whose asset reads 0 here, from picking up an
    // asset stored under that id. The state is fed too, so an asset changing state gives a new
    // fingerprint.
    if (const auto it = snapshot.assets.find(asset); media && it != snapshot.assets.end()) {
        feed.text(it->second.locator);
        feed.text(std::string(debug(it->second.state)));
    }
    return feed.finish();
}

std::vector<WaveformSource> waveform_sources(const playback::PlaybackSnapshot& snapshot) {
    // The media clips' places, put in order before any source is made: by start, and at one
    // start in the snapshot's order (track, then clip).
    struct Place {
        std::uint64_t start = 0;
        std::size_t track = 0;
        std::size_t clip = 0;
    };
    std::vector<Place> places;
    for (std::size_t t = 0; t < snapshot.tracks.size(); ++t) {
        const auto& clips = snapshot.tracks[t].clips;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            if (!std::holds_alternative<playback::PlaybackSource::Media>(clips[c].source.value)) continue;
            places.push_back({clips[c].start, t, c});
        }
    }
    // No two places share both track and clip index, so the order is total and the result does not
    // depend on how std::sort treats equals.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.track != b.track ? a.track < b.track : a.clip < b.clip;
    });
    std::vector<WaveformSource> out;
    out.reserve(places.size());
    for (const Place& place : places) {
        const auto& track = snapshot.tracks[place.track];
        const auto& clip = track.clips[place.clip];
        out.push_back(WaveformSource{track.id, clip.clip, clip.start, clip.length,
                                     clip_fingerprint(snapshot, track, clip),
                                     volume_curve_of(track, clip.start)});
    }
    return out;
}

// Applies the curve bin by bin, with one gain for the whole of each bin, taken at its middle.
std::shared_ptr<const WaveformTile> scaled_tile(const WaveformTile& tile, const VolumeCurve& curve) {
    const WaveformLod lod = tile.level();
    const std::uint64_t width = bin_width(lod);
    const std::uint64_t half = lod.value >= 64 ? kU64Max / 2 : width / 2;
    const std::uint64_t first = tile.start() / width;
    static const std::vector<playback::PlaybackPoint> kNoPoints;
    const auto& points = curve.points ? *curve.points : kNoPoints;
    std::vector<WaveformBin> bins;
    bins.reserve(tile.bins().size());
    std::uint64_t i = 0;
    for (const WaveformBin& bin : tile.bins()) {
        // For bins 4 samples wide, a tile starting at 8 and an offset of 100, the first bin has
        // index 2, its middle is sample 10 and the curve is read at 110. The sums saturate, so
        // very coarse levels cannot wrap round to an early time.
        const std::uint64_t g = saturating_sum(first, i++);
        const std::uint64_t p = saturating_sum(saturating_product(g, width), half);
        const std::uint64_t t = saturating_sum(curve.offset, p);
        // Only the difference from the reference is applied: a curve at -12 dB against a reference
        // of -6 dB gives a gain of about 0.5.
        const float gain =
            std::pow(10.0f, (playback::curve_value_at(points, t) - curve.reference_db) / 20.0f);
        const float max = bin.max * gain;
        const float min = bin.min * gain;
        // Clipping is judged again on the scaled extremes, since the gain can push a bin past full
        // scale or bring it back under. The gain is positive, so min and max keep their order.
        bins.push_back(WaveformBin{min, max, bin.rms * gain, max >= 1.0f || min <= -1.0f});
    }
    auto scaled = WaveformTile::create(lod, tile.start(), std::move(bins));
    if (!scaled) invariant_broken("a scaled waveform tile keeps its bin count");
    return scaled;
}

}  // namespace velmora::waveform
