// The host-to-FFmpeg domain converter: one input accepting host-heap images, one output delivering
// the same pixels as FFmpeg images without a copy (a read-only FFmpeg view over the host image's
// bytes, credited to the FFmpeg host domain while it lives). Negotiation splices one in where the
// Domain property disagrees. It keeps nothing between requests.
#pragma once

#include <memory>

#include "kestrel/kestrel-implementations/nodes/filters/converter_node.hpp"

namespace kestrel {

class HostToFfmpegDomainConverter final : public IHostToFfmpegDomainConverter, public ConverterNode {
public:
    HostToFfmpegDomainConverter();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostToFfmpegDomainConverter; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // Wraps the first host image delivered for the request; pending until one arrives.
    KestrelResult<bool> do_execute(ScaffoldContext& context) override;
};

std::shared_ptr<IUnknown> construct_hosttoffmpegdomainconverter();
void register_implementation_hosttoffmpegdomainconverter();

}  // namespace kestrel
