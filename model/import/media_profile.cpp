#include "model/import/media_profile.hpp"

namespace velmora::import {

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
