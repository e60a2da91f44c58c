/*
 * Keeps the built-in samples in one table that both the listing and the lookup by id read.
 */
#include "model/samples/sample_catalog.hpp"

namespace velmora::samples {

const std::array<SampleProject, 2>& SampleCatalog::all() {
    // Built on the first call and kept until the program exits, so references to it and the
    // pointers find returns outlive the call.
    static const std::array<SampleProject, 2> projects{
        SampleProject{"events",
                      "Events",
                      "one clip, and everything the event model can say that MIDI cannot",
                      {"a pitch carrying cents", "expression anchored to one note",
                       "a played window shorter than its clip"},
                      &Session::events_sample},
        SampleProject{"chain",
                      "Chain",
                      "a chain that is not a list, which is the point of chains",
                      {"a rack's second output on a side port", "a rack with chains inside it",
                       "a box switched off in place"},
                      &Session::chain_sample},
    };
    return projects;
}

const SampleProject* SampleCatalog::find(SampleId id) {
    // Ids compare by their characters, so a view into another string matches too.
    for (const auto& p : all())
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace velmora::samples
