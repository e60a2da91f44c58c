#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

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
        outputs[0][offset] += off ? -1.0f : velocity;
        if (outputs.size() > 1 && !off) outputs[1][offset] += static_cast<float>(pitch) / 128.0f;
    }
};

class TestAudioUnit final : public audio_unit::host::Instance {
public:
    explicit TestAudioUnit(Processor processor) : p_(std::move(processor)) {}

    std::expected<void, audio_unit::AudioUnitError> activate(std::uint32_t channels,
                                                             std::uint32_t max_block_frames,
                                                             double sample_rate) override {
        p_.log->add(fmt::format("activate {} {} ch{}", max_block_frames, sample_rate, channels));
        if (p_.spec.activate_error)
            return std::unexpected(audio_unit::AudioUnitError{*p_.spec.activate_error});
        p_.active = true;
        return {};
    }
    void deactivate() override {
        p_.log->add("deactivate");
        p_.active = false;
    }
    bool is_active() const override { return p_.active; }
    std::uint32_t input_channels() const override { return p_.spec.inputs; }
    std::uint32_t output_channels() const override { return p_.spec.outputs; }
    bool accepts_midi() const override { return p_.spec.accepts_midi; }
    std::expected<void, audio_unit::AudioUnitError> render(std::span<const float* const> inputs,
                                                           std::span<float* const> outputs,
                                                           std::uint32_t frames,
                                                           const PluginTransport& transport) override {
        if (!p_.spec.quiet) p_.log->add(fmt::format("process {} at {}", frames, transport.position));
        if (p_.spec.render_error) return std::unexpected(audio_unit::AudioUnitError{*p_.spec.render_error});
        p_.run(inputs, outputs, frames);
        for (const auto& [offset, bytes] : scheduled_) {
            if ((bytes[0] & 0xF0) == 0x90)
                Processor::impulse(outputs, offset, false, static_cast<float>(bytes[2]) / 127.0f, bytes[1]);
            else
                Processor::impulse(outputs, offset, true, 0.0f, bytes[1]);
        }
        scheduled_.clear();
        return {};
    }
    std::expected<void, audio_unit::AudioUnitError> schedule_midi(
        std::uint32_t sample_offset, std::span<const std::uint8_t> message) override {
        p_.log->add(
            fmt::format("midi @{} {:02x} {:02x} {:02x}", sample_offset, message[0], message[1], message[2]));
        scheduled_.emplace_back(sample_offset,
                                std::array<std::uint8_t, 3>{message[0], message[1], message[2]});
        return {};
    }
    std::expected<void, audio_unit::AudioUnitError> schedule_param(std::uint64_t address, std::uint32_t,
                                                                   float value) override {
        if (p_.spec.param_error) return std::unexpected(audio_unit::AudioUnitError{*p_.spec.param_error});
        p_.log->add(fmt::format("param {} {}", address, value));
        return {};
    }
    std::expected<void, audio_unit::AudioUnitError> set_state(std::span<const std::uint8_t> state) override {
        p_.log->add(fmt::format("state {} bytes", state.size()));
        if (p_.spec.state_error) return std::unexpected(audio_unit::AudioUnitError{*p_.spec.state_error});
        return {};
    }

private:
    Processor p_;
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
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> TestPluginLog::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken(lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end());
    taken_ = lines_.size();
    return taken;
}

std::vector<std::string> TestPluginLog::lines_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines())
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

std::shared_ptr<TestPluginLog> register_test_audio_unit(const audio_unit::ComponentTriple& component,
                                                        TestPluginSpec spec) {
    auto log = std::make_shared<TestPluginLog>(spec.quiet);
    audio_unit::host::register_component(
        component,
        [processor = Processor{spec, log}](double, std::uint32_t, std::uint32_t, audio_unit::LoadMode mode)
            -> std::expected<std::unique_ptr<audio_unit::host::Instance>, audio_unit::AudioUnitError> {
            processor.log->add(fmt::format("create mode {}", static_cast<int>(mode.value)));
            return std::make_unique<TestAudioUnit>(processor);
        });
    return log;
}

std::string register_plugin_nodes_with_test_bundle() {
    static const std::string path = [] {
        kestrel::testing::register_engine_once();
        static const test::Vst3Home home(false);
        return home.bundle();
    }();
    return path;
}

audio_unit::ComponentTriple test_component(std::string_view type, std::string_view subtype) {
    auto triple = audio_unit::ComponentTriple::parse(type, subtype, "test");
    return triple.value_or(audio_unit::ComponentTriple{});
}

}  // namespace kestrel::testing
