// The converter registry: for one media property, the converter classes that change it, best
// first. Negotiation asks for the candidates of the offending property and tries them in order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// The media property identifier (one byte); its enumerators live with the media properties.
enum class PropertyId : std::uint8_t;

// How negotiation sees one registered converter.
class ConverterConstructor {
public:
    virtual ~ConverterConstructor() = default;
    // The properties the converter changes, in registration order.
    virtual std::span<const PropertyId> get_converted_properties() const = 0;
    // 0: the converter's output side is negotiated first.
    virtual std::uint8_t get_negotiation_order() const = 0;
    // Preference; higher first.
    virtual std::int32_t get_rank() const = 0;
    virtual const InterfaceId& get_interface_id() const = 0;
    // A new converter built through the class registry, or nothing (with the object model's
    // warnings) when its class is not registered or cannot be built.
    virtual std::shared_ptr<IConverter> construct() const = 0;
};

// One registration, a plain copyable record.
struct ConverterEntry final : ConverterConstructor {
    const InterfaceId* interface_id;
    std::span<const PropertyId> converted_properties;  // refers to a constant list
    std::int32_t rank;
    std::uint8_t negotiation_order;

    ConverterEntry(const InterfaceId& id, std::span<const PropertyId> converted, std::int32_t rank_,
                   std::uint8_t order)
        : interface_id(&id), converted_properties(converted), rank(rank_), negotiation_order(order) {}

    std::span<const PropertyId> get_converted_properties() const override { return converted_properties; }
    std::uint8_t get_negotiation_order() const override { return negotiation_order; }
    std::int32_t get_rank() const override { return rank; }
    const InterfaceId& get_interface_id() const override { return *interface_id; }
    std::shared_ptr<IConverter> construct() const override;
};

// Appends an entry to the property's list; nothing is checked (registering twice gives two
// entries). `converted_properties` must outlive the process (a constant list).
void register_converter_entry(PropertyId property, const InterfaceId& interface_id,
                              std::span<const PropertyId> converted_properties,
                              std::uint8_t negotiation_order, std::int32_t rank);

// The constructors registered for the property, each owning a copy of its entry, sorted by rank
// highest first (stable: equal ranks keep registration order); empty when none is registered.
std::vector<std::unique_ptr<ConverterConstructor>> get_converter_constructors_for(PropertyId property);

// The engine's converter registrations: the audio format converter, the video scaler, the
// frame-rate converter and the host-to-FFmpeg domain converter, each rank 100, order 0.
void register_engine_converters();

}  // namespace kestrel
