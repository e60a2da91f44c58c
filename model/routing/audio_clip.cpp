/*
 * Builds, checks and compares the two kinds of audio source. The factories fill just the fields
 * their kind uses and do no checking, so a channel group is only known to fit its layout after
 * validate has passed.
 */
#include "model/routing/audio_clip.hpp"

#include <utility>

namespace velmora::routing {

AudioSourceRef AudioSourceRef::interleaved(AssetId asset, ChannelLayout layout) {
    AudioSourceRef s;
    s.kind = Interleaved;
    s.asset = asset;
    s.layout = std::move(layout);
    return s;
}

AudioSourceRef AudioSourceRef::channel_group(ChannelLayout layout, RoleMap<MonoFileReference> channels) {
    AudioSourceRef s;
    s.kind = ChannelGroup;
    s.layout = std::move(layout);
    s.channels = std::move(channels);
    return s;
}

std::expected<void, RoutingError> AudioSourceRef::validate() const {
    if (kind == Interleaved) return {};
    const auto roles = layout.roles();
    // Equal counts together with every layout role being present leave no room for an extra role
    // in the map.
    bool matches = channels.size() == layout.channel_count();
    for (const auto& role : roles) {
        if (!matches) break;
        matches = channels.contains(role);
    }
    if (!matches) return std::unexpected(RoutingError::ChannelGroupDoesNotMatchLayout);
    return {};
}

// Skips fields the kind does not use, so a leftover asset in a channel group does not affect
// equality.
bool operator==(const AudioSourceRef& a, const AudioSourceRef& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == AudioSourceRef::Interleaved) return a.asset == b.asset && a.layout == b.layout;
    return a.layout == b.layout && a.channels == b.channels;
}

}  // namespace velmora::routing
