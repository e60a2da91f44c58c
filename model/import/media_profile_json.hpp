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

// Arrays of the streams.
template <>
struct Codec<velmora::import::AudioStreams> {
    static std::expected<velmora::import::AudioStreams, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::AudioStreams& s);
};

template <>
struct Codec<velmora::import::VideoStreams> {
    static std::expected<velmora::import::VideoStreams, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::VideoStreams& s);
};

// {"name", "locator", "container", "audio", "video", "start_timecode"};
// "start_timecode" null when there is none.
template <>
struct Codec<velmora::import::MediaProfile> {
    static std::expected<velmora::import::MediaProfile, Error> read(const Value& v);
    static void write(Writer& w, const velmora::import::MediaProfile& p);
};

}  // namespace velmora::json
