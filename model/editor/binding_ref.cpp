/*
 * Orders, hashes and names lane references. Each operation switches on the form and reads just the
 * fields belonging to it, so values left in another form's fields have no effect. Equality is
 * derived from the ordering, so a field fed to key() must also take part in the comparison;
 * otherwise references that compare equal could hash differently.
 */
#include "model/editor/binding_ref.hpp"

#include <fmt/format.h>

#include "base/siphash.hpp"

namespace velmora::editor {

std::strong_ordering operator<=>(const BindingRef& a, const BindingRef& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    switch (a.kind) {
        case BindingRef::Param: return a.param <=> b.param;
        case BindingRef::ClipLane:
            // The first field that differs decides, so a map keeps a track's clip lanes together,
            // and within them those of one clip.
            if (auto c = a.track <=> b.track; c != 0) return c;
            if (auto c = a.clip <=> b.clip; c != 0) return c;
            if (auto c = a.target <=> b.target; c != 0) return c;
            return a.voice <=> b.voice;
        case BindingRef::ClipParam:
            if (auto c = a.clip <=> b.clip; c != 0) return c;
            return a.param <=> b.param;
    }
    // Reached only by a kind outside the three named forms.
    return std::strong_ordering::equal;
}

namespace {

std::string param_debug(const automation::ParamRef& p) {
    using K = automation::ParamRef::Kind;
    switch (p.kind) {
        case K::TrackVolume: return fmt::format("TrackVolume({})", p.track);
        case K::TrackPan: return fmt::format("TrackPan({})", p.track);
        case K::DeviceParam: return fmt::format("DeviceParam({}, {}, {})", p.track, p.device, p.param);
        case K::DeviceBypass: return fmt::format("DeviceBypass({}, {})", p.track, p.device);
    }
    return {};
}

void feed(SipHasher13& h, std::uint64_t v) {
    std::uint8_t bytes[8];
    // Bytes go in lowest first by shifting, so the hash does not depend on the machine's byte
    // order.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    h.write(bytes, sizeof bytes);
}

void feed_byte(SipHasher13& h, std::uint8_t v) { h.write(&v, 1); }

void feed_param(SipHasher13& h, const automation::ParamRef& p) {
    using K = automation::ParamRef::Kind;
    // The kind goes in first and decides what follows: volume and pan add the track, bypass also
    // the device, and a device parameter both device and parameter. An unused device value
    // therefore cannot change the hash.
    feed(h, static_cast<std::uint64_t>(p.kind));
    feed(h, p.track);
    if (p.kind == K::DeviceParam || p.kind == K::DeviceBypass) feed(h, p.device);
    if (p.kind == K::DeviceParam) feed(h, p.param);
}

}  // namespace

std::uint64_t BindingRef::key() const {
    SipHasher13 h;
    // Feeding the form first gives a track parameter and a clip binding of the same parameter
    // different input.
    feed(h, static_cast<std::uint64_t>(kind));
    switch (kind) {
        case Kind::Param: feed_param(h, param); break;
        case Kind::ClipLane:
            feed(h, track);
            feed(h, clip);
            feed(h, static_cast<std::uint64_t>(target.kind));
            // Note and controller numbers count only for their own target kinds.
            if (target.kind == ControlTargetKind::Note) feed(h, target.note.value);
            if (target.kind == ControlTargetKind::Cc) feed_byte(h, target.cc);
            feed_byte(h, voice.value);
            break;
        case Kind::ClipParam:
            feed(h, clip);
            feed_param(h, param);
            break;
    }
    return h.finish();
}

std::string BindingRef::label(const automation::SessionView& session) const {
    switch (kind) {
        case Kind::Param: return param.label(session);
        case Kind::ClipLane: return target.label();
        case Kind::ClipParam: return "clip " + param.label(session);
    }
    return {};
}

std::string debug(const BindingRef& lane) {
    switch (lane.kind) {
        case BindingRef::Param: return "Param(" + param_debug(lane.param) + ")";
        case BindingRef::ClipLane:
            return fmt::format("ClipLane({}, {}, {}, {})", lane.track, lane.clip, lane.target.debug(),
                               lane.voice.value);
        case BindingRef::ClipParam:
            return fmt::format("ClipParam({}, {})", lane.clip, param_debug(lane.param));
    }
    return {};
}

}  // namespace velmora::editor
