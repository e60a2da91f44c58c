/*
 * Runs one registration function per converter in a fixed order. The frame-rate and host-to-FFmpeg
 * ones guard their bodies with a once flag, so for those two a repeated call does nothing more. No
 * result comes back to the caller.
 */
#include "kestrel/kestrel-implementations/nodes/filters/format_converters_registration.hpp"

#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/audio_format_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/ffmpeg_video_scaler.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/host_to_ffmpeg_domain_converter/host_to_ffmpeg_domain_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/video_frame_rate_converter/video_frame_rate_converter.hpp"

namespace kestrel {

void register_format_converters() {
    register_implementation_audioformatconverter();
    register_implementation_ffmpegvideoscaler();
    register_implementation_videoframerateconverter();
    register_implementation_hosttoffmpegdomainconverter();
}

}  // namespace kestrel
