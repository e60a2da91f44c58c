// Files arriving for import: held by the session while they are read and placed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "model/import/media_profile.hpp"

namespace velmora {
struct ImportedEvents;
}  // namespace velmora

namespace velmora::import {

// What reading an arriving file found so far.
struct ArrivalReading {
    enum class Kind : std::uint8_t { Failed = 0, Waiting = 1, Media = 2, Events = 3 };
    using enum Kind;

    Kind kind = Kind::Waiting;
    MediaError error;                              // Failed only
    MediaProfile profile;                          // Media only
    std::shared_ptr<const ImportedEvents> events;  // Events only

    // Made in arrival.cpp: inline, each made the profile's and the error's moves and
    // destruction again in every file that includes this header.
    static ArrivalReading failed(MediaError e);
    static ArrivalReading waiting();
    static ArrivalReading media(MediaProfile p);
    static ArrivalReading read_events(std::shared_ptr<const ImportedEvents> e);
};

struct Arrival {
    ArrivalReading reading;
    std::string name;  // the path's last component, or the whole path without one
    std::string path;

    // An arrival still being read. Both texts keep valid UTF-8; other bytes become U+FFFD.
    static Arrival waiting(std::string_view name, std::string_view path);
    // An arrival with the probe's answer: a profile, or the error the sheet shows.
    static Arrival read(std::string_view name, std::string_view path,
                        std::expected<MediaProfile, MediaError> outcome);
};

}  // namespace velmora::import
