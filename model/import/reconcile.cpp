/*
 * Decides by ordered tests whether a layout is refused, taken as it is or routed by hand; the
 * first test that applies wins.
 */
#include "model/import/reconcile.hpp"

namespace velmora::import {

std::expected<routing::ChannelAdaptation, ReconcileRefusal> reconcile(const routing::ChannelLayout& layout,
                                                                      const routing::AudioTrack& track) {
    using Kind = routing::ChannelLayout::Kind;
    if (layout.kind() == Kind::Discrete || layout.kind() == Kind::Custom)
        return std::unexpected(ReconcileRefusal::NoChannelOrder);
    if (track.format.accepts(layout)) return routing::ChannelAdaptation::identity();
    // Reached only when the format did not accept the layout, for example one role against a
    // two-role track.
    if (layout.roles().size() < track.layout.roles().size())
        return routing::ChannelAdaptation::manual_no_automatic_upmix();
    return std::unexpected(ReconcileRefusal::TooManyChannels);
}

}  // namespace velmora::import
