/*
 * A C interface for hosting VST3 plug-ins: it opens a module, creates an instance of one of its
 * audio classes, activates it and runs audio blocks through it. Calls follow that order, and
 * vst3_process refuses an instance that is not active. Activation prepares the buses and scratch
 * memory, and each block then points the buses at the caller's planes or at scratch where a plane
 * is absent. Most failures on an instance leave a text for vst3_instance_error, while opening and
 * creating write theirs to the caller's buffer.
 */
#include "kestrel/kestrel-vst3/shim/vst3_shim.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-vst3/shim/hosting.hpp"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using kestrel::vst3::shim::ClassRecord;
using kestrel::vst3::shim::LoadedModule;

// The handle behind vst3_module_open. It shares the loaded library with the instances made from it
// and holds a copy of the class list for queries by index.
struct vst3_module {
    std::shared_ptr<LoadedModule> module;
    std::vector<ClassRecord> classes;
};

struct vst3_instance {
    // Declared first so that it is destroyed last: the library must stay loaded while the other
    // members, which may refer to its objects, go away.
    std::shared_ptr<LoadedModule> module;
    std::unique_ptr<kestrel::vst3::shim::PlugProvider> provider;
    // component and controller come from the provider and are not released here. processor holds a
    // reference of its own from queryInterface, which the destructor gives back.
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    // Channels of the main bus as the plug-in finally arranged it, 0 without such a bus. They
    // limit how many of the caller's planes are used.
    int32_t input_channels = 0;
    int32_t output_channels = 0;
    bool active = false;
    // Largest block vst3_process accepts, which is also the length of the scratch planes, except
    // that those have at least one frame.
    int32_t max_block = 0;
    kestrel::vst3::shim::HostProcessData data;
    // One buffer per channel of every bus, inputs first. The plane lists below point into these
    // buffers.
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float*>> input_planes;   // per input bus, into `scratch`
    std::vector<std::vector<float*>> output_planes;  // per output bus, into `scratch`
    kestrel::vst3::shim::ParameterChanges input_changes;
    kestrel::vst3::shim::ParameterChanges output_changes;
    kestrel::vst3::shim::EventList input_events;
    kestrel::vst3::shim::EventList output_events;
    ProcessContext context{};
    // Text of the latest recorded failure. A later success does not clear it.
    std::string error;

    // Also runs for an instance whose creation failed halfway, hence the null check on processor.
    // The plug-in is stopped first, then the processor reference is dropped, and the provider goes
    // last, while the library is still loaded.
    ~vst3_instance() {
        if (active) {
            processor->setProcessing(false);
            component->setActive(false);
        }
        data.release();
        if (processor != nullptr) processor->release();
        provider.reset();
    }
};

namespace {

constexpr std::string_view kAudioEffectClass = "Audio Module Class";

// Cuts to capacity - 1 bytes and adds a NUL: "abcdef" in a 5-byte buffer becomes "abcd". The cut
// counts bytes, so it can fall inside a multi-byte UTF-8 character. A null or zero-size buffer is
// left alone, which makes error buffers optional.
void copy_text(std::string_view text, char* buffer, uint64_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    const std::size_t n = std::min<uint64_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Cut to the field's capacity less one byte, then a NUL.
void put_field(char* record, std::size_t offset, std::size_t size, std::string_view text) {
    copy_text(text, record + offset, size);
}

// Writes the 16 bytes in memory order, high digit first, so byte 0x4B gives "4B".
// vst3_instance_create parses the same order, so text from a class record can be passed straight
// back.
std::string uid_text(const TUID cid) {
    std::string text(32, '0');
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 16; ++i) {
        // TUID holds plain chars, which may be negative; the cast keeps the table index between 0
        // and 15.
        const auto byte = static_cast<unsigned char>(cid[i]);
        text[2 * i] = kDigits[byte >> 4];
        text[2 * i + 1] = kDigits[byte & 0x0F];
    }
    return text;
}

// Fills out with one arrangement per bus. The main bus gets the requested one, while the others
// ask for what they already have, so that a request for mono does not alter a side chain. A bus
// that cannot tell its arrangement gets the requested one as well.
SpeakerArrangement arrangement_for(IAudioProcessor& processor, BusDirection direction, int32 count,
                                   SpeakerArrangement requested, std::vector<SpeakerArrangement>& out) {
    out.assign(static_cast<std::size_t>(count), requested);
    for (int32 i = 1; i < count; ++i) {
        SpeakerArrangement own = 0;
        if (processor.getBusArrangement(direction, i, own) == kResultOk)
            out[static_cast<std::size_t>(i)] = own;
    }
    return requested;
}

int32_t main_bus_channels(IAudioProcessor& processor, BusDirection direction, int32 count) {
    if (count <= 0) return 0;
    SpeakerArrangement arrangement = 0;
    if (processor.getBusArrangement(direction, 0, arrangement) != kResultOk) return 0;
    // An arrangement has one bit per speaker, so stereo, with two bits set, counts as 2.
    return std::popcount(static_cast<uint64_t>(arrangement));
}

// Scratch planes for every channel of every prepared bus of one direction.
void make_scratch(vst3_instance& instance, const AudioBusBuffers* buses, int32 count, std::size_t frames,
                  std::vector<std::vector<float*>>& planes) {
    planes.assign(static_cast<std::size_t>(count), {});
    for (int32 b = 0; b < count; ++b) {
        for (int32 c = 0; c < buses[b].numChannels; ++c) {
            // The plane pointer refers to the inner vector's own storage, so that vector must not
            // be resized afterwards.
            instance.scratch.emplace_back(frames, 0.0f);
            planes[static_cast<std::size_t>(b)].push_back(instance.scratch.back().data());
        }
    }
}

// Undoes activation in reverse: processing stops before the component goes inactive. Does nothing
// on an inactive instance, so callers need not check.
void deactivate(vst3_instance& instance) {
    if (!instance.active) return;
    instance.processor->setProcessing(false);
    instance.component->setActive(false);
    instance.active = false;
}

}  // namespace

extern "C" {

// Returns a handle that the caller frees with vst3_module_release, or null with a reason in error.
// On success error is not written, and a null path is tried as an empty one.
vst3_module* vst3_module_open(const char* bundle_path, char* error, uint64_t error_capacity) {
    kestrel::vst3::shim::host_context();
    std::string description;
    auto module = LoadedModule::load(bundle_path != nullptr ? bundle_path : "", description);
    if (!module) {
        copy_text(description.empty() ? "module load failed" : description, error, error_capacity);
        return nullptr;
    }
    auto* record = new vst3_module{module, module->classes()};
    return record;
}

// Instances hold their own share of the library, so the module handle may be released before them.
// Null is accepted.
void vst3_module_release(vst3_module* module) { delete module; }

int32_t vst3_module_class_count(const vst3_module* module) {
    return module == nullptr ? 0 : static_cast<int32_t>(module->classes.size());
}

// record must have room for VST3_SHIM_CLASS_RECORD_SIZE bytes. A bad argument returns -1 without
// touching it.
int32_t vst3_module_class_info(const vst3_module* module, int32_t index, char* record) {
    if (module == nullptr || record == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= module->classes.size())
        return -1;
    const ClassRecord& c = module->classes[static_cast<std::size_t>(index)];
    // Clears the bytes behind each short text, so the record holds nothing left over from the
    // caller's memory.
    std::memset(record, 0, VST3_SHIM_CLASS_RECORD_SIZE);
    // Each offset is the previous offset plus the previous size: 33 bytes for the 32 digits and
    // their NUL, then 33 + 128 = 161, and so on up to 545 + 64 = 609. Changing a size moves every
    // field after it and has to be matched by whoever reads the record.
    put_field(record, 0, 33, uid_text(c.cid));
    put_field(record, 33, 128, c.name);
    put_field(record, 161, 128, c.vendor);
    put_field(record, 289, 64, c.version);
    put_field(record, 353, 64, c.category);
    put_field(record, 417, 128, c.subcategories);
    put_field(record, 545, 64, c.sdk_version);
    return 0;
}

// Finds the class, initializes the plug-in, settles its bus layout and switches its buses on. The
// instance is returned inactive and belongs to the caller.
vst3_instance* vst3_instance_create(vst3_module* module, const char* class_uid, int32_t channels, char* error,
                                    uint64_t error_capacity) {
    kestrel::vst3::shim::host_context();
    auto fail = [&](std::string_view text) -> vst3_instance* {
        copy_text(text, error, error_capacity);
        return nullptr;
    };
    if (module == nullptr || class_uid == nullptr) return fail("null module or class uid");
    if (std::strlen(class_uid) != 32) return fail("malformed class uid");
    TUID cid{};
    for (std::size_t i = 0; i < 16; ++i) {
        const char pair[3] = {class_uid[2 * i], class_uid[2 * i + 1], '\0'};
        unsigned int byte = 0;
        // Digits that cannot be read are not reported as malformed; the pair counts as 0 and the
        // lookup below decides.
        if (std::sscanf(pair, "%2x", &byte) != 1) byte = 0;
        cid[i] = static_cast<char>(byte);
    }
    const ClassRecord* found = nullptr;
    for (const ClassRecord& c : module->module->classes()) {
        // The category must match too, so the uid of a controller class is not accepted.
        if (std::memcmp(c.cid, cid, sizeof(TUID)) == 0 && c.category == kAudioEffectClass) {
            found = &c;
            break;
        }
    }
    if (found == nullptr) return fail("no audio-effect class with that uid in module");

    // Held by a unique_ptr until the end, so each failure below destroys the instance, and its
    // destructor gives back whatever was already acquired.
    auto instance = std::make_unique<vst3_instance>();
    instance->module = module->module;
    instance->provider =
        std::make_unique<kestrel::vst3::shim::PlugProvider>(instance->module->factory(), *found);
    if (!instance->provider->initialize()) return fail("plugin failed to initialize (component/controller)");
    instance->component = instance->provider->component();
    instance->controller = instance->provider->controller();
    if (instance->component == nullptr) return fail("plugin has no component");
    void* processor = nullptr;
    if (instance->component->queryInterface(IAudioProcessor::iid, &processor) != kResultOk ||
        processor == nullptr)
        return fail("component does not implement IAudioProcessor");
    instance->processor = static_cast<IAudioProcessor*>(processor);

    // 1 asks for mono; every other number asks for stereo.
    const SpeakerArrangement requested = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    IComponent& component = *instance->component;
    IAudioProcessor& audio = *instance->processor;
    const int32 input_buses = component.getBusCount(kAudio, kInput);
    const int32 output_buses = component.getBusCount(kAudio, kOutput);
    std::vector<SpeakerArrangement> inputs;
    std::vector<SpeakerArrangement> outputs;
    arrangement_for(audio, kInput, std::max(input_buses, 0), requested, inputs);
    arrangement_for(audio, kOutput, std::max(output_buses, 0), requested, outputs);
    // The result is not checked because a refusal is no error: the plug-in keeps its own layout,
    // which is read back next. A mono plug-in asked for stereo ends up with 1 channel here.
    audio.setBusArrangements(inputs.empty() ? nullptr : inputs.data(), static_cast<int32>(inputs.size()),
                             outputs.empty() ? nullptr : outputs.data(), static_cast<int32>(outputs.size()));
    instance->input_channels = main_bus_channels(audio, kInput, input_buses);
    instance->output_channels = main_bus_channels(audio, kOutput, output_buses);

    // Among the audio buses only the main ones are switched on, but all event buses are.
    if (input_buses > 0) component.activateBus(kAudio, kInput, 0, true);
    if (output_buses > 0) component.activateBus(kAudio, kOutput, 0, true);
    for (int32 i = 0; i < component.getBusCount(kEvent, kInput); ++i)
        component.activateBus(kEvent, kInput, i, true);
    for (int32 i = 0; i < component.getBusCount(kEvent, kOutput); ++i)
        component.activateBus(kEvent, kOutput, i, true);
    return instance.release();
}

void vst3_instance_release(vst3_instance* instance) { delete instance; }

// Sets the block size and rate and starts processing. An active instance is stopped first, because
// VST3 allows setupProcessing only while the component is inactive. After a failure the instance
// stays inactive, and vst3_process refuses it until an activation succeeds.
int32_t vst3_instance_activate(vst3_instance* instance, int32_t max_block, double sample_rate) {
    if (instance == nullptr) return -1;
    deactivate(*instance);
    const int32 block = std::max(max_block, 0);
    ProcessSetup setup{kRealtime, kSample32, block, sample_rate};
    if (instance->processor->setupProcessing(setup) != kResultOk) {
        instance->error = "setupProcessing failed";
        return -1;
    }
    if (!instance->data.prepare(*instance->component, kSample32)) {
        instance->error = "process data prepare failed";
        return -1;
    }
    // At least one frame, so each scratch plane has a real address even for a maximum block of 0.
    const auto frames = static_cast<std::size_t>(std::max(block, 1));
    // Frees the buffers that the plane lists still point to from an earlier activation. Both lists
    // are rebuilt below before a block can use them.
    instance->scratch.clear();
    std::size_t planes = 0;
    for (int32 b = 0; b < instance->data.numInputs; ++b)
        planes += static_cast<std::size_t>(instance->data.inputs[b].numChannels);
    for (int32 b = 0; b < instance->data.numOutputs; ++b)
        planes += static_cast<std::size_t>(instance->data.outputs[b].numChannels);
    instance->scratch.reserve(planes);
    make_scratch(*instance, instance->data.inputs, instance->data.numInputs, frames, instance->input_planes);
    make_scratch(*instance, instance->data.outputs, instance->data.numOutputs, frames,
                 instance->output_planes);

    instance->data.processMode = kRealtime;
    // These point at members of the instance, so vst3_process only has to refill the lists and the
    // context for each block.
    instance->data.inputParameterChanges = &instance->input_changes;
    instance->data.outputParameterChanges = &instance->output_changes;
    instance->data.inputEvents = &instance->input_events;
    instance->data.outputEvents = &instance->output_events;
    instance->data.processContext = &instance->context;
    instance->context.sampleRate = sample_rate;
    instance->max_block = block;
    // The component must be active before processing starts. If it refuses, active stays false and
    // no matching stop calls are made later.
    if (instance->component->setActive(true) != kResultOk) {
        instance->error = "setActive(true) failed";
        return -1;
    }
    instance->processor->setProcessing(true);
    instance->active = true;
    return 0;
}

int32_t vst3_instance_deactivate(vst3_instance* instance) {
    if (instance == nullptr) return -1;
    deactivate(*instance);
    return 0;
}

// Runs one block. transport and outputs are required, while inputs, points and events may be null,
// meaning silence, no changes and no notes. frames may be less than the activated maximum, or 0.
// An inactive instance returns -1 without setting an error text.
int32_t vst3_process(vst3_instance* instance, const float* const* inputs, float* const* outputs,
                     int32_t frames, const vst3_transport* transport, const vst3_param_point* points,
                     int32_t point_count, const vst3_note_event* events, int32_t event_count) {
    if (instance == nullptr || !instance->active) return -1;
    if (transport == nullptr || outputs == nullptr) {
        instance->error = "null transport or output planes";
        return -1;
    }
    if (frames < 0 || frames > instance->max_block) {
        instance->error = "block size exceeds the activated maximum";
        return -1;
    }
    // The lists outlive the call, so without clearing them the plug-in would receive the previous
    // block's changes and notes again.
    instance->input_changes.clear();
    instance->output_changes.clear();
    instance->input_events.clear();
    instance->output_events.clear();

    for (int32_t i = 0; points != nullptr && i < point_count; ++i) {
        int32 index = 0;
        IParamValueQueue* queue = instance->input_changes.addParameterData(points[i].id, index);
        // index first received the queue's position and now receives the point's; neither is
        // needed.
        if (queue != nullptr) queue->addPoint(points[i].offset, points[i].value, index);
    }
    for (int32_t i = 0; events != nullptr && i < event_count; ++i) {
        const vst3_note_event& note = events[i];
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = note.offset;
        e.ppqPosition = 0;
        e.flags = 0;
        // Kind 0 is a note-on; every other value is treated as a note-off.
        if (note.kind == 0) {
            e.type = Event::kNoteOnEvent;
            // The fields are channel, pitch, tuning, velocity, length and note id, with -1 for no
            // id. NoteOffEvent orders them differently, with velocity, id and tuning after the
            // pitch, so the two lists cannot be swapped.
            e.noteOn = NoteOnEvent{note.channel, note.pitch, 0.0f, note.velocity, 0, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff = NoteOffEvent{note.channel, note.pitch, note.velocity, -1, 0.0f};
        }
        instance->input_events.addEvent(e);
    }

    ProcessContext& context = instance->context;
    // Starts from zero so that no flag survives from the last block. The flags tell the plug-in
    // which fields it may trust: tempo and time signature in each block, and the playing flag just
    // while the transport runs.
    context = ProcessContext{};
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    if (transport->playing != 0) context.state |= ProcessContext::kPlaying;
    context.sampleRate = transport->sample_rate;
    context.projectTimeSamples = transport->position;
    context.tempo = transport->tempo;
    context.timeSigNumerator = transport->numerator;
    context.timeSigDenominator = transport->denominator;

    ProcessData& data = instance->data;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    const auto length = static_cast<std::size_t>(frames);
    for (int32 b = 0; b < data.numInputs; ++b) {
        AudioBusBuffers& bus = data.inputs[b];
        const auto& scratch = instance->input_planes[static_cast<std::size_t>(b)];
        // How many entries of inputs may be read. Only the main bus takes the caller's planes;
        // further buses get 0 and are fed silence.
        const int32 given = b == 0 && inputs != nullptr
                                ? std::min({bus.numChannels, instance->input_channels, VST3_SHIM_MAX_PLANES})
                                : 0;
        uint64 silent = 0;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (c < given && inputs[c] != nullptr) {
                // The caller's plane is handed over without a copy. The const_cast is needed
                // because the SDK uses one non-const buffer type for both directions.
                bus.channelBuffers32[c] = const_cast<float*>(inputs[c]);
                continue;
            }
            float* plane = scratch[static_cast<std::size_t>(c)];
            // Cleared for each block, since the plug-in has had a writable pointer to this plane
            // in earlier ones.
            std::fill(plane, plane + length, 0.0f);
            bus.channelBuffers32[c] = plane;
            // silenceFlags has one bit per channel and 64 bits, so later channels have none.
            if (c < 64) silent |= uint64{1} << c;
        }
        // On a stereo bus with channel 1 missing, silent is binary 10 with one bit set, and stays
        // as it is. With both missing, two bits are set, which equals the channel count, and all
        // 64 flags are raised.
        const bool all_silent = bus.numChannels > 0 && std::popcount(silent) >= std::min(bus.numChannels, 64);
        bus.silenceFlags = all_silent ? ~uint64{0} : silent;
    }
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        const auto& scratch = instance->output_planes[static_cast<std::size_t>(b)];
        // Output channels the caller does not take still need a place to write, so they go to
        // scratch and are discarded. The pointers are set for each block because the caller may
        // pass different planes every time.
        const int32 given =
            b == 0 ? std::min({bus.numChannels, instance->output_channels, VST3_SHIM_MAX_PLANES}) : 0;
        for (int32 c = 0; c < bus.numChannels; ++c)
            bus.channelBuffers32[c] =
                c < given && outputs[c] != nullptr ? outputs[c] : scratch[static_cast<std::size_t>(c)];
        bus.silenceFlags = 0;
    }
    const tresult result = instance->processor->process(data);
    if (result != kResultOk) {
        instance->error = "the plug-in's process call failed (result " + std::to_string(result) + ")";
        return -1;
    }
    return 0;
}

// The pointer belongs to the instance and can become invalid when a later failure replaces the
// text or the instance is released.
const char* vst3_instance_error(const vst3_instance* instance) {
    return instance == nullptr ? "null instance" : instance->error.c_str();
}

// A nonzero input selects the input side. Both counts were read at creation.
int32_t vst3_instance_bus_channels(const vst3_instance* instance, int32_t input) {
    if (instance == nullptr) return 0;
    return input != 0 ? instance->input_channels : instance->output_channels;
}

int32_t vst3_instance_param_count(const vst3_instance* instance) {
    if (instance == nullptr || instance->controller == nullptr) return 0;
    return instance->controller->getParameterCount();
}

// out is written only after the plug-in has answered, so a failed call leaves it as it was. Title
// and unit are converted to UTF-8 and cut to the size of their fields.
int32_t vst3_instance_param_info(vst3_instance* instance, int32_t index, vst3_param_info* out) {
    if (instance == nullptr || out == nullptr || instance->controller == nullptr) return -1;
    ParameterInfo info{};
    if (instance->controller->getParameterInfo(index, info) != kResultOk) {
        instance->error = "getParameterInfo failed";
        return -1;
    }
    *out = vst3_param_info{};
    out->id = info.id;
    copy_text(kestrel::vst3::shim::utf16_to_utf8(info.title, std::size(info.title)), out->title,
              sizeof out->title);
    copy_text(kestrel::vst3::shim::utf16_to_utf8(info.units, std::size(info.units)), out->units,
              sizeof out->units);
    out->default_value = info.defaultNormalizedValue;
    out->step_count = info.stepCount;
    out->can_automate = (info.flags & ParameterInfo::kCanAutomate) != 0 ? 1 : 0;
    out->is_bypass = (info.flags & ParameterInfo::kIsBypass) != 0 ? 1 : 0;
    out->read_only = (info.flags & ParameterInfo::kIsReadOnly) != 0 ? 1 : 0;
    return 0;
}

// Sets the value in the controller only. To change the sound, the same value must also be passed
// to vst3_process as a point.
int32_t vst3_instance_param_set(vst3_instance* instance, uint32_t id, double value) {
    if (instance == nullptr) return -1;
    if (instance->controller == nullptr || instance->controller->setParamNormalized(id, value) != kResultOk) {
        instance->error = "the plug-in refused parameter " + std::to_string(id);
        return -1;
    }
    return 0;
}

// Formats the given value, not the current one, and changes nothing. A failure returns -1 without
// setting an error text.
int32_t vst3_instance_param_string(vst3_instance* instance, uint32_t id, double value, char* text,
                                   uint64_t capacity) {
    if (instance == nullptr || text == nullptr || instance->controller == nullptr) return -1;
    String128 string{};
    if (instance->controller->getParamStringByValue(id, value, string) != kResultOk) return -1;
    copy_text(kestrel::vst3::shim::utf16_to_utf8(string, std::size(string)), text, capacity);
    return 0;
}

// Restores a saved state, component first. If the component refuses it, the call ends before the
// controller is touched; refusals by the controller itself are not reported. An empty or null part
// is skipped.
int32_t vst3_instance_set_state(vst3_instance* instance, const uint8_t* component, uint64_t component_length,
                                const uint8_t* controller, uint64_t controller_length) {
    if (instance == nullptr) return -1;
    if (component != nullptr && component_length > 0) {
        // The stream reads the caller's memory in place, so the bytes must stay valid during the
        // call.
        MemoryStream state(const_cast<uint8_t*>(component), static_cast<TSize>(component_length));
        if (instance->component->setState(&state) != kResultOk) {
            instance->error = "component setState failed";
            return -1;
        }
        if (instance->controller != nullptr) {
            // A second stream over the same bytes, because the component has already moved the
            // position of the first one.
            MemoryStream again(const_cast<uint8_t*>(component), static_cast<TSize>(component_length));
            instance->controller->setComponentState(&again);
        }
    }
    if (controller != nullptr && controller_length > 0 && instance->controller != nullptr) {
        MemoryStream state(const_cast<uint8_t*>(controller), static_cast<TSize>(controller_length));
        instance->controller->setState(&state);
    }
    return 0;
}

}  // extern "C"
