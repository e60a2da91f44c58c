#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrel/kestrel-vst3/shim/test_bundles/test_bundle.hpp"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstcomponent.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace kestrel::vst3::test_bundle {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr ParamID kGainId = 0;
constexpr ParamID kModeId = 1;
constexpr ParamID kBypassId = 2;
constexpr ParamID kMeterId = 3;

void ascii_to_string128(const char* text, String128 out) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i < 127; ++i) out[i] = static_cast<char16>(text[i]);
    out[i] = 0;
}

bool read_exact(IBStream* stream, void* out, int32 size) {
    int32 read = 0;
    return stream != nullptr && stream->read(out, size, &read) == kResultOk && read == size;
}

// The state of Gain: its gain as a double, then its mode as a 32-bit integer.
struct GainState {
    double gain = 0.5;
    int32 mode = 0;
    bool read(IBStream* stream) {
        GainState s;
        if (!read_exact(stream, &s.gain, sizeof s.gain) || !read_exact(stream, &s.mode, sizeof s.mode))
            return false;
        *this = s;
        return true;
    }
    bool write(IBStream* stream) const {
        int32 written = 0;
        return stream->write(const_cast<double*>(&gain), sizeof gain, &written) == kResultOk &&
               stream->write(const_cast<int32*>(&mode), sizeof mode, &written) == kResultOk;
    }
};

class Processor : public Component, public IAudioProcessor {
public:
    explicit Processor(ClassKind kind) : kind_(kind) {
        if (kind == ClassKind::Gain || kind == ClassKind::Failing) {
            TUID controller{};
            gain_controller_cid(controller);
            setControllerClass(FUID::fromTUID(controller));
        }
    }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        if (tresult r = Component::initialize(context); r != kResultOk) return r;
        const SpeakerArrangement arrangement =
            kind_ == ClassKind::MonoGain ? SpeakerArr::kMono : SpeakerArr::kStereo;
        if (kind_ != ClassKind::Instrument)
            audioInputs.push_back(
                IPtr<Bus>(new AudioBus(u"In", kMain, BusInfo::kDefaultActive, arrangement), false));
        audioOutputs.push_back(
            IPtr<Bus>(new AudioBus(u"Out", kMain, BusInfo::kDefaultActive, arrangement), false));
        if (kind_ == ClassKind::Instrument)
            eventInputs.push_back(
                IPtr<Bus>(new EventBus(u"Notes", kMain, BusInfo::kDefaultActive, 16), false));
        return kResultOk;
    }

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 input_count,
                                          SpeakerArrangement* outputs, int32 output_count) override {
        const auto count = static_cast<int32>(audioInputs.size());
        if (input_count != count || output_count != static_cast<int32>(audioOutputs.size()) ||
            output_count != 1)
            return kResultFalse;
        const SpeakerArrangement wanted = outputs[0];
        if (input_count == 1 && inputs[0] != wanted) return kResultFalse;
        if (wanted != SpeakerArr::kMono && wanted != SpeakerArr::kStereo) return kResultFalse;
        if (kind_ == ClassKind::MonoGain && wanted != SpeakerArr::kMono) return kResultFalse;
        if (input_count == 1) static_cast<AudioBus*>(audioInputs[0].get())->setArrangement(wanted);
        static_cast<AudioBus*>(audioOutputs[0].get())->setArrangement(wanted);
        return kResultOk;
    }

    tresult PLUGIN_API getBusArrangement(BusDirection direction, int32 index,
                                         SpeakerArrangement& arrangement) override {
        BusList& list = direction == kInput ? audioInputs : audioOutputs;
        if (index < 0 || index >= static_cast<int32>(list.size())) return kInvalidArgument;
        arrangement = static_cast<AudioBus*>(list[static_cast<std::size_t>(index)].get())->getArrangement();
        return kResultOk;
    }

    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index,
                                  BusInfo& info) override {
        if (tresult r = Component::getBusInfo(type, direction, index, info); r != kResultOk) return r;
        if (type == kAudio) {
            SpeakerArrangement arrangement = 0;
            getBusArrangement(direction, index, arrangement);
            info.channelCount = SpeakerArr::getChannelCount(arrangement);
        }
        return kResultOk;
    }

    tresult PLUGIN_API canProcessSampleSize(int32 size) override {
        return size == kSample32 ? kResultTrue : kResultFalse;
    }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    // Sample rates above 384 kHz are refused, so hosts can be shown an activation failure.
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override {
        return setup.sampleRate <= 384000.0 ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    tresult PLUGIN_API process(ProcessData& data) override {
        if (kind_ == ClassKind::Failing) return kResultFalse;
        read_changes(data.inputParameterChanges);
        const auto frames = static_cast<std::size_t>(data.numSamples);
        if (kind_ == ClassKind::Instrument) {
            if (data.numOutputs < 1) return kResultOk;
            AudioBusBuffers& out = data.outputs[0];
            for (int32 c = 0; c < out.numChannels; ++c) std::fill_n(out.channelBuffers32[c], frames, 0.0f);
            IEventList* events = data.inputEvents;
            for (int32 i = 0; events != nullptr && i < events->getEventCount(); ++i) {
                Event e{};
                if (events->getEvent(i, e) != kResultOk || e.type != Event::kNoteOnEvent) continue;
                if (e.sampleOffset < 0 || e.sampleOffset >= data.numSamples) continue;
                const auto at = static_cast<std::size_t>(e.sampleOffset);
                if (out.numChannels > 0) out.channelBuffers32[0][at] += e.noteOn.velocity;
                if (out.numChannels > 1)
                    out.channelBuffers32[1][at] += static_cast<float>(e.noteOn.pitch) / 128.0f;
            }
            return kResultOk;
        }
        if (data.numInputs < 1 || data.numOutputs < 1) return kResultOk;
        const AudioBusBuffers& in = data.inputs[0];
        AudioBusBuffers& out = data.outputs[0];
        const float factor = bypass_ ? 1.0f : static_cast<float>(2.0 * state_.gain);
        for (int32 c = 0; c < std::min(in.numChannels, out.numChannels); ++c)
            for (std::size_t i = 0; i < frames; ++i)
                out.channelBuffers32[c][i] = in.channelBuffers32[c][i] * factor;
        return kResultOk;
    }

    tresult PLUGIN_API setState(IBStream* stream) override {
        return state_.read(stream) ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API getState(IBStream* stream) override {
        return state_.write(stream) ? kResultOk : kResultFalse;
    }

    OBJ_METHODS(Processor, Component)
    DEFINE_INTERFACES
    DEF_INTERFACE(IAudioProcessor)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    void read_changes(IParameterChanges* changes) {
        for (int32 i = 0; changes != nullptr && i < changes->getParameterCount(); ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            int32 offset = 0;
            ParamValue value = 0;
            if (queue == nullptr || queue->getPointCount() < 1) continue;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk) continue;
            if (queue->getParameterId() == kGainId) state_.gain = value;
            if (queue->getParameterId() == kBypassId) bypass_ = value > 0.5;
        }
    }

    ClassKind kind_;
    GainState state_;
    bool bypass_ = false;
};

class GainParameter : public Parameter {
public:
    GainParameter() : Parameter(u"Gain", kGainId, u"x", 0.5, 0, ParameterInfo::kCanAutomate) {}
    void toString(ParamValue value, String128 out) const override {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 2.0 * value);
        ascii_to_string128(text, out);
    }
};

class GainController : public EditController {
public:
    tresult PLUGIN_API initialize(FUnknown* context) override {
        if (tresult r = EditController::initialize(context); r != kResultOk) return r;
        parameters.addParameter(new GainParameter());
        auto* mode = new StringListParameter(u"Mode", kModeId, nullptr,
                                             ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
        for (const char16* name : {u"Soft", u"Warm", u"Hard", u"Fold"}) mode->appendString(name);
        parameters.addParameter(mode);
        parameters.addParameter(u"Bypass", nullptr, 1, 0.0,
                                ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, kBypassId);
        parameters.addParameter(u"Meter", u"dB", 0, 0.0, ParameterInfo::kIsReadOnly, kMeterId);
        return kResultOk;
    }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= parameters.getParameterCount()) return kInvalidArgument;
        return EditController::getParameterInfo(index, info);
    }
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        GainState state;
        if (!state.read(stream)) return kResultFalse;
        setParamNormalized(kGainId, state.gain);
        setParamNormalized(kModeId, static_cast<double>(state.mode) / 3.0);
        return kResultOk;
    }
};

// A mono gain that is its own edit controller, with one parameter: Level.
class MonoSelf : public Processor, public IEditController {
public:
    MonoSelf() : Processor(ClassKind::MonoGain) {
        parameters_.addParameter(u"Level", nullptr, 0, 0.5, ParameterInfo::kCanAutomate, kGainId);
    }

    tresult PLUGIN_API initialize(FUnknown* context) override { return Processor::initialize(context); }
    tresult PLUGIN_API terminate() override { return Processor::terminate(); }
    tresult PLUGIN_API setState(IBStream* stream) override { return Processor::setState(stream); }
    tresult PLUGIN_API getState(IBStream* stream) override { return Processor::getState(stream); }

    tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return parameters_.getParameterCount(); }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        Parameter* p = parameters_.getParameterByIndex(index);
        if (p == nullptr) return kResultFalse;
        info = p->getInfo();
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value, String128 out) override {
        Parameter* p = parameters_.getParameter(id);
        if (p == nullptr) return kResultFalse;
        p->toString(value, out);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
        Parameter* p = parameters_.getParameter(id);
        return p != nullptr ? p->getNormalized() : 0.0;
    }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        Parameter* p = parameters_.getParameter(id);
        if (p == nullptr) return kResultFalse;
        p->setNormalized(value);
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

    OBJ_METHODS(MonoSelf, Processor)
    DEFINE_INTERFACES
    DEF_INTERFACE(IEditController)
    END_DEFINE_INTERFACES(Processor)
    REFCOUNT_METHODS(Processor)

private:
    ParameterContainer parameters_;
};

}  // namespace

void make_cid(TUID out, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const std::uint32_t words[4] = {a, b, c, d};
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t i = 0; i < 4; ++i)
            out[w * 4 + i] = static_cast<char>((words[w] >> (24 - 8 * i)) & 0xFF);
}

void gain_controller_cid(TUID out) { make_cid(out, 0x56454C4D, 0x47434F4E, 0x54524F4C, 0x00000001); }

FUnknown* create_object(ClassKind kind) {
    switch (kind) {
        case ClassKind::GainController: return static_cast<IEditController*>(new GainController());
        case ClassKind::MonoGain: return static_cast<IComponent*>(new MonoSelf());
        case ClassKind::Gain:
        case ClassKind::Instrument:
        case ClassKind::Failing: break;
    }
    return static_cast<IComponent*>(new Processor(kind));
}

}  // namespace kestrel::vst3::test_bundle
