#include "kestrel/kestrel-core/ffmpeg_support.hpp"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace kestrel {

std::shared_ptr<FfmpegSupport> FfmpegSupport::get() {
    // A function-local static initialises exactly once, even under concurrent first calls.
    static const std::shared_ptr<FfmpegSupport> token = [] {
        avdevice_register_all();
        return std::shared_ptr<FfmpegSupport>(new FfmpegSupport());
    }();
    return token;
}

}  // namespace kestrel
