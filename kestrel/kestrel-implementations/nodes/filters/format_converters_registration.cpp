#include "kestrel/kestrel-implementations/nodes/filters/format_converters_registration.hpp"

#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/audio_format_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/ffmpeg_video_scaler.hpp"

namespace kestrel {

void register_format_converters() {
    register_implementation_audioformatconverter();
    register_implementation_ffmpegvideoscaler();
}

}  // namespace kestrel
