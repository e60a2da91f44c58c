// The plug-in slots' log lines and loader thread names.

#include "kestrel/kestrel-implementations/support/plugin_host/plugin_slot.hpp"

#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"

namespace kestrel::detail {

namespace {
// Implements the slot template's logging and thread naming, which keeps those two includes out of
// the header.
constexpr std::string_view kSlotTarget = "kestrel_implementations::support::plugin_host::plugin_slot";
}

void warn_plugin_slot(std::string_view label, std::string_view message, std::string_view tail) {
    VELMORA_WARN(kSlotTarget, "{}: {} — {}", label, message, tail);
}

// Names whichever thread calls it, so the loader thread runs it itself, before its checkout.
void name_loader_thread(std::string_view label) { set_thread_name(fmt::format("{} loader", label)); }

}  // namespace kestrel::detail
