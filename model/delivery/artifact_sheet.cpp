// The texts of the artifact sheet: each key's printed value, the tail and
// normalization labels, and the one-line summary of an artifact.
#include <fmt/format.h>

#include "base/text.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/delivery/files.hpp"

namespace velmora::delivery {

namespace {

// "{:.1} s" of a sample count at `rate`.
std::string seconds_text(Samples samples, std::uint32_t rate) {
    // Both numbers become double before the division, which keeps the fraction: 72000 samples at a
    // rate of 48000 print as "1.5 s".
    return fmt::format("{} s",
                       text::fixed(static_cast<double>(samples.value) / static_cast<double>(rate), 1));
}

std::string_view span_name(RangeSpan::Kind kind) {
    switch (kind) {
        case RangeSpan::Timeline: return "timeline";
        case RangeSpan::Content: return "content";
        case RangeSpan::Marked: return "marked";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return {};
}

std::string_view dither_name(const Encoding& encoding) {
    // Dither is shown for integer PCM alone. Other encodings print a dash, whatever their dither
    // field holds.
    if (encoding.kind != Encoding::PcmInt) return "\u2014";
    switch (encoding.dither) {
        case Dither::None: return "none";
        case Dither::Tpdf: return "TPDF";
        case Dither::TpdfShaped: return "TPDF shaped";
    }
    return {};
}

std::string_view collision_name(OnCollision policy) {
    switch (policy) {
        case OnCollision::Refuse: return "refuse";
        case OnCollision::Suffix: return "suffix";
        case OnCollision::Overwrite: return "overwrite";
    }
    return {};
}

}  // namespace

std::string Tail::labelled(std::uint32_t sample_rate) const {
    switch (kind) {
        case Kind::None: return "none";
        // The length is stored in samples, so this is the one kind that needs the sample rate.
        case Kind::Fixed: return seconds_text(length, sample_rate);
        // Just the floor is shown, rounded to whole decibels; the hold and the cap do not appear
        // in the label.
        case Kind::UntilQuiet: return fmt::format("until quiet ({} dBFS)", text::fixed(floor_dbfs, 0));
    }
    return {};
}

std::string Normalization::label() const {
    switch (kind) {
        case Kind::Off: return "off";
        case Kind::ToTarget: return "to target";
        // The peak keeps one decimal, unlike the floor of a tail.
        case Kind::ToPeak: return fmt::format("to {} dBFS peak", text::fixed(dbfs, 1));
    }
    return {};
}

std::string ExportArtifact::summary() const {
    // Container and encoding form one part, joined by a space; middle dots set that part off from
    // the source and the layout.
    return fmt::format("{} \u00b7 {} {} \u00b7 {}", source.label(), container_token(format.container),
                       format.encoding.label(), format.layout.identifier());
}

// The sample rate matters to Handles and Tail only, since those values are lengths in samples. The
// other keys ignore it.
std::string ExportArtifact::printed(SheetKey key, std::uint32_t sample_rate) const {
    switch (key) {
        case SheetKey::Enabled: return enabled ? "on" : "off";
        case SheetKey::Source: return source.label();
        case SheetKey::Span: return std::string(span_name(range.span.kind));
        case SheetKey::Handles:
            // Zero handles read as "none" and not as "0.0 s", matching the wording of an absent
            // tail.
            return range.handles.value == 0 ? "none" : seconds_text(range.handles, sample_rate);
        case SheetKey::Tail: return range.tail.labelled(sample_rate);
        case SheetKey::Container: return std::string(container_token(format.container));
        case SheetKey::Depth: return format.encoding.label();
        case SheetKey::Dither: return std::string(dither_name(format.encoding));
        case SheetKey::Layout: return format.layout.identifier();
        case SheetKey::OnCollision: return std::string(collision_name(naming.on_collision));
        case SheetKey::MasterChain: return master_chain == MasterChain::Print ? "print" : "bypass";
        // An artifact without its own target does not print an empty value; the text points to the
        // target of the whole delivery set.
        case SheetKey::Loudness: return loudness ? loudness->name : "set default";
        case SheetKey::Normalize: return normalize.label();
    }
    return {};
}

}  // namespace velmora::delivery
