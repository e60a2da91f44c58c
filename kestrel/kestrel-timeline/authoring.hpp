// The authored timeline's plain records (tracks, clips, filters, clip sources and channel
// statements) and the pure checks graph realization runs on them before it builds a graph.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"
#include "kestrel/kestrel-timeline/element_ids.hpp"

namespace kestrel {

// What placement does with clips that overlap on one track.
enum class OverlapPolicy : std::uint8_t { Error = 0, Overwrite = 1 };

struct ClipSource {
    struct Uri {
        std::string text;  // a bare path or a "file:" URI
        friend bool operator==(const Uri&, const Uri&) = default;
    };
    struct Placeholder {
        friend bool operator==(const Placeholder&, const Placeholder&) = default;
    };
    struct Midi {
        std::vector<MidiNote> notes;
        friend bool operator==(const Midi&, const Midi&) = default;
    };
    struct LiveNotes {
        friend bool operator==(const LiveNotes&, const LiveNotes&) = default;
    };
    std::variant<Uri, Placeholder, Midi, LiveNotes> value;

    static ClipSource uri(std::string text);
    static ClipSource placeholder();
    static ClipSource midi(std::vector<MidiNote> notes);
    static ClipSource live_notes();

    const std::string* as_uri() const noexcept {
        auto* u = std::get_if<Uri>(&value);
        return u ? &u->text : nullptr;
    }
    bool is_placeholder() const noexcept { return std::holds_alternative<Placeholder>(value); }
    bool is_midi() const noexcept { return std::holds_alternative<Midi>(value); }
    bool is_live_notes() const noexcept { return std::holds_alternative<LiveNotes>(value); }

    // Every source but a Uri passes; a Uri must be a bare path or a "file:" URI.
    KestrelResult<void> validate_file_shaped() const;

    friend bool operator==(const ClipSource&, const ClipSource&) = default;
};

struct MaskEntry {
    bool selected = false;
    ChannelPosition position = ChannelPosition::L;
    friend bool operator==(const MaskEntry&, const MaskEntry&) = default;
};

// How a clip's audio channels are selected: a split list, or one mask entry per input channel.
struct AudioChannelStatement {
    std::variant<ChannelSplitList, std::vector<MaskEntry>> value;

    static AudioChannelStatement split_list(ChannelSplitList list);
    static AudioChannelStatement mask(std::vector<MaskEntry> entries);

    KestrelResult<ChannelSplitList> to_split_list() const;
    std::vector<MaskEntry> to_mask() const;

    friend bool operator==(const AudioChannelStatement&, const AudioChannelStatement&) = default;
};

// An authored clip as given to the track that creates it.
struct ClipSpec {
    std::optional<Timestamp> offset;  // absent: directly after the previous clip of the track
    std::int64_t start = 0;           // source in-point, in ticks of `timebase`
    std::int64_t duration = 0;        // in ticks of `timebase`
    Timebase timebase{1, 48000};
    std::uint64_t video_stream = 0;
    std::uint64_t audio_stream = 0;
    bool play_video = false;
    bool play_audio = false;
    std::optional<AudioChannelStatement> channels;
    ClipSource source;

    friend bool operator==(const ClipSpec&, const ClipSpec&) = default;
};

namespace authoring {

struct Filter {
    element_ids::FilterId id;
    std::string root_token;  // the registered control root of the node the filter becomes
    std::vector<ControlWrite> controls;

    friend bool operator==(const Filter&, const Filter&) = default;
};

}  // namespace authoring

// An authored clip as a track holds it.
struct ClipDescriptor {
    element_ids::ClipId id;
    std::optional<Timestamp> offset;
    std::int64_t start = 0;
    std::int64_t duration = 0;
    Timebase timebase{1, 48000};
    std::uint64_t video_stream = 0;
    std::uint64_t audio_stream = 0;
    bool play_video = false;
    bool play_audio = false;
    std::optional<AudioChannelStatement> channels;
    ClipSource source;
    std::vector<authoring::Filter> filters;
    std::vector<ClipControlWrite> controls;

    static ClipDescriptor from_spec(element_ids::ClipId id, ClipSpec spec);

    // The text messages name the clip by: the Uri text, "synthetic:placeholder", "midi:{} notes",
    // "live notes".
    std::string source_label() const;

    friend bool operator==(const ClipDescriptor&, const ClipDescriptor&) = default;
};

namespace authoring {

struct Track {
    element_ids::TrackId id;
    std::int32_t index = 0;  // z-order; 0 is the primary track
    bool enabled = true;
    std::vector<ClipDescriptor> clips;
    std::vector<TrackControlWrite> controls;

    friend bool operator==(const Track&, const Track&) = default;
};

// The absolute path a Uri source names: a "file:" prefix (any case) and an empty authority are
// dropped, then the rest is made absolute against the current directory without touching the
// file system. Percent escapes are kept as written.
KestrelResult<std::filesystem::path> resolve_source_path(std::string_view uri);

// Whether the primary track (the first with index 0) plays video from a file or placeholder.
bool timeline_has_video(const std::vector<Track>& tracks);
// Whether any clip plays audio.
bool timeline_has_audio(const std::vector<Track>& tracks);

// The timeline's tick timebase and the media it comes from: the video frame timebase when video
// is activated, else one tick per audio sample.
KestrelResult<std::pair<Timebase, MediaType>> resolve_timeline_timebase(
    bool activates_video, bool activates_audio, const std::optional<TimelineFormat>& format);

KestrelResult<void> validate_authoring_inputs(const std::vector<Track>& tracks);
KestrelResult<void> validate_clip_controls(const std::vector<Track>& tracks);
KestrelResult<void> validate_track_audio_controls(const std::vector<Track>& tracks);

}  // namespace authoring
}  // namespace kestrel
