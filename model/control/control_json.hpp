// JSON form of the control-surface bindings a project stores, with their glue,
// encodings, targets and commands.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/control/project_binding.hpp"

namespace velmora::control {

// A binding's stored "target": {"param": …} or {"command": …}, else a bare
// parameter reference; anything else is refused with "data did not match any
// variant of untagged enum Stored".
std::expected<SurfaceTarget, json::Error> stored_target(const json::Value& v);

}  // namespace velmora::control

namespace velmora::json {

#define VELMORA_CONTROL_CODEC(T)                             \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

// "jump", "pickup", "scaled".
VELMORA_CONTROL_CODEC(velmora::control::Takeover)
// "toggle", "increment", {"absolute": takeover}, {"relative": {"sensitivity"}}.
VELMORA_CONTROL_CODEC(velmora::control::GlueMode)
// {"mode", "reverse"}.
VELMORA_CONTROL_CODEC(velmora::control::Glue)
// "absolute", "relative_twos_complement", "relative_binary_offset",
// "relative_sign_magnitude".
VELMORA_CONTROL_CODEC(velmora::control::encoding::Encoding)
// "play", "stop", "toggle_record", "return_to_start"; {"toggle_arm": track} and
// the like.
VELMORA_CONTROL_CODEC(velmora::control::SurfaceCommand)
// {"param": …} or {"command": …}; read as stored_target does.
VELMORA_CONTROL_CODEC(velmora::control::SurfaceTarget)
// {"element", "target", "glue", "encoding"}; "encoding" Absolute when missing.
VELMORA_CONTROL_CODEC(velmora::control::ProjectControlBinding)

#undef VELMORA_CONTROL_CODEC

}  // namespace velmora::json
