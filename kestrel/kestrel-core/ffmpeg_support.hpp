// The process-wide FFmpeg initialisation token. Holders keep a shared handle for as long as they
// use FFmpeg; the first `get` initialises FFmpeg once (device registration).
#pragma once

#include <memory>

namespace kestrel {

class FfmpegSupport {
public:
    static std::shared_ptr<FfmpegSupport> get();

private:
    FfmpegSupport() = default;
};

}  // namespace kestrel
