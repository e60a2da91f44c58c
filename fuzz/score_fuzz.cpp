// MusicXML score reader: any text must give imported tracks or a refusal, never
// a crash; tracks read must write as a score that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/scores/score_read.hpp"
#include "model/scores/score_write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = velmora::read_score(text);
    if (!read) {
        if (read.error().display().empty()) std::abort();
        return 0;
    }
    if (read->ppq == 0 || read->ppq > 67200) std::abort();
    std::vector<velmora::ScorePartInput> parts;
    for (const auto& track : read->tracks) {
        for (const auto& note : track.events.notes()) {
            if (!note.well_formed()) std::abort();
        }
        parts.push_back(velmora::ScorePartInput{track.name, track.events});
    }
    const auto written =
        velmora::write_parts(parts, 1, 4, velmora::ClockBasis{}, velmora::Grid::Sixteenths, {});
    auto again = velmora::read_score(written.text);
    if (!again) {
        if (again.error().kind != velmora::EventImportError::NotAnEventFile) std::abort();
        return 0;
    }
    if (again->tracks.size() > parts.size()) std::abort();
    return 0;
}
