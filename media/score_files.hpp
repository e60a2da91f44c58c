// The file side of scores and event-file import: the MusicXML file reader, the
// importer that picks a reader by extension, and the writer that puts scores
// into one folder.
//
// has_extension(path, word)  the last component's text after its last dot (a
//                            leading dot alone starts none) equals word, ASCII
//                            letters compared without case.
// ScoreFileWriter::write     writes "." + name + ".part" in the folder (created
//                            when missing), syncs it, then renames it to the name,
//                            replacing a file there (media/part_file.hpp). The
//                            temporary file is made fresh, and removed again when
//                            anything fails.
// ScoreFileWriter::exists    anything at the name, links followed; errors count as absent.
// ScoreFileWriter::writable  creates the folder and a probe ".velmora-score-probe",
//                            made fresh as above and removed at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "media/part_file.hpp"
#include "media/smf_reader.hpp"
#include "model/scores/score_write.hpp"

namespace velmora {

bool has_extension(const std::filesystem::path& path, std::string_view word);

// The refusal of a compressed score.
inline constexpr std::string_view kCompressedScore =
    "this is a compressed MusicXML file · export it as uncompressed .musicxml";

class ScoreReader final : public EventImport {
public:
    EventImportResult read(const std::filesystem::path& path) const override;

private:
    static EventImportResult read_file(const std::filesystem::path& path);
};

// "musicxml", "xml" and "mxl" go to the score reader, everything else to the
// MIDI-file reader; the file's content is not looked at.
class CompositeEventImport final : public EventImport {
public:
    EventImportResult read(const std::filesystem::path& path) const override;

private:
    SmfReader midi_;
    ScoreReader scores_;
};

class ScoreFileWriter final : public ScoreWriter {
public:
    explicit ScoreFileWriter(std::filesystem::path folder, FileCalls calls = FileCalls::system())
        : folder_(std::move(folder)), calls_(calls) {}

    const std::filesystem::path& folder() const { return folder_; }

    std::expected<FileName, WriteError> write(const FileName& name, std::string_view bytes) const override;
    bool exists(const FileName& name) const override;
    std::expected<void, WriteError> writable() const override;

private:
    std::filesystem::path folder_;
    FileCalls calls_;
};

}  // namespace velmora
