// A session under construction for the built-in sample projects: tracks added
// one by one with the counters a finished session keeps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.hpp"
#include "model/devices/device.hpp"
#include "model/session/session.hpp"

namespace velmora::samples {

class Bench {
public:
    // Adds a track of the template's role and input domain, routed to the
    // master, in Read mode; raises the id counter for its id and takes the
    // next colour.
    TrackId track(TrackTemplate kind, std::string name, std::vector<Clip> clips, devices::Chain chain);
    // One device per name the built-in catalogue knows, each with the next id;
    // unknown names are left out. No edges.
    devices::Chain chain(const std::vector<std::string_view>& names);
    // Raises the id counter and returns it.
    std::uint64_t take_id() { return ++next_id_; }
    void set_next_id(std::uint64_t id) { next_id_ = id; }

    // A blank session holding the tracks in the order added, a default audio
    // declaration for every track that does not carry pictures, and the counters.
    Session finish(num::u128 id, std::string name, Samples length) &&;

private:
    std::vector<Track> tracks_;
    std::map<TrackTemplate, std::uint64_t> name_counts_;
    std::uint64_t next_id_ = 0;
    std::uint64_t colors_ = 0;
};

}  // namespace velmora::samples
