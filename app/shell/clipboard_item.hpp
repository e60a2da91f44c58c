// Copied clips and notes on the system clipboard: one text entry, the payload's summary,
// carrying the clipboard envelope as compact JSON metadata; read back into a validated
// payload or a refusal.
#pragma once

#include <optional>

#include "gui/core/platform.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload.hpp"

namespace velmora::clipboard {

// The item a copy or cut puts on the clipboard.
gui::ClipboardItem item(ClipboardEnvelope envelope);

// What the clipboard holds, for a paste. Refusals, in the order they are decided:
//   Empty        nothing on the clipboard, or an envelope without items;
//   Foreign      text without metadata (another program's copy), never parsed;
//   TooLarge     metadata above MAX_CLIPBOARD_BYTES (not parsed), or above
//                MAX_CLIPBOARD_ITEMS items;
//   Malformed    metadata that does not read as an envelope;
//   UnsupportedSchema  an envelope of another schema.
Refusable<ClipboardPayload> payload(const std::optional<gui::ClipboardItem>& item);

// Copies the source onto the platform's clipboard; with `cut`, also plans the cut and returns
// it. The clipboard is written only once the copy (and, for a cut, the plan) succeeded; none
// and nothing written after a refusal.
std::optional<CutPlan> copy_out(const CopySource& source, bool cut, const Session& session,
                                gui::Platform& platform);

// Plans a paste of the clipboard's own payload at the target; none for anything the clipboard
// holds that is not this program's valid envelope, or a refused plan.
std::optional<PastePlan> paste_plan(const PasteTarget& target, const Session& session,
                                    const gui::Platform& platform);

}  // namespace velmora::clipboard
