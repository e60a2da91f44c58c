// The host audio buffer's registration, made once before anything runs (after
// register_object_system()): its real constructor and its casts.
#pragma once

namespace kestrel {

void register_support_audio();

}  // namespace kestrel
