// Export artifacts: one deliverable of a project's delivery (what is rendered,
// which stretch, in which format, named how, measured against which target).
// Plain values: an edit makes a whole new artifact that replaces the old one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/delivery/loudness_spec.hpp"
#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/track.hpp"

namespace velmora::delivery {

// Which tracks an `Each` source renders one file for.
struct TrackFilter {
    enum class Kind : std::uint8_t { All = 0, Role = 1, Only = 2 };
    using enum Kind;

    Kind kind = Kind::All;
    TrackRole role = TrackRole::Lane;  // Role only
    std::vector<TrackId> tracks;       // Only only
    // "track", "lane", "bus", "master", or "{n} named tracks".
    std::string label() const;

    friend bool operator==(const TrackFilter& a, const TrackFilter& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Role) return a.role == b.role;
        if (a.kind == Kind::Only) return a.tracks == b.tracks;
        return true;
    }
};

// What is rendered: the whole mix, one bus with what feeds it, a group of tracks,
// or one file per track passing a filter.
struct ArtifactSource {
    enum class Kind : std::uint8_t { Mix = 0, Bus = 1, Group = 2, Each = 3 };
    using enum Kind;

    Kind kind = Kind::Mix;
    TrackId bus = 0;               // Bus only
    std::vector<TrackId> members;  // Group only
    TrackFilter filter;            // Each only
    // "the mix", "a bus", "{n} tracks", or "one file per {filter}".
    std::string label() const;

    friend bool operator==(const ArtifactSource& a, const ArtifactSource& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Bus) return a.bus == b.bus;
        if (a.kind == Kind::Group) return a.members == b.members;
        if (a.kind == Kind::Each) return a.filter == b.filter;
        return true;
    }
};

// The whole timeline, everything on it, or a marked stretch.
struct RangeSpan {
    enum class Kind : std::uint8_t { Timeline = 0, Content = 1, Marked = 2 };
    using enum Kind;

    Kind kind = Kind::Timeline;
    Samples start{};  // Marked only
    Samples end{};    // Marked only

    friend bool operator==(const RangeSpan& a, const RangeSpan& b) {
        return a.kind == b.kind && (a.kind != Kind::Marked || (a.start == b.start && a.end == b.end));
    }
};

// What follows the span's end: nothing, a fixed length, or render until quiet.
struct Tail {
    enum class Kind : std::uint8_t { None = 0, Fixed = 1, UntilQuiet = 2 };
    using enum Kind;

    Kind kind = Kind::None;
    Samples length{};         // Fixed only
    float floor_dbfs = 0.0f;  // UntilQuiet: the level below which the output counts as quiet
    Samples hold{};           // UntilQuiet: how long it must stay quiet
    Samples cap{};            // UntilQuiet: the longest tail

    friend bool operator==(const Tail& a, const Tail& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Fixed) return a.length == b.length;
        if (a.kind == Kind::UntilQuiet)
            return a.floor_dbfs == b.floor_dbfs && a.hold == b.hold && a.cap == b.cap;
        return true;
    }

    // "none", "{:.1} s" (the length in seconds at `sample_rate`), or "until quiet
    // ({:.0} dBFS)" with the floor.
    std::string labelled(std::uint32_t sample_rate) const;
};

struct ExportRange {
    RangeSpan span;
    Samples handles{};  // extra material before the start and after the end
    Tail tail;

    friend bool operator==(const ExportRange&, const ExportRange&) = default;
};

enum class Container : std::uint8_t { Wav = 0, Aiff = 1, Caf = 2, Flac = 3 };
enum class BitDepth : std::uint8_t { Sixteen = 0, TwentyFour = 1 };
enum class Dither : std::uint8_t { None = 0, Tpdf = 1, TpdfShaped = 2 };

// The sample coding of delivered files (not a controller's value coding).
struct Encoding {
    enum class Kind : std::uint8_t { PcmInt = 0, PcmFloat32 = 1, Flac = 2 };
    using enum Kind;

    Kind kind = Kind::PcmInt;
    BitDepth depth = BitDepth::TwentyFour;  // PcmInt, Flac
    Dither dither = Dither::Tpdf;           // PcmInt only
    // "16" or "24" by depth, "32f" for float.
    std::string label() const;

    friend bool operator==(const Encoding& a, const Encoding& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::PcmInt) return a.depth == b.depth && a.dither == b.dither;
        if (a.kind == Kind::Flac) return a.depth == b.depth;
        return true;
    }
};

// The project's own sample rate, or a conversion to another.
struct RateChoice {
    enum class Kind : std::uint8_t { Session = 0, Convert = 1 };
    using enum Kind;

    Kind kind = Kind::Session;
    std::uint32_t hz = 0;  // Convert only

    friend bool operator==(const RateChoice& a, const RateChoice& b) {
        return a.kind == b.kind && (a.kind != Kind::Convert || a.hz == b.hz);
    }
};

struct ExportFormat {
    Container container = Container::Wav;
    Encoding encoding;
    RateChoice rate;
    routing::ChannelLayout layout = routing::ChannelLayout::stereo();

    // The number of roles of the layout.
    std::size_t channels() const { return layout.roles().size(); }
    // "wav · 24 · stereo": container, encoding, layout identifier (no rate).
    std::string label() const;

    friend bool operator==(const ExportFormat&, const ExportFormat&) = default;
};

enum class OnCollision : std::uint8_t { Refuse = 0, Suffix = 1, Overwrite = 2 };

struct NamingContext;

struct NameTemplate {
    std::string pattern = "{project}_{artifact}_{rate}_{depth}";
    OnCollision on_collision = OnCollision::Suffix;

    // The file name of one render: stem, ".", extension (model/delivery/naming.hpp).
    std::string resolve(const NamingContext& context) const;

    friend bool operator==(const NameTemplate&, const NameTemplate&) = default;
};

// Gain applied to the rendered audio: none, to the loudness target, or to a peak.
struct Normalization {
    enum class Kind : std::uint8_t { Off = 0, ToTarget = 1, ToPeak = 2 };
    using enum Kind;

    Kind kind = Kind::Off;
    float dbfs = 0.0f;  // ToPeak only

    // "off", "to target", or "to {:.1} dBFS peak".
    std::string label() const;

    friend bool operator==(const Normalization& a, const Normalization& b) {
        return a.kind == b.kind && (a.kind != Kind::ToPeak || a.dbfs == b.dbfs);
    }
};

enum class MasterChain : std::uint8_t { Print = 0, Bypass = 1 };

// The keys of the artifact sheet, each naming one setting that can be stepped.
enum class SheetKey : std::uint8_t {
    Enabled,
    Source,
    Span,
    Handles,
    Tail,
    Container,
    Depth,
    Dither,
    Layout,
    OnCollision,
    MasterChain,
    Loudness,
    Normalize
};

struct ExportArtifact {
    ArtifactId id = 0;
    std::string name;
    bool enabled = true;
    ArtifactSource source;
    ExportRange range;
    ExportFormat format;
    NameTemplate naming;
    std::optional<LoudnessSpec> loudness;  // none: the delivery's own target applies
    Normalization normalize;
    MasterChain master_chain = MasterChain::Print;

    // The defaults: enabled, the whole timeline without handles or tail, 24-bit wav
    // with triangular dither at the session rate in stereo, the default naming, no
    // loudness target, no normalization; the master chain printed for a Mix source
    // and bypassed for every other.
    static ExportArtifact create(ArtifactId id, std::string name, ArtifactSource source);

    // "{source} · {container} {encoding} · {layout}": "the mix · wav 24 · stereo".
    std::string summary() const;
    // The text of the key's row on the artifact sheet; lengths in seconds at
    // `sample_rate`.
    std::string printed(SheetKey key, std::uint32_t sample_rate) const;
    // A copy with the key's setting advanced to its next value; lengths in
    // seconds become samples at `sample_rate`.
    ExportArtifact stepped(SheetKey key, std::uint32_t sample_rate) const;
    // One text per difference between this artifact (before an edit) and
    // `after`, in a fixed order: name, enabled, source, span, handles, tail,
    // format, naming, loudness, normalization, master chain.
    std::vector<std::string> changes(const ExportArtifact& after) const;
    // Nothing when nothing differs, the one change's text, or "Changed {name}".
    std::optional<std::string> change_description(const ExportArtifact& after) const;

    // Compared in export_artifact.cpp, made once instead of in every file that compares artifacts.
    friend bool operator==(const ExportArtifact&, const ExportArtifact&);
};

// The duplicate of an artifact: every field kept but the name, "{name} copy",
// and the id.
ExportArtifact copy_of(const ExportArtifact& artifact, ArtifactId id);

}  // namespace velmora::delivery
