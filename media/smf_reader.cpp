/*
 * Turns the bytes of a Standard MIDI File into tracks of timed events. SmfReader::read wraps
 * read_file, which loads the file and hands the bytes to read_smf; that walks the chunks, gives
 * each track chunk's body to parse_track and maps the tracks with imported_events. For a regular
 * file check_header runs twice: on the first 14 bytes with the size the system reports, then on
 * the bytes really loaded. parse_track reads through TrackCursor, whose callers have to check what
 * is left before they take it.
 */
#include "media/smf_reader.hpp"

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/delivery/files.hpp"

namespace velmora {

namespace {

// The chunk's name and length take 8 bytes, then come three 16-bit fields: format, track count and
// division. The track count is not read; read_smf goes by the chunks it finds.
constexpr std::size_t kHeaderBytes = 14;
constexpr std::size_t kBlock = std::size_t{1} << 16;

struct Header {
    std::uint16_t format = 0;
    std::uint16_t division = 0;
    // Offset of the chunk after the header: 8 plus the stated length, so a header longer than 6
    // bytes is stepped over whole.
    std::uint64_t first_chunk = 0;
};

// Big-endian, as the format stores its numbers. Bounds are not checked here: the caller must have
// at + 3 inside b.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

EventImportError not_events() { return EventImportError::of(EventImportError::NotAnEventFile); }

// The header chunk's checks, in order, from the file's first bytes and its size.
std::expected<Header, EventImportError> check_header(std::span<const std::uint8_t> head, std::uint64_t size) {
    if (size < 8 || head.size() < 8) return std::unexpected(not_events());
    if (head[0] != 'M' || head[1] != 'T' || head[2] != 'h' || head[3] != 'd')
        return std::unexpected(not_events());
    const std::uint64_t length = be32(head, 4);
    // The length is widened to 64 bits before the addition, so 8 + length cannot wrap. The last
    // test guards the reads at 8 and 12 when the file yielded fewer bytes than its reported size.
    if (length < 6 || 8 + length > size || head.size() < kHeaderBytes) return std::unexpected(not_events());
    Header h;
    h.format = be16(head, 8);
    if (h.format > 2) return std::unexpected(not_events());
    h.division = be16(head, 12);
    // With the top bit set the field counts timecode, not ticks per quarter note: 0x01E0 passes as
    // 480 ticks, 0xE728 is refused here.
    if (h.division & 0x8000) return std::unexpected(EventImportError::of(EventImportError::TimedInTimecode));
    if (h.division == 0) return std::unexpected(not_events());
    h.first_chunk = 8 + length;
    return h;
}

// Reads a track's data forward; every read that runs out of data fails.
class TrackCursor {
public:
    explicit TrackCursor(std::span<const std::uint8_t> data) : data_(data) {}

    bool more() const { return at_ < data_.size(); }
    std::size_t left() const { return data_.size() - at_; }
    // peek and both forms of take trust the caller to have asked more() or left() first.
    std::uint8_t peek() const { return data_[at_]; }
    std::uint8_t take() { return data_[at_++]; }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto out = data_.subspan(at_, n);
        at_ += n;
        return out;
    }

    // A variable-length number of at most four bytes.
    std::optional<std::uint64_t> number() {
        // Seven bits a byte, highest first; a set top bit means another byte follows. 0x81 0x48
        // gives (1 << 7) | 0x48 = 200. A fourth byte that still asks for another gives nullopt,
        // which ends the track.
        std::uint64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (!more()) return std::nullopt;
            const std::uint8_t b = take();
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) return value;
        }
        return std::nullopt;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// A payload too short for its type becomes a Skipped event and does not end the track: the cursor
// already stands past it, so the next event can still be read.
MidiEvent::Kind meta_event(std::uint8_t type, std::span<const std::uint8_t> data) {
    switch (type) {
        case 0x03: {
            const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
            return MidiEvent::TrackName{std::string(text::trim(text::from_utf8_lossy(raw)))};
        }
        case 0x51:
            if (data.size() < 3) return MidiEvent::Skipped{Omission::OtherMeta};
            // Microseconds per quarter note in 24 bits: 07 A1 20 is 500000, or 120 quarter notes a
            // minute.
            return MidiEvent::SetTempo{(std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) |
                                       data[2]};
        case 0x58:
            if (data.size() < 2) return MidiEvent::Skipped{Omission::OtherMeta};
            // Passed on as stored: the second byte is a power of two, so 6/8 arrives as 6 and 3.
            return MidiEvent::TimeSignature{data[0], data[1]};
        case 0x01:
        case 0x04:
        case 0x07: return MidiEvent::Skipped{Omission::TextEvents};
        case 0x05: return MidiEvent::Skipped{Omission::Lyrics};
        case 0x06: return MidiEvent::Skipped{Omission::Markers};
        default: return MidiEvent::Skipped{Omission::OtherMeta};
    }
}

std::string os_error_text(int code) { return io_error_text(std::error_code(code, std::system_category())); }

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to n bytes at the current position; fewer only at the end of the file.
std::expected<std::size_t, int> read_fully(int fd, std::uint8_t* out, std::size_t n) {
    // read may give less than asked, from a pipe for instance, so the loop runs on to n bytes or
    // the end. A call interrupted by a signal is repeated.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

}  // namespace

ParsedTrack parse_track(std::span<const std::uint8_t> data) {
    ParsedTrack track;
    TrackCursor c(data);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    bool may_run = false;
    while (c.more()) {
        const auto delta = c.number();
        if (!delta) break;
        // Moved on before the event is read, so the delta of a damaged event or of the
        // end-of-track event still counts towards track.end.
        tick = num::saturating_add(tick, *delta);
        if (!c.more()) break;

        std::uint8_t status;
        if (c.peek() & 0x80u) {
            status = c.take();
            running = status;
            // Only channel messages can be continued without a status byte: 90 3C 40, then after a
            // delta 3E 40, is a second message with status 0x90. After a system or meta event such
            // a data byte ends the track.
            may_run = status < 0xF0;
        } else {
            if (!may_run) break;
            status = running;
        }

        MidiEvent::Kind kind;
        if (status < 0xF0) {
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two; the absent one is stored as 0.
            const std::size_t count = status >= 0xC0 && status <= 0xDF ? 1 : 2;
            if (c.left() < count) break;
            const auto bytes = c.take(count);
            kind = MidiEvent::ChannelMessage{status, bytes[0], count == 2 ? bytes[1] : std::uint8_t{0}};
        } else if (status == 0xF0 || status == 0xF7) {
            const auto length = c.number();
            if (!length || *length > c.left()) break;
            c.take(static_cast<std::size_t>(*length));
            kind = MidiEvent::Skipped{Omission::Sysex};
        } else if (status == 0xFF) {
            if (!c.more()) break;
            const std::uint8_t type = c.take();
            const auto length = c.number();
            if (!length || *length > c.left()) break;
            const auto payload = c.take(static_cast<std::size_t>(*length));
            // End of track: it is not stored as an event, and whatever follows it in the chunk is
            // ignored.
            if (type == 0x2F) break;
            kind = meta_event(type, payload);
        } else {
            const std::size_t count = status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
            if (c.left() < count) break;
            c.take(count);
            kind = MidiEvent::Skipped{Omission::Unrecognised};
        }
        track.events.push_back(MidiEvent{Ticks{tick}, std::move(kind)});
    }
    track.end = Ticks{tick};
    return track;
}

EventImportResult read_smf(std::span<const std::uint8_t> bytes) {
    const auto header = check_header(bytes.first(std::min(bytes.size(), kHeaderBytes)), bytes.size());
    if (!header) return std::unexpected(header.error());
    std::uint64_t at = header->first_chunk;
    if (bytes.size() - at < 8) return std::unexpected(not_events());
    std::vector<ParsedTrack> tracks;
    bool any_track = false;
    // The subtraction cannot wrap, since the header check and the length check below keep at
    // within the size. Chunks of other names are skipped, and fewer than 8 trailing bytes are
    // ignored.
    while (bytes.size() - at >= 8) {
        const auto chunk = bytes.subspan(static_cast<std::size_t>(at));
        const std::uint64_t length = be32(chunk, 4);
        if (at + 8 + length > bytes.size()) return std::unexpected(not_events());
        if (chunk[0] == 'M' && chunk[1] == 'T' && chunk[2] == 'r' && chunk[3] == 'k') {
            tracks.push_back(parse_track(chunk.subspan(8, static_cast<std::size_t>(length))));
            any_track = true;
        }
        at += 8 + length;
    }
    if (!any_track) return std::unexpected(not_events());
    auto events = imported_events(header->format, header->division, tracks);
    if (events.tracks.empty()) return std::unexpected(not_events());
    return events;
}

EventImportResult SmfReader::read(const std::filesystem::path& path) const {
    // A file larger than memory fails as the system names it.
    try {
        return read_file(path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(EventImportError::unreadable(os_error_text(ENOMEM)));
    }
}

EventImportResult SmfReader::read_file(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(EventImportError::unreadable(os_error_text(errno)));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return std::unexpected(EventImportError::unreadable(os_error_text(errno)));

    std::vector<std::uint8_t> bytes(kHeaderBytes);
    const auto head = read_fully(file.fd, bytes.data(), bytes.size());
    if (!head) return std::unexpected(EventImportError::unreadable(os_error_text(head.error())));
    bytes.resize(*head);
    // A regular file's size decides the header checks before the rest is read.
    if (S_ISREG(st.st_mode)) {
        // The larger figure counts, because a file may yield more bytes than the size it reports.
        const auto size = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), bytes.size());
        if (auto h = check_header(bytes, size); !h) return std::unexpected(h.error());
        // One spare block, because the loop grows the vector by a full block before it knows how
        // much is left; the reserve spares it moving the data.
        bytes.reserve(static_cast<std::size_t>(size) + kBlock);
    }
    // A short block marks the end. Of 100,000 bytes, 14 are already in, the first round adds
    // 65,536 and the second 34,450, then stops.
    for (;;) {
        const std::size_t old = bytes.size();
        bytes.resize(old + kBlock);
        const auto got = read_fully(file.fd, bytes.data() + old, kBlock);
        if (!got) return std::unexpected(EventImportError::unreadable(os_error_text(got.error())));
        bytes.resize(old + *got);
        if (*got < kBlock) break;
    }
    return read_smf(bytes);
}

}  // namespace velmora
