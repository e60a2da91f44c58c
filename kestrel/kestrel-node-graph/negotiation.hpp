// Format negotiation across one link (an output pin and the input pin it feeds): agreeing each
// media property and the resource domain, committing them on both pins, seeding input pins with
// canonical formats, and splicing registered converters where the upstream cannot reach the
// downstream input's values.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::negotiation {

// The pin's committed value as a one-value set, else what it offers.
AvailablePropertyValues producible_value(const std::shared_ptr<IOutputPin>& output, PropertyId id);
KestrelResult<void> match_and_commit(const std::shared_ptr<IOutputPin>& upstream,
                                     const std::shared_ptr<IInputPin>& downstream, PropertyId id);
bool can_deliver_domain(const AvailablePropertyValues& offer, const std::shared_ptr<IInputPin>& input);
KestrelResult<void> propose_chain_domain(const std::shared_ptr<IOutputPin>& tail,
                                         const AvailablePropertyValues& offer,
                                         const std::shared_ptr<IInputPin>& downstream);
KestrelResult<void> relay_passthrough_values(const std::shared_ptr<IOutputPin>& source,
                                             const std::shared_ptr<IOutputPin>& destination,
                                             const std::vector<PropertyId>& excluded,
                                             const PropertiesMap& target);
KestrelResult<void> seed_canonical_audio(const std::shared_ptr<IInputPin>& input, std::uint64_t rate,
                                         std::uint64_t channels, AudioSampleFormat format,
                                         AudioChannelPacking packing);
KestrelResult<void> seed_canonical_audio_native_channels(const std::shared_ptr<IInputPin>& input,
                                                         std::uint64_t rate, AudioSampleFormat format,
                                                         AudioChannelPacking packing);
KestrelResult<void> seed_canonical_video(const std::shared_ptr<IInputPin>& input, std::uint32_t width,
                                         std::uint32_t height, PixelFormat format, std::int32_t rate_first,
                                         std::uint32_t rate_second);

// Negotiates a connected link; the spliced converters in chain order (upstream first).
KestrelResult<std::vector<std::shared_ptr<IConverter>>> negotiate_connection(
    const std::shared_ptr<IOutputPin>& upstream, const std::shared_ptr<IInputPin>& downstream);

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter);
KestrelResult<std::shared_ptr<IOutputPin>> converter_output_pin(const std::shared_ptr<IConverter>& converter);

}  // namespace kestrel::negotiation
