/*
 * Registers in-process Audio Units whose behaviour a spec scripts, and supplies the setup and
 * component codes that tests need around them. A registration captures the spec and a shared log;
 * each instantiation copies both into a new unit, so all instances of one registration write to
 * the same log. A render pulls the input into the output buffers, applies the gain in place and
 * then adds the MIDI events scheduled since the last successful render as impulses. Failures named
 * in the spec are returned from the matching calls.
 */
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_unit_host/audio_unit_host.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace kestrel::testing {

namespace {

// Writes gain planes, or the events as impulses (note-on: the velocity on plane 0 and pitch / 128
// on plane 1; note-off: -1 on plane 0).
struct Processor {
    TestPluginSpec spec;
    std::shared_ptr<TestPluginLog> log;
    bool active = false;

    // Only the Gain kind writes here; for an instrument the outputs stay as the caller left them.
    // Channels beyond the shorter of the two lists are untouched. Input and output may be the same
    // planes, since each sample is read before it is overwritten.
    void run(std::span<const float* const> inputs, std::span<float* const> outputs,
             std::uint32_t frames) const {
        if (spec.kind == TestPluginKind::Gain) {
            for (std::size_t c = 0; c < std::min(inputs.size(), outputs.size()); ++c)
                for (std::uint32_t i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * spec.gain;
        }
    }
    static void impulse(std::span<float* const> outputs, std::uint32_t offset, bool off, float velocity,
                        int pitch) {
        if (outputs.empty()) return;
        // Adding instead of assigning lets events at one offset pile up, and lets impulses sit on
        // top of audio already in the plane. Pitch 60 adds 0.46875 to the second plane.
        outputs[0][offset] += off ? -1.0f : velocity;
        if (outputs.size() > 1 && !off) outputs[1][offset] += static_cast<float>(pitch) / 128.0f;
    }
};

// The parameters an Audio Unit twin has: the addresses the override tests use, over a wide range.
constexpr std::uint64_t kAudioUnitParams[] = {0, 1, 2, 3, 9, 4294967296};

// Each instance has its own active flag, format and event queue, but the log is shared with the
// other instances of its registration.
class TestAudioUnit final : public audio_unit::platform::Unit {
public:
    explicit TestAudioUnit(Processor processor) : p_(std::move(processor)) {
        // The last address, 4294967296, is one past the 32-bit range: cut to 32 bits it would turn
        // into address 0.
        for (std::uint64_t address : kAudioUnitParams) {
            audio_unit::platform::Parameter param;
            param.address = address;
            param.identifier = fmt::format("p{}", address);
            param.display_name = param.identifier;
            param.min_value = -1.0e6f;
            param.max_value = 1.0e6f;
            tree_.all_parameters.push_back(std::move(param));
        }
    }

    // The spec's counts are reduced to one bus or none, so an instrument with 0 inputs reports no
    // input bus.
    std::uint32_t bus_count(audio_unit::platform::Direction direction) const override {
        return (direction == audio_unit::platform::Direction::Input ? p_.spec.inputs : p_.spec.outputs) > 0
                   ? 1
                   : 0;
    }
    std::expected<void, std::string> set_bus_format(audio_unit::platform::Direction direction,
                                                    std::uint32_t bus,
                                                    const audio_unit::platform::Format& format) override {
        // Kept for the activation line in the log. Both directions overwrite the same field, so
        // that line shows whichever format was set last.
        format_ = format;
        return Unit::set_bus_format(direction, bus, format);
    }
    std::expected<void, std::string> allocate_render_resources() override {
        // Logged before the scripted error is checked, so a refused activation leaves its line
        // too.
        p_.log->add(fmt::format("activate {} {} ch{}", maximum_frames_to_render, format_.sample_rate,
                                format_.channels));
        if (p_.spec.activate_error) return std::unexpected(*p_.spec.activate_error);
        p_.active = true;
        return {};
    }
    void deallocate_render_resources() override {
        // A unit that never activated, or was already deactivated, logs nothing, so each
        // "deactivate" line pairs with a successful activation.
        if (!p_.active) return;
        p_.log->add("deactivate");
        p_.active = false;
    }
    bool has_midi_event_block() const override { return p_.spec.accepts_midi; }
    bool has_parameter_block() const override { return true; }
    std::int32_t render(std::uint32_t& flags, const audio_unit::platform::TimeStamp& time,
                        std::uint32_t frames, std::int64_t bus,
                        audio_unit::platform::AudioBufferList& buffers,
                        const audio_unit::platform::PullInput* pull) override {
        // A quiet log would drop the line anyway; checking here also saves formatting it on every
        // render.
        if (!p_.spec.quiet)
            p_.log->add(fmt::format("process {} at {}", frames, static_cast<std::int64_t>(time.sample_time)));
        // Returns before the input is pulled or a buffer is written.
        if (p_.spec.render_error) return -1;
        // A fixed array keeps the render from allocating for its plane pointers; channels beyond
        // its size are left out.
        std::array<float*, audio_unit::platform::kMaxBuffers> planes{};
        const std::size_t count = std::min<std::size_t>(buffers.count, planes.size());
        for (std::size_t c = 0; c < count; ++c) planes[c] = static_cast<float*>(buffers.buffers[c].data);
        const std::span<float* const> outputs(planes.data(), count);
        if (pull != nullptr) {
            // The input is pulled into the output's own buffers, so the inputs and outputs given
            // to run are the same planes. A failing pull passes its status on unchanged.
            if (const std::int32_t status = (*pull)(flags, time, frames, bus, &buffers); status != 0)
                return status;
            const std::span<const float* const> inputs(planes.data(), count);
            p_.run(inputs, outputs, frames);
        } else {
            // Without an input the planes are cleared, because impulses are added to what they
            // hold.
            for (float* plane : outputs) std::fill_n(plane, frames, 0.0f);
        }
        for (const auto& [offset, bytes] : scheduled_) {
            // The low four bits are the MIDI channel and are masked off, so 0x93 counts as a
            // note-on like 0x90. Every other status takes the note-off branch.
            if ((bytes[0] & 0xF0) == 0x90)
                Processor::impulse(outputs, offset, false, static_cast<float>(bytes[2]) / 127.0f, bytes[1]);
            else
                Processor::impulse(outputs, offset, true, 0.0f, bytes[1]);
        }
        // The offsets count from the start of this block, so the events must not be carried into
        // the next one.
        scheduled_.clear();
        return 0;
    }
    std::int32_t schedule_midi_event(std::int64_t time, std::uint8_t,
                                     std::span<const std::uint8_t> message) override {
        // The time arrives as the "immediate" constant plus an offset into the coming block;
        // subtracting the constant leaves the offset, for example 100.
        const auto offset =
            static_cast<std::uint32_t>(time - audio_unit::platform::kEventSampleTimeImmediate);
        // A message shorter than three bytes is padded with zeros and a longer one is cut, so the
        // log line always shows three.
        std::array<std::uint8_t, 3> bytes{};
        std::copy_n(message.begin(), std::min<std::size_t>(message.size(), 3), bytes.begin());
        p_.log->add(fmt::format("midi @{} {:02x} {:02x} {:02x}", offset, bytes[0], bytes[1], bytes[2]));
        scheduled_.emplace_back(offset, bytes);
        return 0;
    }
    // Only logged: the value changes neither the gain nor the parameter tree.
    void schedule_parameter(std::int64_t, std::uint32_t, std::uint64_t address, float value) override {
        p_.log->add(fmt::format("param {} {}", address, value));
    }
    audio_unit::platform::ParameterTree* parameter_tree() override {
        // A null tree is how a spec with param_error takes the parameters away from the host.
        return p_.spec.param_error ? nullptr : &tree_;
    }
    std::expected<void, std::string> set_full_state(std::span<const std::uint8_t> state) override {
        // The size is logged even when the restore is then refused; the bytes themselves are not
        // kept.
        p_.log->add(fmt::format("state {} bytes", state.size()));
        if (p_.spec.state_error) return std::unexpected(*p_.spec.state_error);
        return {};
    }

private:
    Processor p_;
    audio_unit::platform::Format format_;
    audio_unit::platform::ParameterTree tree_;
    // Events waiting for the next render, each an offset and the message's three bytes.
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 3>>> scheduled_;
};

}  // namespace

TestPluginSpec TestPluginSpec::gain_effect(float gain) {
    TestPluginSpec spec;
    spec.gain = gain;
    return spec;
}

TestPluginSpec TestPluginSpec::instrument(std::uint32_t outputs) {
    TestPluginSpec spec;
    spec.kind = TestPluginKind::Instrument;
    spec.inputs = 0;
    spec.outputs = outputs;
    return spec;
}

void TestPluginLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    if (quiet_) return;
    lines_.push_back(std::move(line));
}

std::vector<std::string> TestPluginLog::lines() const {
    // The copy is made under the lock, so a caller can walk it while a unit on another thread goes
    // on logging.
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> TestPluginLog::take() {
    std::lock_guard lock(mutex_);
    // Taking moves a mark instead of erasing, so lines() and count() still see the whole history.
    // After a take at 5 lines and 2 more added, the next take returns those 2.
    std::vector<std::string> taken(lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end());
    taken_ = lines_.size();
    return taken;
}

std::vector<std::string> TestPluginLog::lines_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    // lines() takes the mutex itself, and it is not recursive, so holding it here would deadlock.
    for (const std::string& line : lines())
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

std::shared_ptr<TestPluginLog> register_test_audio_unit(const audio_unit::ComponentTriple& component,
                                                        TestPluginSpec spec) {
    // The instantiate callback keeps its own reference, so units can still log after the caller
    // has dropped the returned pointer.
    auto log = std::make_shared<TestPluginLog>(spec.quiet);
    audio_unit::platform::register_component(audio_unit::platform::Component{
        .description = {component.type, component.subtype, component.manufacturer},
        .name = component.display(),
        .instantiate = audio_unit::platform::immediately(
            [processor = Processor{spec, log}](std::uint32_t options)
                -> std::expected<std::unique_ptr<audio_unit::platform::Unit>, std::string> {
                processor.log->add(fmt::format("create options {}", options));
                // Copies the captured processor, which is never activated itself, so each new unit
                // starts inactive.
                return std::make_unique<TestAudioUnit>(processor);
            }),
    });
    return log;
}

std::string register_plugin_nodes_with_test_bundle() {
    // The static's initializer runs once, even with concurrent first calls; later calls return the
    // same path.
    static const std::string path = [] {
        kestrel::testing::register_engine_once();
        // Static because the home's destructor deletes the folder and restores the environment,
        // which would make the returned path useless.
        static const test::Vst3Home home(false);
        return home.bundle();
    }();
    return path;
}

audio_unit::ComponentTriple test_component(std::string_view type, std::string_view subtype) {
    auto triple = audio_unit::ComponentTriple::parse(type, subtype, "test");
    // Codes that do not parse give a default triple instead of an error.
    return triple.value_or(audio_unit::ComponentTriple{});
}

std::string fresh_test_subtype(char stem) {
    // One counter serves all stems, and being atomic it gives concurrent callers different
    // numbers.
    static std::atomic<unsigned> calls{0};
    constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    const unsigned n = calls++;
    // Splits the number into three base-36 digits, 1296 being 36 × 36. With stem 'x', call number
    // 1300 gives "x104". The digits cover 46656 calls.
    return {stem, digits[n / 1296 % 36], digits[n / 36 % 36], digits[n % 36]};
}

}  // namespace kestrel::testing
