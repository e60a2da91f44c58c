// What the two plug-in formats (VST3, Audio Unit) share: the note event handed to a render, the
// parameter-override text both accept, and the saved-state blob both restore.
//
//   split_override_items(text)   the "id=value" items of "3=0.5;;7=2": items split at ";" (empty
//                                ones skipped), each at its first "=" (items without one skipped),
//                                both parts trimmed of white space. Ids and values are read by
//                                each format.
//   decode_state_blob(text)      the bytes of a standard padded base64 blob (surrounding white
//                                space trimmed), or "plugin state blob is not valid base64: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

namespace kestrel {

// One note change of a render block: the instruments' block event is the plug-in formats' event.
using PluginNoteEvent = BlockNoteEvent;
using NoteBlockEvent = BlockNoteEvent;

struct OverrideItem {
    std::string_view id;
    std::string_view value;
};

std::vector<OverrideItem> split_override_items(std::string_view text);

std::expected<std::vector<std::uint8_t>, std::string> decode_state_blob(std::string_view text);

}  // namespace kestrel
