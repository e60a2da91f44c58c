// The clipboard metadata's JSON: the envelope written compactly with keys in
// declaration order, and read back from text any program may have written.
//
//   envelope     {"producer": "Velmora", "schema": 1, "payload": {...}}
//   payload      {"kind": "Clips" | "EventNotes", "data": bundle}; "kind" and
//                "data" in either order, other keys skipped; or [kind, data].
//   ClipBundle   {"source_rate", "items": [{"lane_offset", "start_offset",
//                "clip", "media"}]}; "media" null for a clip without media
//                and read as null when missing.
//   note bundle  {"source_ppq", "notes", "lanes"}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload.hpp"

namespace velmora::clipboard {

// The envelope as the clipboard's metadata: compact JSON.
std::string envelope_json(const ClipboardEnvelope& envelope);
// Metadata read back: TooLarge above MAX_CLIPBOARD_BYTES (nothing parsed),
// Malformed for anything that does not read as an envelope (another producer,
// a schema beyond 16 bits, nesting past the reader's limit included).
Refusable<ClipboardEnvelope> read_envelope(std::string_view metadata);

}  // namespace velmora::clipboard

namespace velmora::json {

#define VELMORA_CLIPBOARD_CODEC(T)                           \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

VELMORA_CLIPBOARD_CODEC(velmora::clipboard::ClipboardProducer)
VELMORA_CLIPBOARD_CODEC(velmora::clipboard::DetachedClip)
VELMORA_CLIPBOARD_CODEC(velmora::clipboard::ClipBundle)
VELMORA_CLIPBOARD_CODEC(velmora::clipboard::EventNoteBundle)
VELMORA_CLIPBOARD_CODEC(velmora::clipboard::ClipboardPayload)
VELMORA_CLIPBOARD_CODEC(velmora::clipboard::ClipboardEnvelope)

#undef VELMORA_CLIPBOARD_CODEC

}  // namespace velmora::json
