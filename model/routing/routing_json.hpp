// Stored (JSON) forms of the multichannel model, the track's sends, output
// and input, for the session document. Include only where documents are read
// or written.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "base/json/json.hpp"
#include "model/routing/audio_clip.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_graph.hpp"
#include "model/routing/session_audio.hpp"
#include "model/routing/track_routing.hpp"

namespace velmora::routing {

// The key a role is stored under in a role-keyed map: the serialized name of
// a role without data ("left"); a numbered role by its label ("ACN 3", "D2"),
// which reads back as that role.
std::string role_key(const ChannelRole& role);
// Reads a key of a role-keyed map. "ambisonic_acn" and "discrete" fail as a
// unit variant where a newtype variant was expected; any other unknown key
// fails with the unknown-variant error listing the 17 serialized names.
std::expected<ChannelRole, json::Error> read_role_key(std::string_view key);

}  // namespace velmora::routing

namespace velmora::json {

#define VELMORA_ROUTING_CODEC(T)                             \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

VELMORA_ROUTING_CODEC(velmora::routing::ChannelLayout)
VELMORA_ROUTING_CODEC(velmora::routing::MonoFileReference)
VELMORA_ROUTING_CODEC(velmora::routing::AudioSourceRef)
VELMORA_ROUTING_CODEC(velmora::routing::AudioClip)
VELMORA_ROUTING_CODEC(velmora::routing::SendTap)
VELMORA_ROUTING_CODEC(velmora::routing::TrackSend)
VELMORA_ROUTING_CODEC(velmora::routing::TrackOutput)
VELMORA_ROUTING_CODEC(velmora::routing::InputDeviceRef)
VELMORA_ROUTING_CODEC(velmora::routing::InputChannels)
VELMORA_ROUTING_CODEC(velmora::routing::InputEndpoint)
VELMORA_ROUTING_CODEC(velmora::routing::BusFormat)
VELMORA_ROUTING_CODEC(velmora::routing::Bus)
VELMORA_ROUTING_CODEC(velmora::routing::Endpoint)
VELMORA_ROUTING_CODEC(velmora::routing::MatrixCell)
VELMORA_ROUTING_CODEC(velmora::routing::ChannelMatrix)
VELMORA_ROUTING_CODEC(velmora::routing::DownmixCoefficients)
VELMORA_ROUTING_CODEC(velmora::routing::ChannelAdaptation)
VELMORA_ROUTING_CODEC(velmora::routing::Connection)
VELMORA_ROUTING_CODEC(velmora::routing::RoutingGraph)
VELMORA_ROUTING_CODEC(velmora::routing::ProjectOutput)
VELMORA_ROUTING_CODEC(velmora::routing::TrackFormat)
VELMORA_ROUTING_CODEC(velmora::routing::MixStrip)
VELMORA_ROUTING_CODEC(velmora::routing::SpatialPosition)
VELMORA_ROUTING_CODEC(velmora::routing::Panner)
VELMORA_ROUTING_CODEC(velmora::routing::AudioTrack)
VELMORA_ROUTING_CODEC(velmora::routing::SessionAudio)

#undef VELMORA_ROUTING_CODEC

// The key of a map keyed by a 64-bit identifier written as a decimal string.
std::expected<std::uint64_t, Error> read_id_key(const Member& m);

// A map keyed by channel role: an object keyed by role_key, in role order; a
// key given twice keeps its later entry.
template <class T>
struct Codec<std::map<velmora::routing::ChannelRole, T>> {
    using M = std::map<velmora::routing::ChannelRole, T>;
    static std::expected<M, Error> read(const Value& v) {
        if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
        auto members = v.members();
        M out;
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto role = velmora::routing::read_role_key(members[i].key);
            if (!role) return std::unexpected(std::move(role.error()).at(members[i].key_end));
            auto r = Codec<T>::read(members[i].value);
            if (!r) return std::unexpected(fix_position(std::move(r.error()), v, i));
            out.insert_or_assign(*role, std::move(*r));
        }
        if (v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        return out;
    }
    static void write(Writer& w, const M& m) {
        w.begin_object();
        for (const auto& [role, x] : m) {
            w.key(velmora::routing::role_key(role));
            Codec<T>::write(w, x);
        }
        w.end_object();
    }
};

}  // namespace velmora::json
