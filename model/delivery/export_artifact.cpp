#include "model/delivery/export_artifact.hpp"

#include <fmt/format.h>

namespace velmora::delivery {

namespace {

std::string_view container_name(Container c) {
    switch (c) {
        case Container::Wav: return "wav";
        case Container::Aiff: return "aiff";
        case Container::Caf: return "caf";
        case Container::Flac: return "flac";
    }
    return {};
}

std::string_view span_phrase(const RangeSpan& span) {
    switch (span.kind) {
        case RangeSpan::Timeline: return "the whole timeline";
        case RangeSpan::Content: return "everything on the timeline";
        case RangeSpan::Marked: return "a marked range";
    }
    return {};
}

}  // namespace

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
    return fmt::format("{} · {} · {}", container_name(container), encoding.label(), layout.identifier());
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

ExportArtifact copy_of(const ExportArtifact& artifact, ArtifactId id) {
    ExportArtifact copy = artifact;
    copy.id = id;
    copy.name = fmt::format("{} copy", artifact.name);
    return copy;
}

}  // namespace velmora::delivery
