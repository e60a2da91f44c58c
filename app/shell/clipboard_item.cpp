#include "app/shell/clipboard_item.hpp"

#include <string>
#include <utility>

#include "model/clipboard/payload_json.hpp"

namespace velmora::clipboard {

gui::ClipboardItem item(ClipboardEnvelope envelope) {
    std::string summary = envelope.payload.summary();
    std::string metadata = envelope_json(envelope);
    return gui::ClipboardItem{std::move(summary), std::move(metadata)};
}

Refusable<ClipboardPayload> payload(const std::optional<gui::ClipboardItem>& item) {
    if (!item) return std::unexpected(ClipboardRefusal::Empty);
    if (!item->metadata) return std::unexpected(ClipboardRefusal::Foreign);
    auto envelope = read_envelope(*item->metadata);
    if (!envelope) return std::unexpected(envelope.error());
    return SessionClipboard::validate(std::move(*envelope));
}

}  // namespace velmora::clipboard
