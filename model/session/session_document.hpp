// The session document: what session.json holds, with its format stamp, the rule
// by which older formats are lifted or refused, the checks a document passes
// before it becomes a session, and its byte forms (`encode`, `decode`).
//
// Pure data work on the calling thread: no files, no events, no history.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/numbers.hpp"
#include "model/session/session.hpp"

namespace velmora {

// The format stamp of a document (and of a project manifest).
struct FormatVersion {
    std::uint32_t version = 0;
    std::uint32_t min_reader = 0;

    friend bool operator==(const FormatVersion&, const FormatVersion&) = default;
};

// The format every document is written in, and the newest a reader takes.
inline constexpr FormatVersion kSessionFormat{15, 15};

// Why a document was refused: a check's text, or a stamp this reader cannot take.
struct DocumentError {
    enum class Kind : std::uint8_t { Invalid, Unsupported };
    using enum Kind;

    Kind kind = Kind::Invalid;
    std::string text;          // Invalid only
    FormatVersion stamp = {};  // Unsupported only

    static DocumentError invalid(std::string text) { return {Kind::Invalid, std::move(text), {}}; }
    static DocumentError unsupported(FormatVersion stamp) { return {Kind::Unsupported, {}, stamp}; }

    friend bool operator==(const DocumentError&, const DocumentError&) = default;
};

// One field per key of session.json, in the order they are written.
struct SessionDocument {
    FormatVersion format = kSessionFormat;
    num::u128 id = 0;
    std::string name;
    std::uint32_t sample_rate = 0;
    std::uint8_t bit_depth = 0;
    double frame_rate = 0.0;
    Tempo tempo{};
    Meter meter{};
    Key key{};
    Samples tc_start{};
    Samples length{};
    std::vector<Track> tracks;
    std::vector<Scene> scenes;
    float master_db = 0.0f;
    std::vector<LedgerEntry> ledger;
    std::uint64_t next_id = 0;
    std::map<TrackTemplate, std::uint64_t> name_seq;
    std::uint64_t color_seq = 0;
    std::map<AssetId, AssetRecord> assets;
    std::vector<ImportedMedia> media;
    std::vector<control::ProjectControlBinding> control_bindings;
    routing::SessionAudio multichannel;
    delivery::Delivery delivery;
    std::vector<delivery::DeliveryRecord> deliveries;

    // Lifts an older stamp to the current one or refuses it, then runs the
    // document's checks in order; the first that fails refuses the document.
    std::expected<SessionDocument, DocumentError> validate() &&;

    friend bool operator==(const SessionDocument&, const SessionDocument&) = default;
};

// Why `encode` or `decode` failed.
struct PersistenceError {
    enum class Kind : std::uint8_t { Encode, Malformed, Refused };
    using enum Kind;

    Kind kind = Kind::Malformed;
    std::string text;       // Encode, Malformed: the JSON layer's message
    DocumentError refusal;  // Refused only

    // "format version {} (requires reader {}) is unsupported" for an unsupported
    // stamp; otherwise the carried text unchanged.
    std::string display() const;
};

// The document as pretty-printed JSON: two-space indent, no final newline. Fails
// (Encode) when the document holds text that is not valid UTF-8, naming that text.
std::expected<std::string, PersistenceError> encode(const SessionDocument& document);
// Parses, then validates: the document given back is already lifted.
std::expected<SessionDocument, PersistenceError> decode(std::string_view bytes);

}  // namespace velmora

namespace velmora::json {

// An object {"version", "min_reader"} (a repeated key keeps its last value), or
// the bare integer of older documents.
template <>
struct Codec<velmora::FormatVersion> {
    static std::expected<velmora::FormatVersion, Error> read(const Value& v);
    static void write(Writer& w, const velmora::FormatVersion& f);
};

// {"asset", "profile"}.
template <>
struct Codec<velmora::ImportedMedia> {
    static std::expected<velmora::ImportedMedia, Error> read(const Value& v);
    static void write(Writer& w, const velmora::ImportedMedia& m);
};

// The 24 keys; read without the checks (`decode` runs them).
template <>
struct Codec<velmora::SessionDocument> {
    static std::expected<velmora::SessionDocument, Error> read(const Value& v);
    static void write(Writer& w, const velmora::SessionDocument& d);
};

}  // namespace velmora::json
