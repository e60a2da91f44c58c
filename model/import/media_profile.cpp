/*
 * Gives the stream lists their one compiled set of copies, moves and destruction, tests whether a
 * locator is a plain local path, and words probe errors for display. The list members are defined
 * first and then instantiated for both stream kinds, which the header's extern templates rely on.
 */
#include "model/import/media_profile.hpp"

#include <type_traits>
#include <utility>

namespace velmora::import {

// The lists made out of line stay as cheap to default-construct and move as the vectors,
// so a profile does too (a list of imported media grows by moves).
static_assert(std::is_nothrow_default_constructible_v<MediaProfile> &&
              std::is_nothrow_move_constructible_v<MediaProfile> &&
              std::is_nothrow_move_assignable_v<MediaProfile>);

template <class Stream>
StreamList<Stream>::StreamList() noexcept = default;
template <class Stream>
StreamList<Stream>::StreamList(const std::vector<Stream>& streams) : std::vector<Stream>(streams) {}
template <class Stream>
StreamList<Stream>::StreamList(std::vector<Stream>&& streams) noexcept
    : std::vector<Stream>(std::move(streams)) {}
template <class Stream>
StreamList<Stream>::StreamList(const StreamList&) = default;
template <class Stream>
StreamList<Stream>::StreamList(StreamList&&) noexcept = default;
template <class Stream>
StreamList<Stream>& StreamList<Stream>::operator=(const StreamList&) = default;
template <class Stream>
StreamList<Stream>& StreamList<Stream>::operator=(StreamList&&) noexcept = default;
template <class Stream>
StreamList<Stream>::~StreamList() = default;

// These must follow the member definitions, since an explicit instantiation emits only members
// already defined. A new kind of stream needs a line here and its extern twin in the header.
template struct StreamList<AudioStream>;
template struct StreamList<VideoStream>;

bool local_absolute_path(std::string_view locator) {
    // A string_view can carry a NUL where a C path would end: "/a.wav", a NUL and more text would
    // be opened as "/a.wav".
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
    // Reached only by a value outside the enum, since each kind returns above.
    return {};
}

std::string MediaError::display() const {
    // A Failed error with the detail "timed out" reads "couldn't read it: timed out".
    if (kind == Kind::Unreadable || kind == Kind::Failed) return label() + ": " + detail;
    return label();
}

}  // namespace velmora::import
