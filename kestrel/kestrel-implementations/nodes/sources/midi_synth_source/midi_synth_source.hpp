// The built-in synthesizer source: one audio output pin (F32 only) rendering a note sequence, or
// live notes pushed from any thread while the graph plays.
//
// A sequence renders without state: each request resolves the whole sequence afresh, so the same
// range always gives the same samples and the request hash lets the graph cache them. A live feed
// renders block after block from the voices' ages; the events pushed before a block sound from its
// first sample. The settings, the note sequence and every pushed event reach the request hash, so
// the node's own configuration hash never changes with them.
//
// Locks: the detail lock (settings, feed, start offset) is held only to copy them; the node mutex
// guards the live state for a whole live render. No operation holds both.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/synth_voices.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

namespace kestrel {

struct MidiSynthSourceDetail final : SourceDetail {
    MidiSynthConfig config{1.0f, 0.0f, 0.0f, 16, 0};
    NoteFeed feed;
};

// The live render state, held for a whole live render and while a new feed drops the voices.
struct MidiSynthSourceConcurrent {
    std::mutex mutex;
    LiveSynthState live;  // guarded by mutex
};

class MidiSynthSource final : public SourceNode, public IMidiSynthSource {
public:
    // Made by construct_midisynthsource.
    explicit MidiSynthSource(std::shared_ptr<IHostHeapAllocatorDomain> heap);

    const InterfaceId& get_primary_interface_id() const override { return IID_IMidiSynthSource; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    void set_note_sequence(std::vector<MidiNote> notes) override;
    void set_config(MidiSynthConfig config) override;
    void set_live_note_feed() override;
    KestrelResult<std::uint64_t> push_live_note(const LiveNoteEvent& event) override;
    KestrelResult<bool> live_note_consumed(std::uint64_t ticket) override;

private:
    friend std::shared_ptr<IUnknown> construct_midisynthsource();

    using Read = DetailRead<MidiSynthSourceDetail>;
    using Write = DetailWrite<MidiSynthSourceDetail>;

    void hash_request_inputs(KEHasher& hasher) const override;
    KestrelResult<void> fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                   const LocalRequest& request) override;
    bool fills_planes() const override { return true; }
    std::uint64_t filled_planes(std::uint64_t channels) const override { return instrument_planes(channels); }
    bool f32_only() const override { return true; }
    KestrelResult<void> check_output_property(const Property& value) const override;

    MidiSynthSourceConcurrent concurrent_;
};

std::shared_ptr<IUnknown> construct_midisynthsource();

// Installs construct_midisynthsource under IMidiSynthSource's identifier, with the casts.
void register_implementation_midisynthsource();

}  // namespace kestrel
