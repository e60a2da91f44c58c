// The plug-in instrument sources: one audio output pin (F32 only) rendered by a hosted VST3 or
// Audio Unit instrument (PluginInstrumentSource<Vst3InstrumentKind> is Vst3InstrumentSource,
// PluginInstrumentSource<AudioUnitInstrumentKind> is AudioUnitInstrumentSource). Notes come from a
// note sequence, walked by a cursor that releases and restrikes at every jump, or from a live
// queue that any thread pushes into; each rendered block takes the queue's events at its start.
//
// Every request renders one block (requests over 8192 frames in consecutive sub-blocks) with
// silent input planes, a fixed transport (120 BPM, 4/4, playing) and the block's note events, and
// publishes the plug-in's left and right: planar, planes 0 and 1 only; interleaved, channel 0 left
// and every further channel right. A plug-in that is missing, loading or broken renders silence;
// its failure text is kept for query_plugin_error.
//
// The plug-in is configured by the controls of the root "vst3" or "audio_unit"; every accepted
// change marks it dirty, and the next render re-reads the configuration. The Audio Unit twin loads
// on a loader thread and refuses units that accept no MIDI.
//
// Locks: the detail lock (feed, start offset) is held only to copy; the node mutex guards the
// instrument state for a whole render. No operation holds both.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/audio_unit.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controllable.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/vst3.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_slot.hpp"

namespace kestrel {

struct Vst3InstrumentKind {
    using Format = Vst3Plugin;
    using Interface = IVst3InstrumentSource;
    static constexpr std::string_view kName = "Vst3InstrumentSource";
    static constexpr std::string_view kRenderFailure = "process failed";
    static constexpr bool kLoadElsewhere = false;
};

struct AudioUnitInstrumentKind {
    using Format = AudioUnitPlugin;
    using Interface = IAudioUnitInstrumentSource;
    static constexpr std::string_view kName = "AudioUnitInstrumentSource";
    static constexpr std::string_view kRenderFailure = "render failed";
    static constexpr bool kLoadElsewhere = true;
};

struct PluginInstrumentDetail final : SourceDetail {
    NoteFeed feed;
};

template <class Format>
struct InstrumentState {
    NoteCursor cursor;
    PluginSlot<Format> slot;
    LiveNoteState live;
    canonical_planes::ScratchPlanes outputs;
    canonical_planes::ScratchPlanes inputs;
    std::vector<const float*> input_views;
    std::vector<float*> output_views;
};

template <class Kind>
class PluginInstrumentSource final : public SourceNode,
                                     public Kind::Interface,
                                     public PluginControllable,
                                     public PluginOwner<typename Kind::Format::Identity> {
public:
    using Format = typename Kind::Format;
    using Identity = typename Format::Identity;

    explicit PluginInstrumentSource(std::shared_ptr<IHostHeapAllocatorDomain> heap);

    static std::shared_ptr<IUnknown> construct();

    const InterfaceId& get_primary_interface_id() const override { return Kind::Interface::IID; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    void set_note_sequence(std::vector<MidiNote> notes) override;
    void set_live_note_feed() override;
    KestrelResult<std::uint64_t> push_live_note(const LiveNoteEvent& event) override;
    KestrelResult<bool> live_note_consumed(std::uint64_t ticket) override;
    std::optional<std::string> query_plugin_error() const override;

    PluginConfig<Identity> read_plugin_config() override;
    void mark_plugin_dirty() override;

    // Whether the slot holds a live instance (for tests and diagnostics).
    bool has_instance() const;

private:
    using Read = DetailRead<PluginInstrumentDetail>;
    using Write = DetailWrite<PluginInstrumentDetail>;

    void hash_request_inputs(KEHasher& hasher) const override;
    KestrelResult<void> fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                   const LocalRequest& request) override;
    bool fills_planes() const override { return true; }
    std::uint64_t filled_planes(std::uint64_t channels) const override { return instrument_planes(channels); }
    bool f32_only() const override { return true; }
    KestrelResult<void> check_output_property(const Property& value) const override;

    // Renders the block into the output scratch planes, in sub-blocks of at most the maximum block;
    // false (the slot failed) leaves the block silent. `fresh`: the slot's instance is new or was
    // re-activated, so held live notes strike again.
    bool render_block(std::int64_t first, std::uint64_t frames, double rate,
                      const std::vector<MidiNote>* notes, const std::optional<LiveNoteQueue>& queue,
                      bool fresh);

    mutable std::mutex mutex_;
    InstrumentState<Format> state_;
};

extern template class PluginInstrumentSource<Vst3InstrumentKind>;
extern template class PluginInstrumentSource<AudioUnitInstrumentKind>;

}  // namespace kestrel
