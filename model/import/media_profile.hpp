// What probing a media file found (where it is, its name, container, audio and
// video streams, start timecode) and why probing can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/routing/channel_layout.hpp"

namespace velmora::import {

struct AudioStream {
    std::uint64_t index = 0;  // among the profile's audio streams, from 0
    std::string codec;        // "unknown" when the probe had none
    routing::ChannelLayout layout;
    std::uint32_t sample_rate = 0;  // the stream's own rate; never 0 in a probed profile
    std::optional<std::uint8_t> bit_depth;
    std::uint64_t frames = 0;  // at the stream's own rate

    friend bool operator==(const AudioStream&, const AudioStream&) = default;
};

struct VideoStream {
    std::uint64_t index = 0;  // among the profile's video and image streams, from 0
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;  // 0 for a still image or an unknown rate
    std::uint32_t frame_rate_den = 1;
    std::uint64_t frames = 0;

    friend bool operator==(const VideoStream&, const VideoStream&) = default;
};

// A profile's streams of one kind: a vector in all but name, whose copies, moves and
// destruction are made once in media_profile.cpp (for the two kinds below), since made inline
// they were made again in every file that copies or drops a profile.
template <class Stream>
struct StreamList : std::vector<Stream> {
    using std::vector<Stream>::vector;
    using std::vector<Stream>::operator=;

    StreamList() noexcept;
    StreamList(const std::vector<Stream>& streams);
    StreamList(std::vector<Stream>&& streams) noexcept;
    StreamList(const StreamList& other);
    StreamList(StreamList&& other) noexcept;
    StreamList& operator=(const StreamList& other);
    StreamList& operator=(StreamList&& other) noexcept;
    ~StreamList();
};

extern template struct StreamList<AudioStream>;
extern template struct StreamList<VideoStream>;
using AudioStreams = StreamList<AudioStream>;
using VideoStreams = StreamList<VideoStream>;

struct MediaProfile {
    std::string name;     // the file name without its final extension
    std::string locator;  // the path as probed
    std::string container;
    AudioStreams audio;
    VideoStreams video;
    std::optional<std::string> start_timecode;

    friend bool operator==(const MediaProfile&, const MediaProfile&) = default;
};

// Whether a locator names a file the media reader may open: an absolute local
// path without NUL. Anything else (a scheme such as http: or concat:, a
// relative path) could make the reader fetch or combine other sources.
bool local_absolute_path(std::string_view locator);

// Why a file could not be probed.
struct MediaError {
    enum class Kind : std::uint8_t {
        NotAFile = 0,
        ToolMissing = 1,
        NoStreams = 2,
        Unreadable = 3,
        Failed = 4
    };
    using enum Kind;

    Kind kind = Kind::NotAFile;
    std::string detail;  // Unreadable and Failed only

    // "no file there", "mediainfo isn't installed", "nothing in it this can hold",
    // "couldn't read what it says", "couldn't read it".
    std::string label() const;
    // The label, then ": " and the detail for the two kinds that carry one.
    std::string display() const;

    friend bool operator==(const MediaError&, const MediaError&) = default;
};

}  // namespace velmora::import
