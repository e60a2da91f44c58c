/*
 * Holds one decoded sample and a note list, and turns them into mono audio when a request asks for
 * samples. A loaded file is decoded and then passed to set_program, so both ways in share the same
 * checks, memory reservation and hash. Program, budget, hash and notes sit in the node's detail
 * behind read and write guards; fill_audio copies what it needs and renders with no guard held.
 * The base class drives the request and calls back here for the hash inputs and the samples.
 */
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_source.hpp"

#include <array>
#include <bit>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_voices.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

#define KESTREL_SAMPLER_FN(name) \
    "kestrel_implementations::nodes::sources::sampler_source::SamplerSource::" name

namespace {

constexpr std::string_view kTypeName = "SamplerSource";
constexpr std::string_view kSamplerSourceLogTarget =
    "kestrel_implementations::nodes::sources::sampler_source";

// Answers query_interface through the base class. The 7 has to match the list: a larger count
// would leave null pointers at its end.
constexpr std::array<const InterfaceId*, 7> kSamplerSourceSupported{
    &IID_ISamplerSource,       &IID_ISource,        &IID_INode,
    &IID_IRequestProcessor,    &IID_IRequestMapper, &IID_INodePropertyPolicy,
    &IID_INodeHashInvalidation};

// set_program reads program.pcm without a null check once this returns true, so frames() >= 1 has
// to mean that PCM is present. loop_frame is not tested here; SamplerVoices::build decides whether
// it gives a loop.
bool playable(const SamplerProgram& program) {
    const std::uint64_t frames = program.frames();
    return program.channels != 0 && program.sample_rate != 0 && frames >= 1 && program.start_frame < frames &&
           program.key_low <= program.key_high && program.voices != 0;
}

}  // namespace

// A null PCM pointer hashes like an empty vector. amp_env and filter go in as bit patterns, so
// -0.0 and 0.0 give different hashes although they compare equal.
Hash128 hash_sampler_program(const SamplerProgram& program) {
    KEHasher hasher = KEHasher::with_seed(0);
    const std::vector<float> empty;
    const std::vector<float>& pcm = program.pcm ? *program.pcm : empty;
    hasher.write_u64(pcm.size());
    if (!pcm.empty()) hasher.write(pcm.data(), pcm.size() * sizeof(float));
    hasher.write_u16(program.channels);
    hasher.write_u32(program.sample_rate);
    hasher.write_u64(program.start_frame);
    hasher.write_u64(program.loop_frame);
    hasher.write_u8(program.root);
    hasher.write_u8(program.key_low);
    hasher.write_u8(program.key_high);
    hasher.write_u8(program.voices);
    hasher.write_u32(std::bit_cast<std::uint32_t>(program.amp_env));
    hasher.write_u32(std::bit_cast<std::uint32_t>(program.filter));
    return hasher.finish_u128();
}

SamplerSource::SamplerSource(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                             std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : SourceNode(kTypeName, [&] {
          auto detail = std::make_unique<SamplerSourceDetail>();
          detail->core.node_id = new_v4_uuid();
          detail->heap_domain = std::move(heap);
          detail->memory_domain = std::move(ledger);
          return detail;
      }()) {}

std::span<const InterfaceId* const> SamplerSource::get_supported_interface_ids() const {
    return kSamplerSourceSupported;
}

// ------------------------------------------------------------------ program and notes

KestrelResult<void> SamplerSource::set_program(SamplerProgram program) {
    if (!playable(program)) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          "SamplerSource: program is not playable",
                                          KESTREL_SAMPLER_FN("set_program")));
    }
    // Hashing walks the whole PCM, so it is done before the write guard is taken.
    const Hash128 hash = hash_sampler_program(program);
    std::shared_ptr<IHostMemoryLedgerDomain> ledger = Read(*this)->memory_domain;
    // The installed program's reservations are still held: the ledger needs room for both.
    PcmBudget budget;
    // Four bytes per float: 1,500,000 samples need 6,000,000 bytes, which takes two 4 MiB steps. A
    // product too large for 64 bits saturates instead of wrapping to a small amount. On refusal
    // the local budget goes out of scope with the steps it holds.
    if (auto covered =
            budget.cover(*ledger, velmora::num::saturating_mul<std::uint64_t>(program.pcm->size(), 4));
        !covered)
        return covered;
    // Declared outside the guarded block so that the old PCM and its reservations are let go after
    // the write guard is gone; freeing a large sample inside it would hold up readers.
    std::optional<SamplerProgram> old_program;
    PcmBudget old_budget;
    {
        Write detail(*this);
        // Program, budget and hash change under one guard, so a reader cannot pair the new PCM
        // with the old hash.
        old_program = std::exchange(detail->program, std::move(program));
        old_budget = std::exchange(detail->budget, std::move(budget));
        detail->program_hash = hash;
    }
    return {};
}

KestrelResult<void> SamplerSource::load_source(const SamplerLoadRequest& request) {
    std::shared_ptr<IHostMemoryLedgerDomain> ledger = Read(*this)->memory_domain;
    auto program = decode_sampler_program(request, *ledger);
    if (!program) return std::unexpected(std::move(program.error()));
    return set_program(std::move(*program));
}

void SamplerSource::set_note_sequence(std::vector<MidiNote> notes) {
    // Declared before the guard: locals are destroyed in reverse order, so the old notes are freed
    // once the guard has been released.
    std::vector<MidiNote> released;
    Write detail(*this);
    released = std::exchange(detail->notes, std::move(notes));
}

Hash128 SamplerSource::program_hash() const { return Read(*this)->program_hash; }

KestrelResult<void> SamplerSource::check_output_property(const Property& value) const {
    if (const AudioSampleFormat* format = value.get<PropertyId::AudioSampleFormat>();
        format && *format != AudioSampleFormat::F32) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("{}: cannot render sample format {} (F32 only)", kTypeName, debug(*format)),
            KESTREL_SAMPLER_FN("set_output_property_value")));
    }
    return {};
}

// ------------------------------------------------------------------ requests

void SamplerSource::hash_request_inputs(KEHasher& hasher) const {
    // One guard covers notes, offset and program hash, so they describe the same moment. The
    // 128-bit program hash stands in for the PCM, which is therefore not walked again for each
    // request.
    Read detail(*this);
    hasher.write_u64(detail->notes.size());
    for (const MidiNote& note : detail->notes) note.hash(hasher);
    hasher.write_i64(detail->start_offset.whole_samples());
    detail->start_offset.timebase.hash(hasher);
    hasher.write_u64(static_cast<std::uint64_t>(detail->program_hash));
    hasher.write_u64(static_cast<std::uint64_t>(detail->program_hash >> 64));
}

KestrelResult<void> SamplerSource::fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                              const LocalRequest& request) {
    std::vector<MidiNote> notes;
    Timestamp start_offset;
    std::optional<SamplerProgram> program;
    {
        Read detail(*this);
        notes = detail->notes;
        start_offset = detail->start_offset;
        program = detail->program;
    }
    std::vector<float> mono(static_cast<std::size_t>(request.duration()), 0.0f);
    if (program) {
        // Voices are rebuilt for each request and carry nothing over, so requests may overlap or
        // come in any order and still agree on a sample.
        const SamplerVoices voices = SamplerVoices::build(*program, notes, format.sample_rate);
        voices.render(first_sample_index(request.local_timestamp, start_offset, format.sample_rate), mono);
    }
    return write_mono_to_buffer(buffer, format, mono, kTypeName);
}

// ------------------------------------------------------------------ construction

std::shared_ptr<IUnknown> construct_samplersource() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto node = std::make_shared<SamplerSource>(std::move(heap), std::move(ledger));
    // The executor has to be installed before build_pins, which treats a missing one as a broken
    // invariant.
    SamplerSource::install_executor(node, {MediaType::Audio});
    auto pins = node->build_pins({OutputPinSpec::audio()});
    if (!pins) {
        VELMORA_WARN(kSamplerSourceLogTarget, "SamplerSource construction failed: {}",
                     pins.error().display());
        return nullptr;
    }
    // Until this id is set, the base class recognises no request as audio and finds no committed
    // format.
    SamplerSource::Write(*node)->audio_pin_id = (*pins)[0];
    node->after_build();
    return node;
}

void register_implementation_samplersource() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<SamplerSource, ISamplerSource, ISource, INode, IRequestProcessor, IRequestMapper,
                       INodePropertyPolicy, INodeHashInvalidation, IHashable>();
        static const ConstructorRegistration kSampler{&IID_ISamplerSource, &construct_samplersource};
        register_constructor(kSampler);
    });
}

}  // namespace kestrel
