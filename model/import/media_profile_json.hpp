// JSON form of media profiles and their audio and video streams, as the session
// document's media list and the clipboard store them.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/import/media_profile.hpp"

namespace velmora::json {

// {"index", "codec", "layout", "sample_rate", "bit_depth", "frames"}; "bit_depth"
// null when unknown.
template <>
struct Codec<velmora::import::AudioStream> {
    static std::expected<velmora::import::AudioStream, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::AudioStream& s);
};

// {"index", "codec", "width", "height", "frame_rate_num", "frame_rate_den", "frames"}.
template <>
struct Codec<velmora::import::VideoStream> {
    static std::expected<velmora::import::VideoStream, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::VideoStream& s);
};

// Arrays of the streams (defined for the two kinds of stream).
template <class Stream>
struct Codec<velmora::import::StreamList<Stream>> {
    static std::expected<velmora::import::StreamList<Stream>, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::StreamList<Stream>& s);
};

extern template struct Codec<velmora::import::AudioStreams>;
extern template struct Codec<velmora::import::VideoStreams>;

// {"name", "locator", "container", "audio", "video", "start_timecode"};
// "start_timecode" null when there is none.
template <>
struct Codec<velmora::import::MediaProfile> {
    static std::expected<velmora::import::MediaProfile, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::MediaProfile& p);
};

}  // namespace velmora::json
