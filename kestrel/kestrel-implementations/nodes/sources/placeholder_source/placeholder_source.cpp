/*
 * Serves a video stream of one solid colour together with an audio stream. The colour and the
 * negotiated size and pixel format are painted once into a template image, which each video
 * request shares under its own timestamp instead of painting a new frame. Reserving builds the
 * template on demand, executing rebuilds it if it has gone, and a video cancel or a completed
 * video pin releases it. The pin properties must be committed before the first video request, and
 * the colour is locked from the first successful build onwards.
 */
#include "kestrel/kestrel-implementations/nodes/sources/placeholder_source/placeholder_source.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/float_text.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Joins adjacent string literals, so the argument must itself be a literal and not a variable.
#define KESTREL_PLACEHOLDER_FN(name) \
    "kestrel_implementations::nodes::sources::placeholder_source::PlaceholderSource::" name

namespace {

constexpr std::string_view kPlaceholderSourceTypeName = "PlaceholderSource";
// Used both when the template is reserved and when the produced frame is pushed, so the two steps
// refer to the same resource name.
constexpr std::string_view kTemplateTag = "template";
constexpr std::string_view kPlaceholderSourceLogTarget =
    "kestrel_implementations::nodes::sources::placeholder_source";

// The register_casts call at the end names these same interfaces plus IHashable. An interface
// added to one list belongs in the other as well.
constexpr std::array<const InterfaceId*, 7> kPlaceholderSourceSupported{
    &IID_IPlaceholderSource,   &IID_ISource,        &IID_INode,
    &IID_IRequestProcessor,    &IID_IRequestMapper, &IID_INodePropertyPolicy,
    &IID_INodeHashInvalidation};

// The pixel formats offered by the video pin in construct_placeholdersource repeat this list.
// Widening one without the other would either offer a format that check_output_property refuses or
// hide one that it accepts.
constexpr std::array<NamedPixelFormat, 4> kFillable{NamedPixelFormat::ARGB, NamedPixelFormat::ABGR,
                                                    NamedPixelFormat::ZRGB, NamedPixelFormat::ZBGR};

// The format's display text: its name, or "custom".
std::string format_text(const PixelFormat& format) {
    if (auto named = format.named()) return std::string(debug(*named));
    return "custom";
}

bool is_fillable(const PixelFormat& format) {
    // A format without a name yields an empty optional and is refused, whatever its layout.
    auto named = format.named();
    return named && std::find(kFillable.begin(), kFillable.end(), *named) != kFillable.end();
}

KestrelError paint_error(std::string message) {
    return make_error(ErrorType::InternalError, std::move(message),
                      "kestrel_implementations::nodes::sources::placeholder_source::paint_packed_fill");
}

// Writes the colour (alpha, red, green, blue bytes) as whole 4-byte pixels over every line of plane 0,
// in the component order of the format's plane 0; a padding byte takes the alpha value.
KestrelResult<void> paint_packed_fill(IHostImage& image, const PixelFormat& format,
                                      const std::array<std::uint8_t, 4>& argb) {
    // The byte order comes from the format's own description, so one loop serves all the fillable
    // formats. If plane 0 lists Blue, Green, Red, Alpha, the colour {255, 16, 32, 48} is written
    // as the bytes 48, 32, 16, 255.
    const std::vector<std::vector<Component>> order = format.get_planar_component_order();
    if (order.empty())
        return std::unexpected(
            paint_error(fmt::format("paint_packed_fill: {} has no planes", format_text(format))));
    // Exactly four components are needed because the pixel below is a four-byte pattern indexed by
    // this list.
    if (order[0].size() != 4) {
        return std::unexpected(paint_error(
            fmt::format("paint_packed_fill: {} is not a packed 4-component format", format_text(format))));
    }
    std::array<std::uint8_t, 4> pixel{};
    for (std::size_t i = 0; i < 4; ++i) {
        switch (order[0][i]) {
            case Component::Alpha: pixel[i] = argb[0]; break;
            case Component::Red: pixel[i] = argb[1]; break;
            case Component::Green: pixel[i] = argb[2]; break;
            case Component::Blue: pixel[i] = argb[3]; break;
            default:
                return std::unexpected(
                    paint_error(fmt::format("paint_packed_fill: unexpected component {} in {}",
                                            debug(order[0][i]), format_text(format))));
        }
    }
    std::optional<ImagePlaneDataMut> plane = image.query_plane_with_data_mut(0);
    if (!plane) return std::unexpected(paint_error("paint_packed_fill: no plane 0"));
    const std::uint64_t lines = plane->plane.height;
    for (std::uint64_t y = 0; y < lines; ++y) {
        // Lines are fetched one by one, so the code makes no assumption about the distance between
        // them in memory.
        std::optional<std::span<std::uint8_t>> line = image.query_plane_line_data_mut(0, y);
        if (!line)
            return std::unexpected(
                paint_error(fmt::format("paint_packed_fill: missing line {} of {}", y, lines)));
        // Rounds down to whole pixels so that the four-byte copy cannot run past the line. A line
        // of 10 bytes gets 8 painted and its last 2 left alone.
        const std::size_t whole = line->size() / 4 * 4;
        for (std::size_t x = 0; x < whole; x += 4) std::memcpy(line->data() + x, pixel.data(), 4);
    }
    return {};
}

// Reads a property from a pin and returns a copy, because held points into the local value, which
// ends with the function. An absent property and one of another type both come back empty, so
// callers need a single check.
template <PropertyId Id>
std::optional<PropertyValue<Id>> committed(const std::shared_ptr<IOutputPin>& pin) {
    std::optional<Property> value = pin->query_property_value(Id);
    if (!value) return std::nullopt;
    const PropertyValue<Id>* held = value->get<Id>();
    if (held == nullptr) return std::nullopt;
    return *held;
}

}  // namespace

std::uint8_t fill_component_byte(float component) noexcept {
    // Clamping first keeps the conversion to a byte in range, so 1.7 gives 255 and -0.2 gives 0.
    // Halves round away from zero: 0.5 becomes 127.5 and then 128.
    const float scaled = std::round(std::clamp(component, 0.0f, 1.0f) * 255.0f);
    return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

// The detail object is built inside the base class initialiser, so the node id and both domains
// are in place before SourceNode's constructor runs.
PlaceholderSource::PlaceholderSource(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                     std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : SourceNode(kPlaceholderSourceTypeName, [&] {
          auto detail = std::make_unique<PlaceholderSourceDetail>();
          detail->core.node_id = new_v4_uuid();
          detail->heap_domain = std::move(heap);
          detail->memory_domain = std::move(ledger);
          return detail;
      }()) {}

std::span<const InterfaceId* const> PlaceholderSource::get_supported_interface_ids() const {
    return kPlaceholderSourceSupported;
}

// ------------------------------------------------------------------ fill colour

KestrelResult<void> PlaceholderSource::set_argb_fill_color(float alpha, float red, float green, float blue) {
    // Infinity and NaN are refused here, since clamping does not turn NaN into a usable number.
    // Finite values outside 0 to 1 are accepted and clamped later, when the template is painted.
    if (!std::isfinite(alpha) || !std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue)) {
        using velmora::float_text::display;
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("set_argb_fill_color: components must be finite, got ({}, {}, {}, {})",
                                   display(alpha), display(red), display(green), display(blue)),
                       KESTREL_PLACEHOLDER_FN("set_argb_fill_color")));
    }
    Write detail(*this);
    // Tests the flag and not the image, because the image may have been released while frames in
    // the old colour have already gone out. Refusing the change keeps one colour for the whole
    // stream.
    if (detail->template_built) {
        return std::unexpected(make_error(
            ErrorType::InvalidState,
            "set_argb_fill_color: the video template is already built — the fill color is configure-time API "
            "(set it before the first video request)",
            KESTREL_PLACEHOLDER_FN("set_argb_fill_color")));
    }
    detail->fill_argb = {alpha, red, green, blue};
    return {};
}

void PlaceholderSource::hash_request_inputs(KEHasher& hasher) const {
    const std::array<float, 4> argb = Read(*this)->fill_argb;
    // Hashes the exact bits of the unclamped floats in alpha, red, green, blue order. Changing the
    // order or rounding first would change the hashes, and colours such as 1.0 and 2.0 hash apart
    // although both paint as 255.
    for (float component : argb) hasher.write_u32(std::bit_cast<std::uint32_t>(component));
}

// ------------------------------------------------------------------ pins

std::optional<MediaType> PlaceholderSource::classify_request_pin(const std::optional<Uuid>& pin_id) const {
    // Without this return, an empty argument would compare equal to a pin id that has not been set
    // yet and be classified as video.
    if (!pin_id) return std::nullopt;
    Read detail(*this);
    if (detail->video_pin_id == pin_id) return MediaType::Video;
    if (detail->audio_pin_id == pin_id) return MediaType::Audio;
    return std::nullopt;
}

std::string PlaceholderSource::pin_not_found_text() const {
    return fmt::format("{}: {} output pin not found", kPlaceholderSourceTypeName, debug(MediaType::Audio));
}

// Finds the pin by the id stored at construction, not by its position in the list. An id that is
// not set and an id that matches no pin end in the same error.
KestrelResult<std::shared_ptr<IOutputPin>> PlaceholderSource::get_output_pin(MediaType kind) const {
    std::optional<Uuid> wanted;
    std::vector<std::shared_ptr<IOutputPin>> pins;
    {
        // The id and the pin list are copied in this scope, so the Read access has ended before
        // the pins are called.
        Read detail(*this);
        wanted = kind == MediaType::Video ? detail->video_pin_id : detail->audio_pin_id;
        pins = detail->core.output_pins;
    }
    if (wanted) {
        for (const auto& pin : pins) {
            if (pin->get_pin_id() == *wanted) return pin;
        }
    }
    return std::unexpected(
        make_error(ErrorType::InternalError,
                   fmt::format("{}: {} output pin not found", kPlaceholderSourceTypeName, debug(kind)),
                   KESTREL_PLACEHOLDER_FN("get_output_pin")));
}

// Checks one proposed value before it is accepted. Each test asks for one property type and gets
// null for others, so a value that is none of the three passes untouched.
KestrelResult<void> PlaceholderSource::check_output_property(const Property& value) const {
    // A size of 1920x0 is refused here, before it can reach image creation in
    // ensure_video_template_built.
    if (const Dimensions* dims = value.get<PropertyId::VideoDimensions>();
        dims && (dims->w == 0 || dims->h == 0)) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("{}: video dimensions must be non-zero, got {}x{}",
                                                      kPlaceholderSourceTypeName, dims->w, dims->h),
                                          KESTREL_PLACEHOLDER_FN("set_output_property_value")));
    }
    // Both parts must be positive for the rate to mean anything: 30000 ticks per second with 1001
    // ticks per sample passes as about 29.97 frames per second, while a zero in either place is
    // refused.
    if (const Timebase* rate = value.get<PropertyId::VideoNominalFrameRate>();
        rate && (rate->ticks_per_sample <= 0 || rate->ticks_per_second == 0)) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("{}: video frame rate must be positive", kPlaceholderSourceTypeName),
                       KESTREL_PLACEHOLDER_FN("set_output_property_value")));
    }
    if (const PixelFormat* format = value.get<PropertyId::VideoPixelFormat>();
        format && !is_fillable(*format)) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("{}: cannot paint pixel format {} (fillable: ARGB, ABGR, ZRGB, ZBGR)",
                                   kPlaceholderSourceTypeName, format->debug()),
                       KESTREL_PLACEHOLDER_FN("set_output_property_value")));
    }
    return {};
}

// ------------------------------------------------------------------ the video template

KestrelResult<bool> PlaceholderSource::ensure_video_template_built() {
    if (Read(*this)->video_template) return true;
    auto pin = get_output_pin(MediaType::Video);
    if (!pin) return std::unexpected(std::move(pin.error()));
    auto not_committed = [](std::string_view property) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("{}: video pin has no committed {} — negotiate before requests",
                                   kPlaceholderSourceTypeName, property),
                       KESTREL_PLACEHOLDER_FN("ensure_video_template_built")));
    };
    // Size and format are read from the pin on each build, so a rebuild after a release follows
    // what is committed at that moment.
    std::optional<Dimensions> dimensions = committed<PropertyId::VideoDimensions>(*pin);
    if (!dimensions) return not_committed("VideoDimensions");
    std::optional<PixelFormat> format = committed<PropertyId::VideoPixelFormat>(*pin);
    if (!format) return not_committed("VideoPixelFormat");
    const std::array<float, 4> argb = Read(*this)->fill_argb;

    // The zero timestamp is only a filler, as execute_video gives each shared frame the time of
    // its request.
    auto image = create_host_heap_image(dimensions->w, dimensions->h, *format, ColorSpace::Unspecified,
                                        ColorRange::Full, FieldOrder::Unspecified,
                                        Timestamp{0.0, kCanonicalTimebase}, false);
    if (!image) {
        // Running out of resources is the one failure that is not passed on as an error.
        if (image.error().error_type() == ErrorType::ResourceError) return false;
        return std::unexpected(std::move(image.error()));
    }
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = fill_component_byte(argb[i]);
    // A new heap image is all zero bytes, so a colour of four zero bytes needs no paint.
    if (bytes != std::array<std::uint8_t, 4>{}) {
        if (auto painted = paint_packed_fill(**image, *format, bytes); !painted)
            return std::unexpected(std::move(painted.error()));
    }
    // The image and the flag are stored together and only after painting has succeeded. A failed
    // paint therefore leaves no partly filled template behind and does not lock the colour.
    Write detail(*this);
    detail->video_template = std::move(*image);
    detail->template_built = true;
    return true;
}

// Makes sure the template exists, offers it as the request's reservation and finalises. The result
// is true while the request is still not resourced, the reverse of what
// ensure_video_template_built returns.
KestrelResult<bool> PlaceholderSource::reserve_video(LocalRequest& request, const Uuid& node) {
    auto ready = ensure_video_template_built();
    if (!ready) return std::unexpected(std::move(ready.error()));
    std::shared_ptr<IUnknown> held;
    std::shared_ptr<IHostMemoryLedgerDomain> ledger;
    {
        Read detail(*this);
        // Read again after the build, because a cancel may have released the template in between.
        // That is why the reservation below tests held as well as the build result.
        held = detail->video_template;
        ledger = detail->memory_domain;
    }
    request.try_reserve(kTemplateTag, ledger->get_resource_domain_id(), held, *ready && held);
    if (auto finalized = request.finalize_reservations(node); !finalized)
        return std::unexpected(std::move(finalized.error()));
    // The state is asked for after finalising, since that is the step that settles the node's
    // reservations.
    return request.read_request()->query_request_state_for_node(node) != RequestState::Resourced;
}

KestrelResult<bool> PlaceholderSource::execute_video(LocalRequest& request) {
    // This copy of the pointer keeps the image alive for the rest of the method, even if a cancel
    // or completion resets the member meanwhile.
    std::shared_ptr<IHostImage> image = Read(*this)->video_template;
    if (!image) {
        auto ready = ensure_video_template_built();
        if (!ready) return std::unexpected(std::move(ready.error()));
        // True reports that the resource is not available, matching the meaning used by
        // reserve_video. A delivered frame returns false at the end.
        if (!*ready) return true;
        image = Read(*this)->video_template;
        if (!image) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format("{}: video template missing after rebuild", kPlaceholderSourceTypeName),
                KESTREL_PLACEHOLDER_FN("execute_video")));
        }
    }
    // Makes a view of the template with this request's time, so the pixels are not painted again
    // and the template keeps its own timestamp.
    auto frame = image->share_image_with_presentation_time(request.local_timestamp);
    if (!frame) return std::unexpected(std::move(frame.error()));
    auto produced = query_interface_from_shared<IResourceReservation>(std::move(*frame));
    if (!produced) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "shared image view does not expose IResourceReservation",
                                          KESTREL_PLACEHOLDER_FN("execute_video")));
    }
    if (auto pushed = walk_and_push_produced(request, std::move(produced), kTemplateTag); !pushed)
        return std::unexpected(std::move(pushed.error()));
    return false;
}

void PlaceholderSource::on_cancel(std::optional<MediaType> kind) {
    // Drops the image but leaves template_built set, so the colour stays locked and the next video
    // request rebuilds the template. An audio cancel does not touch it.
    if (kind == MediaType::Video) Write(*this)->video_template.reset();
}

// Frees the template once the video pin has completed, so an idle node does not hold a full frame.
// A later request can still build it again.
KestrelResult<void> PlaceholderSource::complete_request_range(const LocalRequest&) {
    std::optional<Uuid> video;
    std::shared_ptr<RequestListExecutor> executor;
    {
        Read detail(*this);
        video = detail->video_pin_id;
        executor = detail->core.executor;
    }
    // The executor is asked after the Read scope has closed, and the Write access is taken only
    // for the reset itself. Both pointers are tested because either may still be unset.
    if (video && executor && executor->get_pin_state(*video) == NodeState::Completed)
        Write(*this)->video_template.reset();
    return {};
}

// ------------------------------------------------------------------ audio

KestrelResult<void> PlaceholderSource::fill_audio(IHostAudioBuffer& buffer,
                                                  const CommittedAudioFormat& format,
                                                  const LocalRequest& request) {
    // A planar buffer is made without storage, which reads as silence.
    if (format.packing == AudioChannelPacking::Planar) return {};
    // Reached only for packings other than planar, and the length comes from the request's
    // duration.
    return generate_audio(buffer, 0, request.duration());
}

// ------------------------------------------------------------------ construction

std::shared_ptr<IUnknown> construct_placeholdersource() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto node = std::make_shared<PlaceholderSource>(std::move(heap), std::move(ledger));
    PlaceholderSource::install_executor(node, {MediaType::Video, MediaType::Audio});

    OutputPinSpec video;
    video.initial.insert(Property::of<PropertyId::VideoStreamIndex>(0));
    // Size and frame rate are offered without limits here, and check_output_property rejects the
    // unusable values. Only the pixel format is narrowed in the offer itself.
    video.offers = {{PropertyId::VideoDimensions, AvailablePropertyValues::any()},
                    {PropertyId::VideoNominalFrameRate, AvailablePropertyValues::any()},
                    {PropertyId::VideoPixelFormat,
                     AvailablePropertyValues::values(
                         {Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ARGB),
                          Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ABGR),
                          Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB),
                          Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZBGR)})}};
    // The video pin first, then the audio pin.
    auto pins = node->build_pins({std::move(video), OutputPinSpec::audio()});
    if (!pins) {
        VELMORA_WARN(kPlaceholderSourceLogTarget, "PlaceholderSource construction failed: {}",
                     pins.error().display());
        return nullptr;
    }
    {
        PlaceholderSource::Write detail(*node);
        // The indexes follow the order of the specs passed to build_pins. Swapping the specs
        // without swapping these would make classify_request_pin take audio requests for video.
        detail->video_pin_id = (*pins)[0];
        detail->audio_pin_id = (*pins)[1];
    }
    // Runs last, when both pin ids are stored and the Write access above has ended.
    node->after_build();
    return node;
}

void register_implementation_placeholdersource() {
    static std::once_flag once;
    // Repeated calls do nothing, even from several threads, so the casts and the constructor are
    // registered once. The casts come first, so they are in place before the constructor can be
    // looked up.
    std::call_once(once, [] {
        register_casts<PlaceholderSource, IPlaceholderSource, ISource, INode, IRequestProcessor,
                       IRequestMapper, INodePropertyPolicy, INodeHashInvalidation, IHashable>();
        // Static storage keeps the registration alive after the lambda returns.
        static const ConstructorRegistration kPlaceholder{&IID_IPlaceholderSource,
                                                          &construct_placeholdersource};
        register_constructor(kPlaceholder);
    });
}

}  // namespace kestrel
