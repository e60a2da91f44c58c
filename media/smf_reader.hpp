// The Standard MIDI File reader: strict about the header and the chunk framing,
// lenient about events. A fault in the framing refuses the whole file; a damaged
// event ends its own track, keeping the events before it.
//
// read_smf(bytes)   the file's tracks mapped by imported_events, or
//                   NotAnEventFile (not "MThd", header length below 6 or past the
//                   end, format above 2, division 0, fewer than 8 bytes after the
//                   header, a chunk running past the end, no "MTrk", no track
//                   kept) or TimedInTimecode (division with its top bit set).
// parse_track(data) one "MTrk" chunk's events.
// SmfReader::read   reads the header first, so a large file that is not a MIDI
//                   file is refused without being loaded; then the whole file.
#pragma once

#include <cstdint>
#include <span>

#include "model/scores/midi_file.hpp"

namespace velmora {

EventImportResult read_smf(std::span<const std::uint8_t> bytes);

ParsedTrack parse_track(std::span<const std::uint8_t> data);

class SmfReader final : public EventImport {
public:
    EventImportResult read(const std::filesystem::path& path) const override;

private:
    static EventImportResult read_file(const std::filesystem::path& path);
};

}  // namespace velmora
