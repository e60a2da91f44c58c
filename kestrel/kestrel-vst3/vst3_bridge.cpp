/*
 * Carries calls on the bridge's abstract module and instance over to a C shim, and turns the
 * shim's status codes, null handles and character buffers into expected values and strings.
 * Opening a module wraps the shim's module handle, instantiating makes an instance handle from it,
 * and each wrapper releases its handle when destroyed. An instance starts inactive: activation has
 * to succeed before a block is processed, and it sets the frame limit that later blocks are
 * checked against. Processing validates the block first, then converts planes, transport,
 * parameter points and notes to the shim's types and passes them on in one call.
 */
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/core.h>

#include "base/text.hpp"
#include "kestrel/kestrel-vst3/shim/vst3_shim.h"

namespace kestrel::vst3 {

namespace {

constexpr std::size_t kErrorBufferSize = 512;

class ShimInstance final : public Instance {
public:
    explicit ShimInstance(vst3_instance* instance) : instance_(instance) {
        // Capacity taken here keeps the first blocks from growing the lists. A block with more
        // than 64 points or notes still works, but growing the list allocates inside process.
        points_.reserve(64);
        notes_.reserve(64);
    }
    // The wrapper is the handle's sole owner. Copying is deleted because two copies would release
    // the same handle twice.
    ~ShimInstance() override { vst3_instance_release(instance_); }
    ShimInstance(const ShimInstance&) = delete;
    ShimInstance& operator=(const ShimInstance&) = delete;

    std::expected<void, Vst3Error> activate(std::uint32_t max_block_frames, double sample_rate) override {
        // The shim takes a signed count, so larger values are capped instead of wrapping negative:
        // 4000000000 becomes 2147483647. It also keeps max_block_ from ever being negative.
        const auto block = static_cast<std::int32_t>(std::min<std::uint32_t>(max_block_frames, INT32_MAX));
        if (vst3_instance_activate(instance_, block, sample_rate) != 0) {
            // A failed activation also ends an earlier successful one. max_block_ keeps its old
            // value then, which does no harm because process tests active_ before it reads the
            // limit.
            active_ = false;
            return std::unexpected(err());
        }
        active_ = true;
        max_block_ = block;
        return {};
    }

    void deactivate() override {
        vst3_instance_deactivate(instance_);
        active_ = false;
    }

    bool is_active() const override { return active_; }

    std::uint32_t input_channels() const override { return channels(1); }
    std::uint32_t output_channels() const override { return channels(0); }

    std::expected<void, Vst3Error> process(std::span<const std::span<const float>> inputs,
                                           std::span<const std::span<float>> outputs, std::uint32_t frames,
                                           const PluginTransport& transport,
                                           std::span<const ParamPoint> params,
                                           std::span<const NoteEventRecord> events) override {
        if (!active_) return std::unexpected(Vst3Error{"process on an inactive instance"});
        // Has to come before the planes are copied: input_planes and output_planes are fixed
        // arrays of kMaxMainChannels entries and the copy loops don't check bounds.
        if (inputs.size() > kMaxMainChannels || outputs.size() > kMaxMainChannels)
            return std::unexpected(Vst3Error{"more than 16 channels on a main bus"});
        // The cast is sound because max_block_ is never negative. Passing this test also means
        // that frames fits the signed count given to the shim.
        if (frames > static_cast<std::uint32_t>(max_block_))
            return std::unexpected(Vst3Error{"block size exceeds the activated maximum"});
        // Planes may be longer than the block, never shorter, since the shim receives bare
        // pointers without lengths. With zero frames even empty planes pass.
        const auto short_plane = [&](const auto& plane) { return plane.size() < frames; };
        if (std::ranges::any_of(inputs, short_plane) || std::ranges::any_of(outputs, short_plane))
            return std::unexpected(
                Vst3Error{fmt::format("a process plane is shorter than the {}-frame block", frames)});

        // Entries past the given planes stay null. With one input plane, slot 0 points at its
        // samples and slots 1 to 15 are null.
        std::array<const float*, kMaxMainChannels> input_planes{};
        std::array<float*, kMaxMainChannels> output_planes{};
        for (std::size_t i = 0; i < inputs.size(); ++i) input_planes[i] = inputs[i].data();
        for (std::size_t i = 0; i < outputs.size(); ++i) output_planes[i] = outputs[i].data();

        const vst3_transport shim_transport{transport.sample_rate,
                                            transport.position,
                                            transport.tempo,
                                            static_cast<std::int32_t>(transport.time_signature_numerator),
                                            static_cast<std::int32_t>(transport.time_signature_denominator),
                                            transport.playing ? 1 : 0};
        // Clearing a vector keeps its capacity, so once a list has held the largest block so far,
        // refilling it allocates nothing. Both lists are rebuilt for each block; no point or note
        // carries over to the next.
        points_.clear();
        for (const ParamPoint& p : params)
            points_.push_back(vst3_param_point{p.id, p.value, p.sample_offset});
        notes_.clear();
        for (const NoteEventRecord& e : events) {
            notes_.push_back(vst3_note_event{e.note_off ? 1 : 0, static_cast<std::int32_t>(e.sample_offset),
                                             e.pitch, static_cast<std::int16_t>(e.channel), e.velocity});
        }
        // The shim gets pointers into this object's lists and this call's stack arrays. The arrays
        // and the transport are gone once process returns, so they serve for this one call only.
        if (vst3_process(instance_, inputs.empty() ? nullptr : input_planes.data(), output_planes.data(),
                         static_cast<std::int32_t>(frames), &shim_transport, points_.data(),
                         static_cast<std::int32_t>(points_.size()), notes_.data(),
                         static_cast<std::int32_t>(notes_.size())) != 0)
            return std::unexpected(err());
        return {};
    }

    std::expected<void, Vst3Error> set_param(std::uint32_t id, double value) override {
        if (vst3_instance_param_set(instance_, id, value) != 0) return std::unexpected(err());
        return {};
    }

    std::expected<void, Vst3Error> set_state(std::span<const std::uint8_t> component,
                                             std::span<const std::uint8_t> controller) override {
        // An empty span is passed as a null pointer with size 0, whatever its data() holds, so
        // either half of the state can be left out.
        if (vst3_instance_set_state(instance_, component.empty() ? nullptr : component.data(),
                                    component.size(), controller.empty() ? nullptr : controller.data(),
                                    controller.size()) != 0)
            return std::unexpected(err());
        return {};
    }

    std::vector<ParamInfo> params() override {
        std::vector<ParamInfo> found;
        const std::int32_t count = vst3_instance_param_count(instance_);
        for (std::int32_t i = 0; i < count; ++i) {
            vst3_param_info info{};
            // An index whose description fails is skipped, so the result can be shorter than count
            // and a position in it is not necessarily the shim's index. Use the id to address a
            // parameter.
            if (vst3_instance_param_info(instance_, i, &info) != 0) continue;
            found.push_back(ParamInfo{info.id, fixed_str(info.title), fixed_str(info.units),
                                      info.default_value, info.step_count, info.can_automate != 0,
                                      info.is_bypass != 0, info.read_only != 0});
        }
        return found;
    }

    std::optional<std::string> param_string(std::uint32_t id, double value) override {
        std::array<char, 256> text{};
        if (vst3_instance_param_string(instance_, id, value, text.data(), text.size()) != 0)
            return std::nullopt;
        return fixed_str(text);
    }

    Vst3Error err() const override {
        const char* text = vst3_instance_error(instance_);
        // strlen leaves the terminator out, so fixed_str finds no NUL and takes the whole text;
        // the call still serves to replace invalid UTF-8.
        return Vst3Error{fixed_str(std::span(text, std::strlen(text)))};
    }

private:
    // A nonzero argument asks for the input side and 0 for the output side. A negative answer from
    // the shim counts as no channels; cast directly, -1 would become 4294967295.
    std::uint32_t channels(std::int32_t input) const {
        return static_cast<std::uint32_t>(std::max(vst3_instance_bus_channels(instance_, input), 0));
    }

    vst3_instance* instance_;
    bool active_ = false;
    std::int32_t max_block_ = 0;
    std::vector<vst3_param_point> points_;  // reused from block to block
    std::vector<vst3_note_event> notes_;
};

class ShimModule final : public Module {
public:
    explicit ShimModule(vst3_module* module) : module_(module) {}
    ~ShimModule() override { vst3_module_release(module_); }
    ShimModule(const ShimModule&) = delete;
    ShimModule& operator=(const ShimModule&) = delete;

    std::expected<std::unique_ptr<Instance>, Vst3Error> instantiate(std::string_view class_id,
                                                                    std::int32_t channels) override {
        // The shim reads the id as a C string, which ends at the first NUL. Without this test an
        // id with a NUL inside would be cut there and looked up as a different, shorter one.
        if (class_id.find('\0') != std::string_view::npos)
            return std::unexpected(Vst3Error{"uid contains NUL"});
        std::array<char, kErrorBufferSize> error{};
        // A string_view need not be terminated, so c_str() needs this copy.
        const std::string uid(class_id);
        vst3_instance* instance =
            vst3_instance_create(module_, uid.c_str(), channels, error.data(), error.size());
        if (instance == nullptr) return std::unexpected(Vst3Error{fixed_str(error)});
        return std::make_unique<ShimInstance>(instance);
    }

    std::vector<ClassInfo> classes() const override {
        std::vector<ClassInfo> found;
        const std::int32_t count = vst3_module_class_count(module_);
        for (std::int32_t i = 0; i < count; ++i) {
            std::array<char, VST3_SHIM_CLASS_RECORD_SIZE> record{};
            if (vst3_module_class_info(module_, i, record.data()) != 0) continue;
            // The fields lie end to end at fixed widths: 33 bytes of uid, then name at 33, vendor
            // at 161, version at 289, category at 353, subcategories at 417 and sdk_version at
            // 545, ending at 609. The offsets must change together with the shim's record layout,
            // and the record must hold at least 609 bytes.
            const std::span<const char> r(record);
            found.push_back(ClassInfo{fixed_str(r.subspan(0, 33)), fixed_str(r.subspan(33, 128)),
                                      fixed_str(r.subspan(161, 128)), fixed_str(r.subspan(289, 64)),
                                      fixed_str(r.subspan(353, 64)), fixed_str(r.subspan(417, 128)),
                                      fixed_str(r.subspan(545, 64))});
        }
        return found;
    }

private:
    vst3_module* module_;
};

}  // namespace

std::string fixed_str(std::span<const char> bytes) {
    // When no NUL is present, find returns the end and the whole span is taken, so a field filled
    // to its last byte is read without running past it.
    const auto end = std::ranges::find(bytes, '\0');
    return velmora::text::from_utf8_lossy(
        std::string_view(bytes.data(), static_cast<std::size_t>(end - bytes.begin())));
}

bool ClassInfo::is_instrument() const {
    if (subcategories.starts_with("Instrument")) return true;
    std::string_view rest = subcategories;
    // Compares one piece per turn. For "Fx|Instrument" bar is 2, "Fx" doesn't match and three
    // characters are dropped; then bar is npos, substr takes all that is left and it matches.
    // Later pieces must match exactly: "Fx|InstrumentX" is no instrument, while "InstrumentX|Fx"
    // passes the prefix test above.
    for (;;) {
        const std::size_t bar = rest.find('|');
        if (rest.substr(0, bar) == "Instrument") return true;
        if (bar == std::string_view::npos) return false;
        rest.remove_prefix(bar + 1);
    }
}

std::expected<std::shared_ptr<Module>, Vst3Error> Module::open(std::string_view bundle_path) {
    const std::string path = velmora::text::from_utf8_lossy(bundle_path);
    // Checked for the same reason as a class id: the loader would see only the part before the NUL
    // and could open another path.
    if (path.find('\0') != std::string::npos) return std::unexpected(Vst3Error{"path contains NUL"});
    std::array<char, kErrorBufferSize> error{};
    vst3_module* module = vst3_module_open(path.c_str(), error.data(), error.size());
    if (module == nullptr) return std::unexpected(Vst3Error{fixed_str(error)});
    return std::make_shared<ShimModule>(module);
}

}  // namespace kestrel::vst3
