#include "model/delivery/export_artifact.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/delivery/files.hpp"

namespace velmora::delivery {

namespace {

std::string_view span_phrase(const RangeSpan& span) {
    switch (span.kind) {
        case RangeSpan::Timeline: return "the whole timeline";
        case RangeSpan::Content: return "everything on the timeline";
        case RangeSpan::Marked: return "a marked range";
    }
    return {};
}

}  // namespace

ExportArtifact ExportArtifact::create(ArtifactId id, std::string name, ArtifactSource source) {
    ExportArtifact a;
    a.id = id;
    a.name = std::move(name);
    a.master_chain = source.kind == ArtifactSource::Mix ? MasterChain::Print : MasterChain::Bypass;
    a.source = std::move(source);
    return a;
}

std::string TrackFilter::label() const {
    switch (kind) {
        case Kind::All: return "track";
        case Kind::Role:
            switch (role) {
                case TrackRole::Lane: return "lane";
                case TrackRole::Bus: return "bus";
                case TrackRole::Master: return "master";
            }
            return {};
        case Kind::Only: return fmt::format("{} named tracks", tracks.size());
    }
    return {};
}

std::string ArtifactSource::label() const {
    switch (kind) {
        case Kind::Mix: return "the mix";
        case Kind::Bus: return "a bus";
        case Kind::Group: return fmt::format("{} tracks", members.size());
        case Kind::Each: return fmt::format("one file per {}", filter.label());
    }
    return {};
}

std::string Encoding::label() const {
    if (kind == Kind::PcmFloat32) return "32f";
    return depth == BitDepth::Sixteen ? "16" : "24";
}

std::string ExportFormat::label() const {
    return fmt::format("{} · {} · {}", container_token(container), encoding.label(), layout.identifier());
}

std::vector<std::string> ExportArtifact::changes(const ExportArtifact& after) const {
    std::vector<std::string> out;
    const std::string& n = after.name;
    if (name != after.name) out.push_back(fmt::format("Renamed {} to {}", name, after.name));
    if (enabled != after.enabled) out.push_back(fmt::format("Turned {} {}", n, after.enabled ? "on" : "off"));
    if (!(source == after.source)) out.push_back(fmt::format("Set {} to {}", n, after.source.label()));
    if (!(range.span == after.range.span))
        out.push_back(fmt::format("Set {} to {}", n, span_phrase(after.range.span)));
    if (range.handles != after.range.handles) out.push_back(fmt::format("Set {}'s handles", n));
    if (!(range.tail == after.range.tail)) out.push_back(fmt::format("Set {}'s tail", n));
    if (!(format == after.format)) out.push_back(fmt::format("Set {} to {}", n, after.format.label()));
    if (!(naming == after.naming)) out.push_back(fmt::format("Renamed {}'s files", n));
    if (loudness != after.loudness) {
        if (!after.loudness)
            out.push_back(fmt::format("Cleared {}'s loudness spec", n));
        else
            out.push_back(fmt::format("Measured {} against {}", n, after.loudness->name));
    }
    if (!(normalize == after.normalize)) out.push_back(fmt::format("Set {}'s normalization", n));
    if (master_chain != after.master_chain)
        out.push_back(fmt::format(
            "Set {} to {}", n,
            after.master_chain == MasterChain::Print ? "print the master chain" : "bypass the master chain"));
    return out;
}

std::optional<std::string> ExportArtifact::change_description(const ExportArtifact& after) const {
    std::vector<std::string> list = changes(after);
    if (list.empty()) return std::nullopt;
    if (list.size() == 1) return std::move(list.front());
    return fmt::format("Changed {}", after.name);
}

namespace {

Samples seconds(double s, std::uint32_t rate) {
    return Samples{num::round_to_u64(s * static_cast<double>(rate))};
}

Tail until_quiet(std::uint32_t rate) {
    Tail t;
    t.kind = Tail::UntilQuiet;
    t.floor_dbfs = -60.0f;
    t.hold = seconds(0.5, rate);
    t.cap = seconds(30.0, rate);
    return t;
}

Tail fixed(double s, std::uint32_t rate) {
    Tail t;
    t.kind = Tail::Fixed;
    t.length = seconds(s, rate);
    return t;
}

}  // namespace

ExportArtifact ExportArtifact::stepped(SheetKey key, std::uint32_t rate) const {
    ExportArtifact a = *this;
    switch (key) {
        case SheetKey::Enabled: a.enabled = !a.enabled; break;
        case SheetKey::Source:
            if (a.source.kind == ArtifactSource::Mix) {
                a.source = ArtifactSource{ArtifactSource::Each, 0, {}, TrackFilter{}};
                a.master_chain = MasterChain::Bypass;
            } else {
                a.source = ArtifactSource{};
                a.master_chain = MasterChain::Print;
            }
            break;
        case SheetKey::Span:
            a.range.span = a.range.span.kind == RangeSpan::Timeline ? RangeSpan{RangeSpan::Content, {}, {}}
                                                                    : RangeSpan{};
            break;
        case SheetKey::Handles: {
            const std::uint64_t h = a.range.handles.value;
            const Samples one = seconds(1.0, rate), two = seconds(2.0, rate), five = seconds(5.0, rate);
            if (h == 0) {
                a.range.handles = one;
            } else if (h == one.value) {
                a.range.handles = two;
            } else if (h == two.value) {
                a.range.handles = five;
            } else if (h == five.value) {
                a.range.handles = Samples{0};
            } else {
                a.range.handles = one;
            }
            break;
        }
        case SheetKey::Tail:
            switch (a.range.tail.kind) {
                case Tail::None: a.range.tail = fixed(1.0, rate); break;
                case Tail::Fixed: {
                    const std::uint64_t len = a.range.tail.length.value;
                    if (len == seconds(1.0, rate).value) {
                        a.range.tail = fixed(3.0, rate);
                    } else if (len == seconds(3.0, rate).value) {
                        a.range.tail = fixed(10.0, rate);
                    } else {
                        a.range.tail = until_quiet(rate);
                    }
                    break;
                }
                case Tail::UntilQuiet: a.range.tail = Tail{}; break;
            }
            break;
        case SheetKey::Container:
            switch (a.format.container) {
                case Container::Wav: a.format.container = Container::Aiff; break;
                case Container::Aiff: a.format.container = Container::Caf; break;
                case Container::Caf: a.format.container = Container::Flac; break;
                case Container::Flac: a.format.container = Container::Wav; break;
            }
            break;
        case SheetKey::Depth: {
            Encoding& e = a.format.encoding;
            const Encoding sixteen{Encoding::PcmInt, BitDepth::Sixteen, Dither::Tpdf};
            if (e.kind == Encoding::PcmInt && e.depth == BitDepth::Sixteen) {
                e.depth = BitDepth::TwentyFour;
            } else if (e.kind == Encoding::PcmInt) {
                e = Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::Tpdf};
            } else {
                e = sixteen;
            }
            break;
        }
        case SheetKey::Dither: {
            Encoding& e = a.format.encoding;
            if (e.kind != Encoding::PcmInt) break;
            switch (e.dither) {
                case Dither::None: e.dither = Dither::Tpdf; break;
                case Dither::Tpdf: e.dither = Dither::TpdfShaped; break;
                case Dither::TpdfShaped: e.dither = Dither::None; break;
            }
            break;
        }
        case SheetKey::Layout: {
            using L = routing::ChannelLayout;
            switch (a.format.layout.kind()) {
                case L::Stereo: a.format.layout = L::mono(); break;
                case L::Mono: a.format.layout = L::lt_rt(); break;
                case L::LtRt: a.format.layout = L::surround51(); break;
                case L::Surround51: a.format.layout = L::stereo(); break;
                default: a.format.layout = L::mono(); break;
            }
            break;
        }
        case SheetKey::OnCollision:
            switch (a.naming.on_collision) {
                case OnCollision::Suffix: a.naming.on_collision = OnCollision::Refuse; break;
                case OnCollision::Refuse: a.naming.on_collision = OnCollision::Overwrite; break;
                case OnCollision::Overwrite: a.naming.on_collision = OnCollision::Suffix; break;
            }
            break;
        case SheetKey::MasterChain:
            a.master_chain = a.master_chain == MasterChain::Print ? MasterChain::Bypass : MasterChain::Print;
            break;
        case SheetKey::Loudness: {
            const auto presets = LoudnessSpec::presets();
            if (!a.loudness) {
                a.loudness = presets.empty() ? std::nullopt : std::optional<LoudnessSpec>(presets.front());
                break;
            }
            std::optional<LoudnessSpec> next;
            for (std::size_t i = 0; i < presets.size(); ++i)
                if (presets[i].name == a.loudness->name) {
                    if (i + 1 < presets.size()) next = presets[i + 1];
                    break;
                }
            a.loudness = next;
            break;
        }
        case SheetKey::Normalize:
            switch (a.normalize.kind) {
                case Normalization::Off: a.normalize.kind = Normalization::ToTarget; break;
                case Normalization::ToTarget: a.normalize.kind = Normalization::ToPeak; break;
                case Normalization::ToPeak: a.normalize.kind = Normalization::Off; break;
            }
            a.normalize.dbfs = -1.0f;
            break;
    }
    return a;
}

ExportArtifact copy_of(const ExportArtifact& artifact, ArtifactId id) {
    ExportArtifact copy = artifact;
    copy.id = id;
    copy.name = fmt::format("{} copy", artifact.name);
    return copy;
}

bool operator==(const ExportArtifact&, const ExportArtifact&) = default;

}  // namespace velmora::delivery
