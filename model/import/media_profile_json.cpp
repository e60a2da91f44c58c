#include "model/import/media_profile_json.hpp"

#include "base/json/json.hpp"
#include "model/routing/routing_json.hpp"

namespace velmora::json {

namespace {

constexpr auto audio_fields = [](auto& f, auto& x) {
    f.field("index", x.index)
        .field("codec", x.codec)
        .field("layout", x.layout)
        .field("sample_rate", x.sample_rate)
        .nullable("bit_depth", x.bit_depth)
        .field("frames", x.frames);
};

constexpr auto video_fields = [](auto& f, auto& x) {
    f.field("index", x.index)
        .field("codec", x.codec)
        .field("width", x.width)
        .field("height", x.height)
        .field("frame_rate_num", x.frame_rate_num)
        .field("frame_rate_den", x.frame_rate_den)
        .field("frames", x.frames);
};

constexpr auto profile_fields = [](auto& f, auto& x) {
    f.field("name", x.name)
        .field("locator", x.locator)
        .field("container", x.container)
        .field("audio", x.audio)
        .field("video", x.video)
        .nullable("start_timecode", x.start_timecode);
};

}  // namespace

VELMORA_JSON_RECORD_CODEC(velmora::import::AudioStream, "AudioStream", audio_fields)
VELMORA_JSON_RECORD_CODEC(velmora::import::VideoStream, "VideoStream", video_fields)

std::expected<velmora::import::AudioStreams, Error> Codec<velmora::import::AudioStreams>::read(
    const Value& v) {
    return Codec<std::vector<velmora::import::AudioStream>>::read(v);
}
void Codec<velmora::import::AudioStreams>::write(Writer& w, const velmora::import::AudioStreams& s) {
    Codec<std::vector<velmora::import::AudioStream>>::write(w, s);
}

std::expected<velmora::import::VideoStreams, Error> Codec<velmora::import::VideoStreams>::read(
    const Value& v) {
    return Codec<std::vector<velmora::import::VideoStream>>::read(v);
}
void Codec<velmora::import::VideoStreams>::write(Writer& w, const velmora::import::VideoStreams& s) {
    Codec<std::vector<velmora::import::VideoStream>>::write(w, s);
}

VELMORA_JSON_RECORD_CODEC(velmora::import::MediaProfile, "MediaProfile", profile_fields)

}  // namespace velmora::json
