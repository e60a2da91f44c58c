#include "model/import/media_profile.hpp"

#include <type_traits>
#include <utility>

namespace velmora::import {

// The lists made out of line stay as cheap to default-construct and move as the vectors,
// so a profile does too (a list of imported media grows by moves).
static_assert(std::is_nothrow_default_constructible_v<MediaProfile> &&
              std::is_nothrow_move_constructible_v<MediaProfile> &&
              std::is_nothrow_move_assignable_v<MediaProfile>);

AudioStreams::AudioStreams() noexcept = default;
AudioStreams::AudioStreams(const vector& streams) : vector(streams) {}
AudioStreams::AudioStreams(vector&& streams) noexcept : vector(std::move(streams)) {}
AudioStreams::AudioStreams(const AudioStreams&) = default;
AudioStreams::AudioStreams(AudioStreams&&) noexcept = default;
AudioStreams& AudioStreams::operator=(const AudioStreams&) = default;
AudioStreams& AudioStreams::operator=(AudioStreams&&) noexcept = default;
AudioStreams::~AudioStreams() = default;

VideoStreams::VideoStreams() noexcept = default;
VideoStreams::VideoStreams(const vector& streams) : vector(streams) {}
VideoStreams::VideoStreams(vector&& streams) noexcept : vector(std::move(streams)) {}
VideoStreams::VideoStreams(const VideoStreams&) = default;
VideoStreams::VideoStreams(VideoStreams&&) noexcept = default;
VideoStreams& VideoStreams::operator=(const VideoStreams&) = default;
VideoStreams& VideoStreams::operator=(VideoStreams&&) noexcept = default;
VideoStreams::~VideoStreams() = default;

bool local_absolute_path(std::string_view locator) {
    return !locator.empty() && locator.front() == '/' && locator.find('\0') == std::string_view::npos;
}

std::string MediaError::label() const {
    switch (kind) {
        case Kind::NotAFile: return "no file there";
        case Kind::ToolMissing: return "mediainfo isn't installed";
        case Kind::NoStreams: return "nothing in it this can hold";
        case Kind::Unreadable: return "couldn't read what it says";
        case Kind::Failed: return "couldn't read it";
    }
    return {};
}

std::string MediaError::display() const {
    if (kind == Kind::Unreadable || kind == Kind::Failed) return label() + ": " + detail;
    return label();
}

}  // namespace velmora::import
