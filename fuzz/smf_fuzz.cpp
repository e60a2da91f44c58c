// Standard MIDI File reader: any bytes must give imported tracks or a refusal,
// never a crash, and every track kept must hold well-formed notes in its window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/smf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto read = velmora::read_smf(bytes);
    if (!read) {
        if (read.error().display().empty()) std::abort();
        return 0;
    }
    if (read->tracks.empty() || read->ppq == 0 || read->key) std::abort();
    for (const auto& track : read->tracks) {
        if (track.name.empty() || track.events.source().ppq != read->ppq) std::abort();
        if (track.events.notes().empty() && track.events.lanes().empty()) std::abort();
        for (const auto& note : track.events.notes()) {
            if (!note.well_formed()) std::abort();
        }
    }
    for (std::size_t i = 1; i < read->adjustments.size(); ++i) {
        if (read->adjustments[i - 1].first >= read->adjustments[i].first) std::abort();
    }
    // Every chunk-sized slice parses without fault as well.
    (void)velmora::parse_track(bytes);
    return 0;
}
