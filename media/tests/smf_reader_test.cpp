/*
 * Builds MIDI files byte by byte and checks what the reader makes of them at three levels: the
 * body of one track, a whole file in memory, and a file on disk. The small helpers nest, with
 * track and header bytes wrapped into chunks that are then joined with +. Damage to the header or
 * to the framing of chunks must refuse the whole file, while damage inside a track ends that track
 * and keeps what came before. Several tests also check the tallies of what was skipped or
 * adjusted.
 */
#include "media/smf_reader.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value, so the caller's bytes stay unchanged and chains such as
// header + track + track work.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// MIDI files store numbers with the highest byte first: 200 becomes 00 00 00 C8.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// type must point to at least four characters. The length field counts the data alone, so the
// chunk is eight bytes longer than the number it states.
Bytes chunk(const char* type, const Bytes& data) {
    Bytes out(type, type + 4);
    return out + be32(static_cast<std::uint32_t>(data.size())) + data;
}

// extra is added inside the chunk, so four extra bytes make the stated length 10 instead of 6.
// tracks is written as given and need not match the chunks that follow.
Bytes header(std::uint16_t format, std::uint16_t division, std::uint16_t tracks = 1, Bytes extra = {}) {
    Bytes data = {static_cast<std::uint8_t>(format >> 8),   static_cast<std::uint8_t>(format),
                  static_cast<std::uint8_t>(tracks >> 8),   static_cast<std::uint8_t>(tracks),
                  static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)};
    return chunk("MThd", data + extra);
}

// One note on channel `channel` for 96 ticks, then the end of the track.
Bytes note_track(std::uint8_t channel = 0, std::uint8_t key = 60) {
    // The body is 12 bytes: note on at delta 0, note off at delta 0x60 = 96, then end of track at
    // delta 0. With a division of 96 the note lasts one quarter.
    return chunk("MTrk", {0x00, static_cast<std::uint8_t>(0x90 | channel), key, 0x40, 0x60,
                          static_cast<std::uint8_t>(0x80 | channel), key, 0x00, 0x00, 0xFF, 0x2F, 0x00});
}

const EventImportError kNotEvents = EventImportError::of(EventImportError::NotAnEventFile);
const EventImportError kTimecode = EventImportError::of(EventImportError::TimedInTimecode);

EventImportResult read(const Bytes& b) { return read_smf(b); }

TEST(ReadSmf, RefusesBadHeadersAndFraming) {
    Bytes long_length = header(1, 96);
    // Byte 7 is the lowest byte of the header's length, after four bytes of type. The file is 14 +
    // 20 = 34 bytes long, so a header of 200 runs past its end.
    long_length[7] = 200;
    struct Case {
        const char* name;
        Bytes bytes;
        EventImportError error;
    };
    // Where two things are wrong the order of checks shows: format 3 with a timecode division is
    // refused for its format. A set top bit in the division means timecode, with 0x8000 as the
    // lowest such value. The chunk one byte past the end states 13 bytes and has 12. The last row
    // is well formed, but its track holds a program change and no note, so nothing is left to
    // import.
    const std::vector<Case> cases = {
        {"empty", {}, kNotEvents},
        {"seven bytes", {'M', 'T', 'h', 'd', 0, 0, 0}, kNotEvents},
        {"not MThd", chunk("RIFF", {0, 1, 0, 1, 0, 96}) + note_track(), kNotEvents},
        {"header only", header(1, 96), kNotEvents},
        {"header length 5", chunk("MThd", {0, 1, 0, 1, 0}) + note_track(), kNotEvents},
        {"header length past the end", long_length + note_track(), kNotEvents},
        {"format 3", header(3, 96) + note_track(), kNotEvents},
        {"format 3 in timecode", header(3, 0xE728) + note_track(), kNotEvents},
        {"timecode 0x8000", header(1, 0x8000) + note_track(), kTimecode},
        {"timecode 0xE728", header(1, 0xE728) + note_track(), kTimecode},
        {"division 0", header(1, 0) + note_track(), kNotEvents},
        {"seven bytes after the header", header(1, 96) + Bytes{'M', 'T', 'r', 'k', 0, 0, 0}, kNotEvents},
        {"chunk past the end", header(1, 96) + note_track() + Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9, 0},
         kNotEvents},
        {"chunk one byte past the end",
         header(1, 96) + Bytes{'M', 'T',  'r',  'k',  0,  0, 0,    13,   0x00, 0x90,
                               60,  0x40, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
         kNotEvents},
        {"no MTrk", header(1, 96) + chunk("XFIH", {1, 2, 3}), kNotEvents},
        {"no track kept", header(1, 96) + chunk("MTrk", {0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}),
         kNotEvents},
    };
    for (const auto& c : cases) {
        // Adds the name of the row to a failure, since the assertions below are the same for all
        // rows.
        SCOPED_TRACE(c.name);
        auto r = read(c.bytes);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ReadSmf, ReadsTheChunksThatAreThere) {
    // A header of length 10 is accepted and its extra bytes skipped.
    auto ten = read(header(1, 96, 1, {9, 9, 9, 9}) + note_track());
    ASSERT_TRUE(ten.has_value());
    EXPECT_EQ(ten->ppq, 96u);
    EXPECT_EQ(ten->tracks.size(), 1u);

    // The track count is not read: two chunks behind a count of 0.
    auto zero_count = read(header(1, 96, 0) + note_track() + note_track());
    ASSERT_TRUE(zero_count.has_value());
    EXPECT_EQ(zero_count->tracks.size(), 2u);

    // Format 2 (independent patterns) is read, each chunk a track; a division of 1 tick is kept.
    auto patterns = read(header(2, 1, 3) + note_track(0) + note_track(1) + note_track(2));
    ASSERT_TRUE(patterns.has_value());
    EXPECT_EQ(patterns->tracks.size(), 3u);
    EXPECT_EQ(patterns->ppq, 1u);
    // The count is the number of chunks read as patterns.
    EXPECT_EQ(patterns->adjustments,
              (std::vector<std::pair<Adjustment, std::uint64_t>>{{Adjustment::Patterns, 3}}));

    // Format 0 with three chunks: three tracks are handed on.
    auto three = read(header(0, 96) + note_track(0) + note_track(1) + note_track(2));
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->tracks.size(), 3u);

    // Format 0 with two channels in one chunk is split.
    auto split = read(header(0, 96) + chunk("MTrk", {0x00, 0x90, 60, 0x40, 0x00, 0x99, 36, 0x40, 0x60, 0x80,
                                                     60, 0, 0x00, 0x89, 36, 0}));
    ASSERT_TRUE(split.has_value());
    ASSERT_EQ(split->tracks.size(), 2u);
    // The low four bits of the status count channels from 0 and the names count from 1, so 0x90 is
    // ch 1 and 0x99 is ch 10. Both keep "track 1" because they come from the same chunk.
    EXPECT_EQ(split->tracks[0].name, "track 1 · ch 1");
    EXPECT_EQ(split->tracks[1].name, "track 1 · ch 10");

    // Unknown chunks are skipped; up to seven trailing bytes are ignored.
    auto padded = read(header(1, 96) + note_track() + chunk("XFIH", {1, 2, 3}) + note_track() + Bytes(7, 0));
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(padded->tracks.size(), 2u);
    // Eight bytes are enough for a chunk's type and length. Here the length reads as 0xFFFFFFFF,
    // which runs past the end and refuses the file, though both tracks before it are good.
    EXPECT_FALSE(read(header(1, 96) + note_track() + note_track() + Bytes(8, 0xFF)).has_value());
}

// status includes the channel in its low four bits. Messages with one data byte are expected with
// d2 as 0.
MidiEvent channel(std::uint64_t at, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return MidiEvent{Ticks{at}, MidiEvent::ChannelMessage{status, d1, d2}};
}
MidiEvent skipped(std::uint64_t at, Omission kind) { return MidiEvent{Ticks{at}, MidiEvent::Skipped{kind}}; }

// Each row is the body of a track, without type and length. Damage is not reported as an error; it
// shows in how many events are returned and where the track ends.
TEST(ParseTrack, EventsAndWhereTheTrackEnds) {
    struct Case {
        const char* name;
        Bytes data;
        // Events read before the damage, in file order. Skipped ones are listed too, with the kind
        // of omission.
        std::vector<MidiEvent> events;
        // The tick reached when reading stopped. A delta that was read whole counts even if its
        // event fails: in "data byte after meta" the delta of 3 gives an end of 3. A delta that is
        // itself too long adds nothing.
        std::uint64_t end;
    };
    // Deltas carry seven bits per byte: 0x81 0x00 is 1 x 128 + 0 = 128, and a further 0x7F brings
    // the track to 255. Four bytes are the limit. Running status reuses the last channel status,
    // and a meta event or sysex cancels it. A tempo needs three bytes and a time signature two;
    // longer ones are read and the surplus skipped, shorter ones become OtherMeta. Tempo bytes 0F
    // 42 40 are 1,000,000 microseconds per quarter. Names lose surrounding blanks, and a byte that
    // is not UTF-8 becomes the replacement character.
    const std::vector<Case> cases = {
        {"running status",
         {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40},
         {channel(0, 0x90, 0x3C, 0x40), channel(0, 0x90, 0x3E, 0x40)},
         0},
        {"program change", {0x10, 0xC5, 0x07}, {channel(16, 0xC5, 7, 0)}, 16},
        {"one data byte from 0xC0 to 0xDF",
         {0x00, 0xC0, 0x05, 0x00, 0xDF, 0x40, 0x00, 0xBF, 0x07, 0x64, 0x00, 0xE0, 0x00, 0x40},
         {channel(0, 0xC0, 5, 0), channel(0, 0xDF, 0x40, 0), channel(0, 0xBF, 7, 0x64),
          channel(0, 0xE0, 0, 0x40)},
         0},
        {"no end-of-track",
         {0x81, 0x00, 0x90, 1, 2, 0x7F, 0x80, 1, 0},
         {channel(128, 0x90, 1, 2), channel(255, 0x80, 1, 0)},
         255},
        {"events after end-of-track", {0x05, 0xFF, 0x2F, 0x00, 0x00, 0x90, 1, 2}, {}, 5},
        {"data byte after meta",
         {0x00, 0x90, 1, 2, 0x00, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x02},
         {channel(0, 0x90, 1, 2), skipped(0, Omission::TextEvents)},
         3},
        {"data byte after sysex",
         {0x00, 0xF0, 0x01, 0xF7, 0x00, 0x40, 0x40},
         {skipped(0, Omission::Sysex)},
         0},
        {"data byte first", {0x00, 0x40, 0x40}, {}, 0},
        {"five-byte delta",
         {0x00, 0xF6, 0x81, 0x81, 0x81, 0x81, 0x01, 0xF6},
         {skipped(0, Omission::Unrecognised)},
         0},
        {"four-byte delta",
         {0xFF, 0xFF, 0xFF, 0x7F, 0xF6},
         {skipped(0x0FFFFFFF, Omission::Unrecognised)},
         0x0FFFFFFF},
        {"truncated message", {0x00, 0x90, 1, 2, 0x01, 0x91, 3}, {channel(0, 0x90, 1, 2)}, 1},
        {"system messages",
         {0x00, 0xF1, 0x01, 0x00, 0xF2, 1, 2, 0x00, 0xF8, 0x00, 0xF3},
         {skipped(0, Omission::Unrecognised), skipped(0, Omission::Unrecognised),
          skipped(0, Omission::Unrecognised)},
         0},
        {"sysex past the chunk", {0x00, 0xF0, 0x05, 1, 2}, {}, 0},
        {"sysex up to the chunk's end", {0x00, 0xF0, 0x02, 1, 0xF7}, {skipped(0, Omission::Sysex)}, 0},
        {"no running status after a sysex",
         {0x00, 0xF0, 0x01, 0xF7, 0x00, 0x01, 0x00},
         {skipped(0, Omission::Sysex)},
         0},
        {"short tempo and time signature",
         {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x58, 0x02, 3, 2},
         {MidiEvent{Ticks{0}, MidiEvent::SetTempo{1000000}},
          MidiEvent{Ticks{0}, MidiEvent::TimeSignature{3, 2}}},
         0},
        {"meta kinds",
         {0x00, 0xFF, 0x51, 0x02, 1,    2,    0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 9,
          0x00, 0xFF, 0x58, 0x01, 4,    0x00, 0xFF, 0x58, 0x04, 6,    3,    24,   8,    0x00,
          0xFF, 0x05, 0x00, 0x00, 0xFF, 0x06, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x00, 0xFF, 0x07,
          0x00, 0x00, 0xFF, 0x59, 0x02, 0,    0,    0x00, 0xFF, 0x7F, 0x00},
         {skipped(0, Omission::OtherMeta), MidiEvent{Ticks{0}, MidiEvent::SetTempo{500000}},
          skipped(0, Omission::OtherMeta), MidiEvent{Ticks{0}, MidiEvent::TimeSignature{6, 3}},
          skipped(0, Omission::Lyrics), skipped(0, Omission::Markers), skipped(0, Omission::TextEvents),
          skipped(0, Omission::TextEvents), skipped(0, Omission::OtherMeta), skipped(0, Omission::OtherMeta)},
         0},
        {"meta without its length", {0x00, 0xFF, 0x03}, {}, 0},
        {"meta past the chunk", {0x00, 0xFF, 0x03, 0x05, 'a'}, {}, 0},
        {"track names",
         {0x00, 0xFF, 0x03, 0x08, ' ', ' ', 'P', 'i', 'a', 'n', 'o', '\t', 0x00, 0xFF, 0x03, 0x03, 'a', 0xFF,
          'b'},
         {MidiEvent{Ticks{0}, MidiEvent::TrackName{"Piano"}},
          MidiEvent{Ticks{0}, MidiEvent::TrackName{"a\xEF\xBF\xBD"
                                                   "b"}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = parse_track(c.data);
        // The lists are compared whole, so an event too many fails as surely as a missing one.
        EXPECT_EQ(t.events, c.events);
        EXPECT_EQ(t.end, Ticks{c.end});
    }
}

TEST(ReadSmf, ADamagedTrackEndsAloneAndTalliesReachTheResult) {
    // A sysex running past its chunk ends that track; the next chunk is read.
    auto r =
        read(header(1, 96) + chunk("MTrk", {0x00, 0x90, 60, 0x40, 0x00, 0xF0, 0x09, 1}) + note_track(1, 62));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->tracks.size(), 2u);
    // The sysex claims nine bytes and one is there, so the track ends at tick 0 with its note
    // still on. A note of no length is stretched to one tick, which is why the same note is
    // tallied under both adjustments.
    EXPECT_EQ(r->tracks[0].events.notes()[0].length, Ticks{1});
    EXPECT_EQ(r->adjustments, (std::vector<std::pair<Adjustment, std::uint64_t>>{
                                  {Adjustment::StillSounding, 1}, {Adjustment::NoLength, 1}}));
    auto tallied = read(header(1, 480) +
                        chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x01, 0xF7, 0x00,
                                       0xFF, 0x51, 0x02, 0, 0}) +
                        note_track());
    ASSERT_TRUE(tallied.has_value());
    // The bytes 07 A1 20 are 500,000 microseconds per quarter, and 60,000,000 / 500,000 = 120. The
    // second tempo event is a byte short, so it leaves this value alone and is counted as
    // OtherMeta.
    EXPECT_EQ(tallied->tempo, 120.0);
    EXPECT_EQ(tallied->omissions, (std::vector<std::pair<Omission, std::uint64_t>>{
                                      {Omission::Sysex, 1}, {Omission::OtherMeta, 1}}));
    // The first chunk holds no notes and is dropped, but it still counts in the numbering.
    EXPECT_EQ(tallied->tracks[0].name, "track 2");
}

class SmfFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The array is filled in by mkdtemp, so it has to be writable.
        char pattern[] = "/tmp/velmora-smf-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stream closes at the end of its statement, so the reader finds the complete file.
    std::filesystem::path write(const char* name, const Bytes& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(SmfFiles, ReadsFilesAndNamesWhatFailed) {
    SmfReader reader;
    auto ok = reader.read(write("song.mid", header(1, 96) + note_track()));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->tracks.size(), 1u);

    auto missing = reader.read(dir_ / "nothing.mid");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "couldn't read that file: No such file or directory (os error 2)");
    // Linux lets a folder be opened for reading and fails the read itself, so the error has to be
    // noticed after a successful open.
    auto folder = reader.read(dir_);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().display(), "couldn't read that file: Is a directory (os error 21)");
}

TEST_F(SmfFiles, AFileLargerThanOneReadIsReadWhole) {
    // 25,000 notes of eight bytes each: a track chunk of 200,003 bytes, read in several blocks.
    Bytes data;
    constexpr std::uint32_t kNotes = 25000;
    for (std::uint32_t i = 0; i < kNotes; ++i) {
        // Keys run from 36 to 83 and start again, so neighbouring notes differ in pitch and a lost
        // or repeated block would shift the pattern.
        const auto key = static_cast<std::uint8_t>(36 + i % 48);
        // A note lasts 0x10 = 16 ticks and the next one starts where it ends, so note i starts at
        // tick 16 x i.
        data = data + Bytes{0x00, 0x90, key, 0x40, 0x10, 0x80, key, 0x00};
    }
    data = data + Bytes{0x00, 0xFF, 0x2F, 0x00};
    // 25,000 x 8 bytes of notes and 4 for the end of track. Comparing the size first keeps a
    // mistake in the test data from looking like one in the reader.
    ASSERT_EQ(data.size(), 200004u);
    const Bytes file = header(1, 96) + chunk("MTrk", data);
    auto r = SmfReader{}.read(write("long.mid", file));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->tracks.size(), 1u);
    const auto& notes = r->tracks[0].events.notes();
    ASSERT_EQ(notes.size(), kNotes);
    // The last note is number 24,999: it starts at tick 399,984 with pitch 36 + 39 = 75, and the
    // track ends at 400,000. These values come out right only if the whole file was read in order.
    EXPECT_EQ(notes.back().start, Ticks{16u * (kNotes - 1)});
    EXPECT_EQ(notes.back().pitch.semitone, 36 + (kNotes - 1) % 48);
    EXPECT_EQ(r->tracks[0].events.source().length, Ticks{16u * kNotes});
}

TEST_F(SmfFiles, ALargeFileThatIsNotMidiIsRefusedFromItsHeader) {
    // 64 GiB, sparse: loading it whole would fail or take minutes.
    const auto path = write("huge.mid", {'R', 'I', 'F', 'F'});
    // The shift is done in off_t because 64 << 30 does not fit in a 32-bit int. The added length
    // reads as zeros and takes up no disk blocks.
    ASSERT_EQ(::truncate(path.c_str(), off_t{64} << 30), 0);
    auto r = SmfReader{}.read(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kNotEvents);
}

}  // namespace
}  // namespace velmora
