// Installs the four format converters' constructors and interface casts over the class table's
// stand-ins; called first thing by every executable that builds graphs with negotiation.
#pragma once

namespace kestrel {

void register_format_converters();

}  // namespace kestrel
