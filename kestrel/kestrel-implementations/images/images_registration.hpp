// The image classes' registrations, made once before anything runs (after
// register_object_system()): the real constructors of FfmpegImage and HostHeapImage over the
// object system's stand-ins, with their casts.
#pragma once

namespace kestrel {

void register_images();

}  // namespace kestrel
