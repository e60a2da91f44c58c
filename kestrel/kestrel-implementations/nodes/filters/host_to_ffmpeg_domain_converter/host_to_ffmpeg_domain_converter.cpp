/*
 * Wraps the host image that arrives for a request in an FFmpeg view and hands that view on as the
 * request's product. The construct function builds the node with a different default domain on its
 * input and output, and the registration function ties that construct function to the converter's
 * interface id. While running, do_execute works only from what the executor holds for the request
 * id.
 */
#include "kestrel/kestrel-implementations/nodes/filters/host_to_ffmpeg_domain_converter/host_to_ffmpeg_domain_converter.hpp"

#include <array>
#include <mutex>

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Both query_interface and get_supported_interface_ids use this table, so what the node answers
// and what it lists stay in step.
constexpr std::array<const InterfaceId*, 6> kHostToFfmpegDomainConverterSupported{
    &IID_IHostToFfmpegDomainConverter,
    &IID_INode,
    &IID_IRequestProcessor,
    &IID_INodeHashInvalidation,
    &IID_INegotiableFilter,
    &IID_IConverter};

}  // namespace

HostToFfmpegDomainConverter::HostToFfmpegDomainConverter() : ConverterNode("HostToFfmpegDomainConverter") {}

IUnknown* HostToFfmpegDomainConverter::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IHostToFfmpegDomainConverter*>(this),
                        kHostToFfmpegDomainConverterSupported, iid);
}

std::span<const InterfaceId* const> HostToFfmpegDomainConverter::get_supported_interface_ids() const {
    return kHostToFfmpegDomainConverterSupported;
}

KestrelResult<bool> HostToFfmpegDomainConverter::do_execute(ScaffoldContext& context) {
    const RequestId id = context.request.request_id();
    std::shared_ptr<IResourceReservation> resource =
        first_input_answering(context.handles.executor->get_input_resources(id), IID_IHostImage);
    // True means the request is still waiting and nothing was produced; false, further down, means
    // the product has been pushed.
    if (!resource) return true;
    auto wrapped = wrap_host_image_into_ffmpeg_view(query_interface_from_shared<IHostImage>(resource));
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    // The request takes reservations, not images, so the view is queried again and checked before
    // the push; a null reservation never reaches the request.
    auto reservation = query_interface_from_shared<IResourceReservation>(*wrapped);
    if (!reservation) {
        return std::unexpected(make_error(
            ErrorType::InterfaceError,
            "HostToFfmpegDomainConverter: output image does not implement IResourceReservation",
            "kestrel_implementations::nodes::filters::host_to_ffmpeg_domain_converter::do_execute"));
    }
    context.request.push_produced_resource(std::move(reservation));
    return false;
}

std::shared_ptr<IUnknown> construct_hosttoffmpegdomainconverter() {
    auto node = std::make_shared<HostToFfmpegDomainConverter>();
    ConverterSetup setup;
    // These arms mirror do_execute, which takes a host image and produces an FFmpeg view, so a
    // change to either one has to go with a change there.
    setup.domain_defaults = std::vector<PinDomainArm>{
        PinDomainArm{{IID_IHostHeapAllocatorDomain}, std::nullopt, PinSide::Input},
        PinDomainArm{{IID_IFfmpegHostDomain}, std::nullopt, PinSide::Output},
    };
    build_converter_node(node, setup);
    return std::static_pointer_cast<IHostToFfmpegDomainConverter>(node);
}

void register_implementation_hosttoffmpegdomainconverter() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Casts are registered before the constructor, so they are in place once the registry can
        // build a node. IHashable gets a cast although the supported table leaves it out.
        register_casts<HostToFfmpegDomainConverter, IHostToFfmpegDomainConverter, INode, IRequestProcessor,
                       INodeHashInvalidation, INegotiableFilter, IConverter, IHashable>();
        static const ConstructorRegistration kConverter{&IID_IHostToFfmpegDomainConverter,
                                                        &construct_hosttoffmpegdomainconverter};
        register_constructor(kConverter);
    });
}

}  // namespace kestrel
