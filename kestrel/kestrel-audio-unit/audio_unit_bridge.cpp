/*
 * Wraps the C functions of the Audio Unit shim in C++ types: it lists components, converts
 * four-character codes to and from text, and drives one plug-in instance through activation,
 * parameters, events and rendering. An Instance holds the shim's handle from creation until its
 * destructor releases it, and its active flag decides whether a render call reaches the shim.
 * Frame and channel counts are clamped or checked before they cross as 32-bit integers, and fixed
 * character fields come back as strings. Where a method returns an expected value, a nonzero
 * status becomes an error whose text is read from the handle straight away.
 */
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include <fmt/core.h>

#include "base/text.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_shim.h"

namespace kestrel::audio_unit {

namespace {

// Records offered in the first listing call; a longer list costs a second call.
constexpr std::size_t kFirstRoom = 512;
// Slack added on a retry, so that a few components appearing between two calls do not force
// another round.
constexpr std::size_t kMoreRoom = 32;
// Sizes the pointer arrays used for rendering and caps the channel counts given to the shim. The
// render error texts spell out 16, so they must change with it.
constexpr std::size_t kMaxPlanes = 16;
constexpr std::size_t kErrorBytes = 512;
constexpr std::size_t kParamTextBytes = 256;

AudioUnitError error_of(std::string text) { return AudioUnitError{std::move(text)}; }

// The values are given by position, so their order must match the fields of au_transport.
au_transport transport_record(const PluginTransport& transport) {
    return au_transport{transport.sample_rate,
                        transport.position,
                        transport.tempo,
                        static_cast<std::int32_t>(transport.time_signature_numerator),
                        static_cast<std::int32_t>(transport.time_signature_denominator),
                        transport.playing ? 1u : 0u};
}

// The code points of valid UTF-8, or nothing.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
    // The loop below reads continuation bytes without a bounds check, so it relies on this test
    // having rejected truncated sequences.
    if (!velmora::text::is_valid_utf8(text)) return std::nullopt;
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For "é", bytes C3 A9, the lead gives 3 and the next step (3 << 6)
        // | 0x29 = 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += length;
    }
    return points;
}

}  // namespace

// Reads the code from its highest byte down, so 0x61756678 gives "aufx". Each byte is taken as a
// code point from 0 to 0xFF, which parse_four_cc turns back into the same code; a zero byte
// becomes a NUL character inside the string.
std::string four_cc_text(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // Bytes from 0x80 up need two bytes in UTF-8: 0xA9 becomes C2 A9. Pushed as they are,
            // they would make the text invalid.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// Counts code points, not bytes, so a character such as "©" fills one place although it takes two
// bytes. Invalid UTF-8, any length other than four and code points above 0xFF give an error that
// quotes the input.
std::expected<std::uint32_t, AudioUnitError> parse_four_cc(std::string_view text) {
    const auto points = code_points(text);
    const bool fits = points && points->size() == 4 &&
                      std::all_of(points->begin(), points->end(), [](char32_t c) { return c <= 0xFF; });
    if (!fits) {
        return std::unexpected(AudioUnitError{
            fmt::format("{} is not a four-character OSType code", velmora::text::debug(text))});
    }
    std::uint32_t code = 0;
    // The first character ends up in the highest byte, matching the order in four_cc_text.
    for (char32_t c : *points) code = (code << 8) | static_cast<std::uint32_t>(c);
    return code;
}

// Takes the text up to the first NUL, or the whole field if there is none, so a completely filled
// field is not read past its end. The lossy conversion accepts bytes that are not valid UTF-8,
// such as a character cut off by the field's size.
std::string fixed_str(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return velmora::text::from_utf8_lossy(
        std::string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

// Parses the three codes in order and stops at the first bad one, putting that field's name before
// the error text so the caller can tell which was wrong.
std::expected<ComponentTriple, AudioUnitError> ComponentTriple::parse(std::string_view type,
                                                                      std::string_view subtype,
                                                                      std::string_view manufacturer) {
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"component_type", type}, {"component_subtype", subtype}, {"manufacturer", manufacturer}};
    // Filled in the same order as the table above, which is also the order of the triple returned
    // below.
    std::uint32_t codes[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        auto code = parse_four_cc(fields[i].second);
        if (!code)
            return std::unexpected(AudioUnitError{fmt::format("{}: {}", fields[i].first, code.error().text)});
        codes[i] = *code;
    }
    return ComponentTriple{codes[0], codes[1], codes[2]};
}

std::string ComponentTriple::display() const {
    return fmt::format("'{}' '{}' '{}'", four_cc_text(type), four_cc_text(subtype),
                       four_cc_text(manufacturer));
}

// Accepts exact, case-sensitive names; empty text is valid and means the default mode.
std::expected<LoadMode, AudioUnitError> LoadMode::parse(std::string_view text) {
    if (text.empty()) return LoadMode::Default;
    if (text == "in_process") return LoadMode::InProcess;
    if (text == "out_of_process") return LoadMode::OutOfProcess;
    return std::unexpected(
        AudioUnitError{fmt::format(R"({} is not a load mode: expected "", "in_process", or "out_of_process")",
                                   velmora::text::debug(text))});
}

// The reverse of parse: the default mode gives empty text, which parse reads back as the default.
std::string_view LoadMode::text() const noexcept {
    switch (value) {
        case InProcess: return "in_process";
        case OutOfProcess: return "out_of_process";
        case Default: break;
    }
    return "";
}

namespace detail {

// The lister fills what fits and returns the full count, so a count above the room means the list
// was cut. If it reports 600 for 512 records, the vector grows to 632 and the lister is asked
// again. A zero or negative count gives an empty list.
std::vector<ComponentInfo> list_components_through(const ComponentLister& lister) {
    std::vector<au_component_info> records(kFirstRoom);
    std::int32_t count = lister(records.data(), static_cast<std::int32_t>(records.size()));
    // The sign is tested before the cast, since a negative count would turn into a huge size.
    while (count > 0 && static_cast<std::size_t>(count) > records.size()) {
        records.resize(static_cast<std::size_t>(count) + kMoreRoom);
        count = lister(records.data(), static_cast<std::int32_t>(records.size()));
    }
    std::vector<ComponentInfo> infos;
    infos.reserve(static_cast<std::size_t>(std::max(count, 0)));
    // After the loop the count is no larger than the vector, so each index here is within it.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(count, 0)); ++i) {
        const au_component_info& record = records[i];
        infos.push_back(ComponentInfo{
            .triple = {record.type, record.subtype, record.manufacturer},
            .name = fixed_str(record.name),
            .version = record.version,
            .is_v3 = record.is_v3 != 0,
            .can_load_in_process = record.can_load_in_process != 0,
            .requires_async = record.requires_async != 0,
        });
    }
    return infos;
}

}  // namespace detail

std::expected<std::vector<ComponentInfo>, AudioUnitError> list_components() {
    return detail::list_components_through(au_component_list);
}

namespace host {

// A new instance counts as active, so it can render without a call to activate first.
Instance::Instance(au_instance* handle, double sample_rate, std::uint32_t max_frames)
    : handle_(handle), sample_rate_(sample_rate), max_frames_(max_frames), active_(true) {}

Instance::~Instance() { au_instance_release(handle_); }

std::expected<std::unique_ptr<Instance>, AudioUnitError> Instance::create(const InstanceConfig& config) {
    // Zeroed, so that if the shim writes no message the error text is empty rather than stray
    // bytes.
    std::array<char, kErrorBytes> error{};
    const double timeout = std::chrono::duration<double>(config.timeout).count();
    // Channels above 16 are lowered to 16, not refused: a request for 24 asks the shim for 16. The
    // timeout passes as seconds, with fractions kept.
    au_instance* handle =
        au_instance_create(config.triple.type, config.triple.subtype, config.triple.manufacturer,
                           static_cast<std::int32_t>(config.load_mode.shim_value()),
                           static_cast<std::int32_t>(std::min<std::uint32_t>(config.channels, kMaxPlanes)),
                           static_cast<std::int32_t>(std::min<std::uint32_t>(config.max_frames, INT32_MAX)),
                           error.data(), error.size(), config.sample_rate, timeout);
    // No Instance exists yet on this path, so the message comes from the local buffer and not from
    // err().
    if (handle == nullptr)
        return std::unexpected(error_of(fmt::format("{}: {}", config.triple.display(), fixed_str(error))));
    return std::unique_ptr<Instance>(new Instance(handle, config.sample_rate, config.max_frames));
}

// Reads the message kept with the handle, so call it directly after the failing shim call, before
// another call can replace the text.
AudioUnitError Instance::err() const {
    return error_of(velmora::text::from_utf8_lossy(au_instance_error(handle_)));
}

// Success stores the new rate and block size. A failure leaves those two as they were but marks
// the instance inactive, even if it was active before, so render calls are refused until a later
// activation succeeds.
std::expected<void, AudioUnitError> Instance::activate(std::uint32_t channels, std::uint32_t max_frames,
                                                       double sample_rate) {
    if (au_instance_activate(
            handle_, static_cast<std::int32_t>(std::min<std::uint32_t>(channels, kMaxPlanes)),
            static_cast<std::int32_t>(std::min<std::uint32_t>(max_frames, INT32_MAX)), sample_rate) != 0) {
        active_ = false;
        return std::unexpected(err());
    }
    active_ = true;
    sample_rate_ = sample_rate;
    max_frames_ = max_frames;
    return {};
}

// The handle and the stored format stay, so the same instance can be activated again.
void Instance::deactivate() {
    au_instance_deactivate(handle_);
    active_ = false;
}

std::expected<void, AudioUnitError> Instance::set_state(std::span<const std::uint8_t> state) {
    if (au_instance_set_state(handle_, state.data(), state.size()) != 0) return std::unexpected(err());
    return {};
}

// A parameter whose details can't be read is left out, so the result may be shorter than the
// shim's count and a position in it need not be the shim's index. Use the address to refer to a
// parameter.
std::vector<ParamInfo> Instance::params() const {
    std::vector<ParamInfo> params;
    const std::int32_t count = au_instance_param_count(handle_);
    for (std::int32_t i = 0; i < count; ++i) {
        // Cleared on each round, so no field carries over from the parameter before.
        au_param_info info{};
        if (au_instance_param_info(handle_, i, &info) != 0) continue;
        params.push_back(ParamInfo{info.address, fixed_str(info.identifier), fixed_str(info.display_name),
                                   info.value, info.min_value, info.max_value, info.unit, info.flags});
    }
    return params;
}

// Returns nothing when the shim reports a failure; a successful call with no text gives an empty
// string instead.
std::optional<std::string> Instance::query_param_string(std::uint64_t address, float value) const {
    std::array<char, kParamTextBytes> text{};
    if (au_instance_param_string(handle_, address, text.data(), text.size(), value) != 0) return std::nullopt;
    return fixed_str(text);
}

// A negative result becomes 0; cast directly, -1 would read as 4294967295 samples.
std::uint32_t Instance::latency_samples() const {
    return static_cast<std::uint32_t>(std::max(au_instance_latency_samples(handle_), 0));
}

bool Instance::accepts_midi() const { return au_instance_accepts_midi(handle_) != 0; }

// The second argument picks the direction: 1 for input here, 0 for output below.
std::uint32_t Instance::input_channels() const {
    return static_cast<std::uint32_t>(std::max(au_instance_bus_channels(handle_, 1), 0));
}

std::uint32_t Instance::output_channels() const {
    return static_cast<std::uint32_t>(std::max(au_instance_bus_channels(handle_, 0), 0));
}

std::expected<void, AudioUnitError> Instance::schedule_midi(std::int32_t offset,
                                                            std::span<const std::uint8_t> message) {
    // The length is capped before the cast, so a very large span can't become a negative count.
    if (au_schedule_midi(handle_, offset, message.data(),
                         static_cast<std::int32_t>(std::min<std::size_t>(message.size(), INT32_MAX))) != 0)
        return std::unexpected(err());
    return {};
}

std::expected<void, AudioUnitError> Instance::schedule_param(std::uint64_t address, std::int32_t offset,
                                                             float value) {
    if (au_schedule_param(handle_, address, offset, value) != 0) return std::unexpected(err());
    return {};
}

// Raw pointers carry no length, so the caller must make sure that each plane holds at least the
// given number of frames. The overload taking spans checks this itself.
std::expected<void, AudioUnitError> Instance::render(std::span<const float* const> inputs,
                                                     std::span<float* const> outputs, std::uint32_t frames,
                                                     const PluginTransport& transport) {
    if (!active_) return std::unexpected(error_of("render on an inactive instance"));
    return render_planes(inputs, outputs, frames, transport);
}

std::expected<void, AudioUnitError> Instance::render(std::span<const std::span<const float>> inputs,
                                                     std::span<const std::span<float>> outputs,
                                                     std::uint32_t frames, const PluginTransport& transport) {
    if (!active_) return std::unexpected(error_of("render on an inactive instance"));
    // Starts at the largest value, so a call with no planes passes the length test. With planes of
    // 512 and 256 samples and 512 frames, the shortest is 256 and the call is refused.
    std::size_t shortest = SIZE_MAX;
    for (const auto& plane : inputs) shortest = std::min(shortest, plane.size());
    for (const auto& plane : outputs) shortest = std::min(shortest, plane.size());
    if (shortest < frames)
        return std::unexpected(
            error_of(fmt::format("a render plane is shorter than the {}-frame block", frames)));
    // render_planes makes the same check, but the arrays below are filled before it runs, so more
    // than 16 planes must be stopped here.
    if (inputs.size() > kMaxPlanes || outputs.size() > kMaxPlanes)
        return std::unexpected(error_of("more than 16 channels on a main bus"));
    std::array<const float*, kMaxPlanes> input_planes{};
    std::array<float*, kMaxPlanes> output_planes{};
    for (std::size_t c = 0; c < inputs.size(); ++c) input_planes[c] = inputs[c].data();
    for (std::size_t c = 0; c < outputs.size(); ++c) output_planes[c] = outputs[c].data();
    // Passes on only the entries that were filled, so the channel counts stay those of the caller.
    return render_planes(std::span(input_planes).first(inputs.size()),
                         std::span(output_planes).first(outputs.size()), frames, transport);
}

// The common end of both render overloads, which have already checked that the instance is active.
// It copies the plane pointers, not the samples, so the shim works on the caller's buffers.
std::expected<void, AudioUnitError> Instance::render_planes(std::span<const float* const> inputs,
                                                            std::span<float* const> outputs,
                                                            std::uint32_t frames,
                                                            const PluginTransport& transport) {
    if (inputs.size() > kMaxPlanes || outputs.size() > kMaxPlanes)
        return std::unexpected(error_of("more than 16 channels on a main bus"));
    std::array<const float*, kMaxPlanes> input_list{};
    std::array<float*, kMaxPlanes> output_list{};
    std::copy(inputs.begin(), inputs.end(), input_list.begin());
    std::copy(outputs.begin(), outputs.end(), output_list.begin());
    const au_transport record = transport_record(transport);
    // Must come before au_render, so that the block is rendered with its own position and tempo
    // rather than those of the block before.
    au_set_transport(handle_, &record);
    // With no inputs the shim gets a null list and a count of 0; the output list is passed even
    // when its count is 0.
    if (au_render(handle_, inputs.empty() ? nullptr : input_list.data(),
                  static_cast<std::int32_t>(inputs.size()), output_list.data(),
                  static_cast<std::int32_t>(outputs.size()),
                  static_cast<std::int32_t>(std::min<std::uint32_t>(frames, INT32_MAX))) != 0)
        return std::unexpected(err());
    return {};
}

// Advances a block without audio planes, but with the same active check and the same transport
// update before the shim call.
std::expected<void, AudioUnitError> Instance::render_events(std::uint32_t frames,
                                                            const PluginTransport& transport) {
    if (!active_) return std::unexpected(error_of("render on an inactive instance"));
    const au_transport record = transport_record(transport);
    au_set_transport(handle_, &record);
    if (au_render_events(handle_, static_cast<std::int32_t>(std::min<std::uint32_t>(frames, INT32_MAX))) != 0)
        return std::unexpected(err());
    return {};
}

std::uint32_t Instance::midi_output_count() const {
    return static_cast<std::uint32_t>(std::max(au_midi_output_count(handle_), 0));
}

std::uint32_t Instance::midi_output_dropped() const {
    return static_cast<std::uint32_t>(std::max(au_midi_output_dropped(handle_), 0));
}

std::optional<MidiOutputEvent> Instance::query_midi_output(std::uint32_t index) const {
    // A larger index would turn negative in the cast below.
    if (index > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
    au_midi_output_event event{};
    // The record's size goes along with its address, so the shim is told how much room it has.
    if (au_midi_output_event_at(handle_, static_cast<std::int32_t>(index), &event, sizeof event) != 0)
        return std::nullopt;
    MidiOutputEvent out;
    out.offset = static_cast<std::uint32_t>(std::max(event.offset, 0));
    // Caps the reported length at 16. The copy below takes the whole data field whatever the
    // length is, so readers must use the length to find the end of the message.
    out.length = static_cast<std::uint8_t>(std::min<std::uint32_t>(event.length, 16));
    std::copy(std::begin(event.data), std::end(event.data), out.data.begin());
    return out;
}

}  // namespace host

}  // namespace kestrel::audio_unit
