/*
 * Turns a clipboard envelope into the one text item the platform stores, and turns such an item
 * back into a payload or a refusal. Copying builds the envelope first and, for a cut, its plan,
 * then writes the item as the last step. Pasting runs the other way: payload() parses and
 * validates the metadata, and SessionClipboard plans against the session.
 */
#include "app/shell/clipboard_item.hpp"

#include <string>
#include <utility>

#include "model/clipboard/payload_json.hpp"

namespace velmora::clipboard {

gui::ClipboardItem item(ClipboardEnvelope envelope) {
    // Both strings are built from the whole envelope before either is moved into the item.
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

std::optional<CutPlan> copy_out(const CopySource& source, bool cut, const Session& session,
                                gui::Platform& platform) {
    auto envelope = SessionClipboard::envelope(source, session);
    if (!envelope) return std::nullopt;
    // For a plain copy the returned plan is just the source; only a cut replaces it.
    CutPlan plan = source;
    if (cut) {
        auto made = SessionClipboard::cut_plan(source, session);
        if (!made) return std::nullopt;
        plan = std::move(*made);
    }
    platform.write_clipboard(item(std::move(*envelope)));
    return plan;
}

std::optional<PastePlan> paste_plan(const PasteTarget& target, const Session& session,
                                    const gui::Platform& platform) {
    const auto read = payload(platform.read_clipboard());
    // The reason for the refusal is dropped here; callers that need it call payload() themselves.
    if (!read) return std::nullopt;
    auto plan = SessionClipboard::plan(*read, target, session);
    if (!plan) return std::nullopt;
    return std::move(*plan);
}

}  // namespace velmora::clipboard
