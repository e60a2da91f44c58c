/*
 * Forwards the node's control interface to its root control nest and turns accepted edits into a
 * dirty mark on the plug-in slot. Each mutator calls the nest first and hands the result to
 * marking, so a refused edit leaves the flag as it was and the caller still gets the nest's own
 * error. The config readers go the other way: they collect text controls into a vector in a fixed
 * order and pick them out by index to fill a PluginConfig. That order and the indexes must be
 * changed together.
 */
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controllable.hpp"

#include <utility>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/audio_unit.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"

namespace kestrel {

namespace {

// The nest has already run by the time this is entered, because its result is an argument, so the
// mark follows the change. The test is for success, not for the value carried: a range removal
// that succeeds with a count of 0 marks the node too.
template <class Result>
Result marking(PluginControllable& node, Result result) {
    if (result) node.mark_plugin_dirty();
    return result;
}

}  // namespace

ControlNest PluginControllable::get_root_control_nest() const { return controls_.snapshot(); }
ControlRootId PluginControllable::get_root_control_id() const { return controls_.get_root_control_id(); }
std::optional<ControlSet> PluginControllable::query_control_set(const ControlAddress& address) const {
    return controls_.query_control_set(address);
}
std::optional<EvaluatedValue> PluginControllable::query_control_value_at(const ControlAddress& address,
                                                                         const Timestamp& t) const {
    return controls_.query_control_value_at(address, t);
}
std::optional<std::vector<EvaluatedValue>> PluginControllable::query_control_over_range(
    const ControlAddress& address, const Timestamp& start, const Timestamp& step, std::uint64_t count) const {
    return controls_.query_control_over_range(address, start, step, count);
}
KestrelResult<void> PluginControllable::set_control_set(const ControlAddress& address, ControlSet set) {
    return marking(*this, controls_.set_control_set(address, std::move(set)));
}
KestrelResult<void> PluginControllable::set_control_value(const ControlAddress& address, ControlPoint point) {
    return marking(*this, controls_.set_control_value(address, std::move(point)));
}
// Nothing compares the set before and after, so an editor that changes nothing still marks the
// node when the nest accepts the edit.
KestrelResult<void> PluginControllable::edit_control_set(const ControlAddress& address,
                                                         const std::function<void(ControlSet&)>& editor) {
    return marking(*this, controls_.edit_control_set(address, editor));
}
KestrelResult<void> PluginControllable::remove_control(const ControlAddress& address) {
    return marking(*this, controls_.remove_control(address));
}
KestrelResult<void> PluginControllable::clear_to_default(const ControlAddress& address) {
    return marking(*this, controls_.clear_to_default(address));
}
KestrelResult<std::uint64_t> PluginControllable::remove_control_points_in_range(const ControlAddress& address,
                                                                                const TimeRange& range) {
    return marking(*this, controls_.remove_control_points_in_range(address, range));
}
KestrelResult<void> PluginControllable::build_control_tree(
    const std::function<void(ControlTreeWriter&)>& builder) {
    return controls_.build_control_tree(builder);
}
KestrelResult<void> PluginControllable::hash_controls(KEHasher& hasher) { return controls_.hash(hasher); }

std::vector<std::string> vst3_config_texts(const RootControlNest& controls) {
    namespace pc = plugin_controls;
    std::vector<std::string> texts;
    // A missing control still adds an empty string, so the vector has four entries and
    // read_vst3_config can index it unchecked.
    for (const Uuid& control : {pc::kVst3Path, pc::kVst3Uid, pc::kVst3State, pc::kVst3Params})
        texts.push_back(pc::read_text_control(controls, control));
    return texts;
}

std::vector<std::string> audio_unit_config_texts(const RootControlNest& controls) {
    namespace pc = plugin_controls;
    std::vector<std::string> texts;
    // The load text comes before state here, unlike in the registered schema, so that entries 0 to
    // 3 are the arguments of query_authored in order.
    for (const Uuid& control : {pc::kAudioUnitType, pc::kAudioUnitSubtype, pc::kAudioUnitManufacturer,
                                pc::kAudioUnitLoad, pc::kAudioUnitState, pc::kAudioUnitParams})
        texts.push_back(pc::read_text_control(controls, control));
    return texts;
}

PluginConfig<Vst3Identity> read_vst3_config(const RootControlNest& controls) {
    std::vector<std::string> texts = vst3_config_texts(controls);
    PluginConfig<Vst3Identity> config;
    // A uid without a path is dropped here, while state and params are filled in either way.
    if (!texts[0].empty()) config.identity = Vst3Identity{std::move(texts[0]), std::move(texts[1])};
    config.state = std::move(texts[2]);
    config.params = std::move(texts[3]);
    return config;
}

PluginConfig<AudioUnitIdentity> read_audio_unit_config(const RootControlNest& controls) {
    std::vector<std::string> texts = audio_unit_config_texts(controls);
    PluginConfig<AudioUnitIdentity> config;
    // These four texts are lent as views and not moved; state and params are moved out because
    // nothing reads them afterwards.
    config.identity = query_authored(texts[0], texts[1], texts[2], texts[3]);
    config.state = std::move(texts[4]);
    config.params = std::move(texts[5]);
    return config;
}

}  // namespace kestrel
