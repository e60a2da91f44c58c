/*
 * Maps media profiles and their streams to JSON and back. Each record has one field list, which is
 * handed to the macro that defines its codec, and a profile's two stream arrays go through the
 * list codecs, which in turn rely on the codec of a plain vector.
 */
#include "model/import/media_profile_json.hpp"

#include "base/json/json.hpp"
#include "model/routing/routing_json.hpp"

namespace velmora::json {

namespace {

// The key names are part of the stored form, so renaming one here changes what saved documents
// must contain.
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

// The audio and video members are StreamLists, so these two fields use the list codecs defined
// below.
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

template <class Stream>
std::expected<velmora::import::StreamList<Stream>, Error> Codec<velmora::import::StreamList<Stream>>::read(
    const Value& v) {
    // The vector's result converts to the list's: a value moves into the StreamList, and an error
    // passes on unchanged.
    return Codec<std::vector<Stream>>::read(v);
}
template <class Stream>
void Codec<velmora::import::StreamList<Stream>>::write(Writer& w,
                                                       const velmora::import::StreamList<Stream>& s) {
    // A StreamList is passed as its vector base, so it is written exactly like a plain array.
    Codec<std::vector<Stream>>::write(w, s);
}

template struct Codec<velmora::import::AudioStreams>;
template struct Codec<velmora::import::VideoStreams>;

VELMORA_JSON_RECORD_CODEC(velmora::import::MediaProfile, "MediaProfile", profile_fields)

}  // namespace velmora::json
