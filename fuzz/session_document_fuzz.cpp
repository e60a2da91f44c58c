// Fuzz target for the session document reader: any input is decoded or
// refused with a message, never a crash; a decoded document encodes, decodes
// again and encodes to the same bytes, and becomes a session whose snapshot
// encodes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/session/session_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = velmora::decode(text);
    if (!document) {
        if (document.error().display().empty()) std::abort();
        return 0;
    }
    auto first = velmora::encode(*document);
    if (!first) std::abort();
    auto again = velmora::decode(*first);
    if (!again) {
        std::fprintf(stderr, "a decoded document does not read back: %s\n", again.error().display().c_str());
        std::abort();
    }
    auto second = velmora::encode(*again);
    if (!second || *second != *first) std::abort();
    const auto session = velmora::Session::from_document(std::move(*again));
    if (!velmora::encode(session.document())) std::abort();
    return 0;
}
