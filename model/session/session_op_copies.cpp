// Operations copied. The assignment is a copy moved in, so the variant's own copy
// assignment (another 75-way table) is never made. The copies of the large records
// operations carry (record_copies.hpp) are made here too, beside the operations' own.
#include <new>

#include "model/session/record_copies.hpp"
#include "model/session/session_op.hpp"

namespace velmora {

SessionOp::SessionOp(const SessionOp& other)
    : value(*::new (static_cast<void*>(storage_)) Value(other.value)) {}

SessionOp& SessionOp::operator=(const SessionOp& other) {
    if (this != &other) *this = SessionOp(other);
    return *this;
}

Track copy_of(const Track& track) { return track; }
routing::AudioTrack copy_of(const routing::AudioTrack& audio) { return audio; }
routing::RoutingGraph copy_of(const routing::RoutingGraph& routing) { return routing; }

}  // namespace velmora
