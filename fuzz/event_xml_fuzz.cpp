// Agent event XML reader: any text must give a sequence or a refusal, never a
// crash, and a sequence read must print and read back to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/xml/event_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = velmora::event_xml::from_xml(text);
    if (!read) {
        // A refusal is one line of text.
        if (read.error().display().empty()) std::abort();
        return 0;
    }
    const auto printed = velmora::event_xml::to_xml(*read);
    auto again = velmora::event_xml::from_xml(printed);
    if (!again) std::abort();
    if (again->notes() != read->notes() || again->source() != read->source() ||
        again->looping() != read->looping() || again->lanes().size() != read->lanes().size())
        std::abort();
    if (velmora::event_xml::to_xml(*again) != printed) std::abort();
    return 0;
}
