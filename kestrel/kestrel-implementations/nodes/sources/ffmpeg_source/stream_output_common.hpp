// What the audio and the video stream outputs of the media-file source build alike: the output pin
// from its property map and the opened decoder of a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_audio_stream_output.hpp"

namespace kestrel {

// A standard output pin initialised with the executor and the properties. InternalError
// "construct!(IBaseOutputPin) returned None" when the registry yields none; the pin's initialize
// error unchanged.
KestrelResult<std::shared_ptr<IBaseOutputPin>> make_stream_output_pin(
    const std::shared_ptr<IRequestListExecutor>& executor, PropertiesMap properties);

// A decoder of the stream's codec opened on a copy of the parameters; `kind` is "audio" or "video"
// and must match the decoder found. With `threads`, the decoder decodes whole frames on that many
// threads. Given the `stream` its packets come from, the decoder knows their time base and so can
// move a frame's time stamp past the samples it drops at the start (an MP3's encoder delay): the
// frame is stamped where its first kept sample lies. IOError "Failed to create decoder context for
// stream {} ({}): error {}" or "Failed to create decoder for stream {} ({}): error {}".
KestrelResult<CodecContext> open_stream_decoder(const AVCodecParameters& parameters,
                                                std::uint32_t stream_index, std::string_view kind,
                                                std::optional<int> threads, const AVStream* stream = nullptr);

// The stream's duration and start time as timestamps in its own time base (0 and nothing when
// FFmpeg does not know them).
Timestamp stream_duration(const AVStream& stream) noexcept;
std::optional<Timestamp> stream_start_time(const AVStream& stream) noexcept;
Timebase stream_timebase(const AVStream& stream) noexcept;

}  // namespace kestrel
