// Whether audio of a channel layout can land on an existing audio track, and with which
// channel adaptation.
#pragma once

#include <cstdint>
#include <expected>

#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_graph.hpp"
#include "model/routing/session_audio.hpp"

namespace velmora::import {

// Why audio cannot land on a track as it is.
enum class ReconcileRefusal : std::uint8_t {
    NoChannelOrder,   // a discrete or custom layout names no channel order
    TooManyChannels,  // more channels than the track's layout
};

// A layout the track's format accepts lands as it is (`Identity`); one with fewer channels
// than the track's layout is routed as it is, never upmixed (`ManualNoAutomaticUpmix`).
// Never a downmix or a manual routing.
std::expected<routing::ChannelAdaptation, ReconcileRefusal> reconcile(const routing::ChannelLayout& layout,
                                                                      const routing::AudioTrack& track);

}  // namespace velmora::import
