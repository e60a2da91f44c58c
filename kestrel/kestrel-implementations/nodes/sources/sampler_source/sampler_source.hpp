// The sampler source: one audio output pin (F32 only) playing one decoded sample, pitched per
// note, for every note of its note sequence (sampler_voices.hpp). Without a program it renders
// silence.
//
// A program is installed by set_program, or by load_source, which decodes a file first
// (sampler_decode.hpp). Its PCM stays reserved against the host memory ledger while installed; a
// new program needs room beside the old one, and a program that cannot be installed leaves the old
// one playing. Renders copy the program under the read lock and read its shared PCM in place, so a
// program installed meanwhile never changes a render already under way. The notes and the program
// reach the request hash, so the node's own configuration hash never changes with them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_decode.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"

namespace kestrel {

struct SamplerSourceDetail final : SourceDetail {
    PcmBudget budget;
    Hash128 program_hash = 0;
    std::shared_ptr<IHostMemoryLedgerDomain> memory_domain;
    std::optional<SamplerProgram> program;
    std::vector<MidiNote> notes;
};

// Seed 0: the PCM length (8 bytes) and every sample's bytes, the channel count (2), the rate (4),
// the start and loop frames (8 each), root, key_low, key_high, voices (1 each), then the bit
// patterns of amp_env and filter (4 each).
Hash128 hash_sampler_program(const SamplerProgram& program);

class SamplerSource final : public SourceNode, public ISamplerSource {
public:
    // Made by construct_samplersource.
    SamplerSource(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                  std::shared_ptr<IHostMemoryLedgerDomain> ledger);

    const InterfaceId& get_primary_interface_id() const override { return IID_ISamplerSource; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // InvalidArgument "SamplerSource: program is not playable" unless the channel count and rate
    // are not 0, the PCM holds a frame, start frame < frames, key_low <= key_high and voices is
    // not 0; the budget's ResourceError when the ledger cannot hold it beside the installed one.
    KestrelResult<void> set_program(SamplerProgram program) override;
    KestrelResult<void> load_source(const SamplerLoadRequest& request) override;
    void set_note_sequence(std::vector<MidiNote> notes) override;

    // The installed program's hash; 0 while none is installed.
    Hash128 program_hash() const;

private:
    friend std::shared_ptr<IUnknown> construct_samplersource();

    using Read = DetailRead<SamplerSourceDetail>;
    using Write = DetailWrite<SamplerSourceDetail>;

    void hash_request_inputs(KEHasher& hasher) const override;
    KestrelResult<void> fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                   const LocalRequest& request) override;
    bool fills_planes() const override { return true; }
    std::uint64_t filled_planes(std::uint64_t channels) const override { return instrument_planes(channels); }
    bool f32_only() const override { return true; }
    KestrelResult<void> check_output_property(const Property& value) const override;
};

std::shared_ptr<IUnknown> construct_samplersource();

// Installs construct_samplersource under ISamplerSource's identifier, with the casts.
void register_implementation_samplersource();

}  // namespace kestrel
