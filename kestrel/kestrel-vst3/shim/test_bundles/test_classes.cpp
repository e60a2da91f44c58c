/*
 * Implements the plug-in classes of the test bundles (audio processors, an edit controller and a
 * form that is both) and the call log they write to. create_object picks the class for a
 * ClassKind. Parameter changes from the host reach Processor::process as queues, are stored in
 * state_ and bypass_, and shape the output of that same block. The controllers keep parameter
 * values of their own and pick up the processor's state through setComponentState. Calls such as
 * setActive, process and setState describe themselves in a CallLine, whose destructor appends the
 * finished line to the log file.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

// Processor and controllers must agree on these ids: read_changes matches queues against kGainId
// and kBypassId, so a parameter registered under a different id would not change the sound.
constexpr ParamID kGainId = 0;
constexpr ParamID kModeId = 1;
constexpr ParamID kBypassId = 2;
constexpr ParamID kMeterId = 3;

// Widens each char to one UTF-16 unit, so it suits ASCII text. At most 127 units are copied, which
// leaves the last of the 128 for the terminator.
void ascii_to_string128(const char* text, String128 out) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i < 127; ++i) out[i] = static_cast<char16>(text[i]);
    out[i] = 0;
}

// A short read counts as a failure, as does a null stream, so a caller never goes on with a
// half-filled value.
bool read_exact(IBStream* stream, void* out, int32 size) {
    int32 read = 0;
    return stream != nullptr && stream->read(out, size, &read) == kResultOk && read == size;
}

// The state of Gain: its gain as a double, then its mode as a 32-bit integer.
struct GainState {
    // Normalized, 0 to 1. The audio factor is twice this value, so the default 0.5 leaves the
    // signal unchanged.
    double gain = 0.5;
    // Index into the controller's four mode names, 0 to 3.
    int32 mode = 0;
    // Reads 8 bytes and then 4, in the machine's own byte order, into a temporary. A stream that
    // ends after the gain therefore leaves the current state untouched instead of mixing a new
    // gain with the old mode.
    bool read(IBStream* stream) {
        GainState s;
        if (!read_exact(stream, &s.gain, sizeof s.gain) || !read_exact(stream, &s.mode, sizeof s.mode))
            return false;
        *this = s;
        return true;
    }
    // The order and sizes must match read, because the stream holds no tags or version. The
    // const_casts are there because IBStream::write takes a non-const pointer.
    bool write(IBStream* stream) const {
        int32 written = 0;
        return stream->write(const_cast<double*>(&gain), sizeof gain, &written) == kResultOk &&
               stream->write(const_cast<int32*>(&mode), sizeof mode, &written) == kResultOk;
    }
};

bool is_instrument(ClassKind kind) {
    return kind == ClassKind::Instrument || kind == ClassKind::MonoInstrument;
}
bool is_mono(ClassKind kind) { return kind == ClassKind::MonoGain || kind == ClassKind::MonoInstrument; }

// The stream's length, its position kept.
int64 stream_size(IBStream* stream) {
    // Returns -1 when the stream is null or cannot report or move its position.
    int64 at = 0;
    int64 end = 0;
    if (stream == nullptr || stream->tell(&at) != kResultOk ||
        stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk)
        return -1;
    // Without this step the stream would stay at its end, and the read that follows in setState
    // would find no bytes.
    stream->seek(at, IBStream::kIBSeekSet, nullptr);
    return end;
}

// The processor behind the gain and instrument kinds. kind_ is fixed at construction and decides
// the buses, the accepted arrangements and what process does.
class Processor : public Component, public IAudioProcessor {
public:
    explicit Processor(ClassKind kind) : kind_(kind) {
        // These two kinds name GainController as their separate controller. MonoGain and
        // Instrument are built as SelfControlled and so need no controller class id.
        if (kind == ClassKind::Gain || kind == ClassKind::Failing) {
            TUID controller{};
            gain_controller_cid(controller);
            setControllerClass(FUID::fromTUID(controller));
        }
    }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        // The base class comes first, and no bus is added if it fails.
        if (tresult r = Component::initialize(context); r != kResultOk) return r;
        const SpeakerArrangement arrangement = is_mono(kind_) ? SpeakerArr::kMono : SpeakerArr::kStereo;
        // A gain has one audio input and one audio output. An instrument has no audio input but an
        // event input with 16 channels. The false passed to IPtr means that it adopts the
        // reference the new bus was created with; adding another would leak the bus.
        if (!is_instrument(kind_))
            audioInputs.push_back(
                IPtr<Bus>(new AudioBus(u"In", kMain, BusInfo::kDefaultActive, arrangement), false));
        audioOutputs.push_back(
            IPtr<Bus>(new AudioBus(u"Out", kMain, BusInfo::kDefaultActive, arrangement), false));
        if (is_instrument(kind_))
            eventInputs.push_back(
                IPtr<Bus>(new EventBus(u"Notes", kMain, BusInfo::kDefaultActive, 16), false));
        return kResultOk;
    }

    // Accepts mono or stereo, the same on both sides, and mono alone for the mono kinds. All
    // checks come before the first change, so a refused request leaves the buses as they were. For
    // example, stereo asked of a mono gain returns kResultFalse, and getBusArrangement still
    // reports mono.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 input_count,
                                          SpeakerArrangement* outputs, int32 output_count) override {
        const auto count = static_cast<int32>(audioInputs.size());
        if (input_count != count || output_count != static_cast<int32>(audioOutputs.size()) ||
            output_count != 1)
            return kResultFalse;
        const SpeakerArrangement wanted = outputs[0];
        // inputs is read only when there is an input bus, so an instrument's caller may pass null
        // with a count of 0.
        if (input_count == 1 && inputs[0] != wanted) return kResultFalse;
        if (wanted != SpeakerArr::kMono && wanted != SpeakerArr::kStereo) return kResultFalse;
        if (is_mono(kind_) && wanted != SpeakerArr::kMono) return kResultFalse;
        if (input_count == 1) static_cast<AudioBus*>(audioInputs[0].get())->setArrangement(wanted);
        static_cast<AudioBus*>(audioOutputs[0].get())->setArrangement(wanted);
        return kResultOk;
    }

    tresult PLUGIN_API getBusArrangement(BusDirection direction, int32 index,
                                         SpeakerArrangement& arrangement) override {
        // Both lists hold nothing but AudioBus objects, put there by initialize, which is what
        // makes the static_cast below valid.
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
            // Counted from the current arrangement, so the answer follows a successful
            // setBusArrangements, for example from 2 to 1.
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
        if (setup.sampleRate > 384000.0) return kResultFalse;
        // Kept for the log line that setActive writes, so the host must call setupProcessing
        // before activation for that line to show the real block size and rate.
        setup_ = setup;
        return kResultOk;
    }
    tresult PLUGIN_API setActive(TBool state) override {
        // Each activation is logged, for example as "activate 512 48000", but a deactivation only
        // when the processor was active. Repeated setActive(false) calls thus add no lines.
        if (state != 0)
            CallLine().text("activate ").integer(setup_.maxSamplesPerBlock).text(" ").real(setup_.sampleRate);
        else if (active_)
            CallLine().text("deactivate");
        active_ = state != 0;
        return Component::setActive(state);
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    tresult PLUGIN_API process(ProcessData& data) override {
        // Logged before anything can return, so refused blocks of the Failing kind appear in the
        // log too.
        log_block(data);
        if (kind_ == ClassKind::Failing) return kResultFalse;
        // Changes are applied before the bus checks below, so a call without audio buses or with
        // zero samples still updates the gain and bypass.
        read_changes(data.inputParameterChanges);
        const auto frames = static_cast<std::size_t>(data.numSamples);
        if (is_instrument(kind_)) {
            if (data.numOutputs < 1) return kResultOk;
            AudioBusBuffers& out = data.outputs[0];
            // Cleared first because the notes are added to the buffer, which may hold old samples.
            for (int32 c = 0; c < out.numChannels; ++c) std::fill_n(out.channelBuffers32[c], frames, 0.0f);
            IEventList* events = data.inputEvents;
            for (int32 i = 0; events != nullptr && i < events->getEventCount(); ++i) {
                Event e{};
                if (events->getEvent(i, e) != kResultOk || e.type != Event::kNoteOnEvent) continue;
                // An offset outside the block would write past the channel buffer. With 64
                // samples, offsets 0 to 63 are accepted.
                if (e.sampleOffset < 0 || e.sampleOffset >= data.numSamples) continue;
                const auto at = static_cast<std::size_t>(e.sampleOffset);
                // Each note-on becomes a single-sample impulse that lets a listener read the note
                // back: channel 0 carries velocity times gain, channel 1 the pitch. With gain 0.5,
                // velocity 0.75 and pitch 64, they receive 0.75 and 0.5. Notes on the same sample
                // add up, and a mono output carries channel 0 alone.
                if (out.numChannels > 0)
                    out.channelBuffers32[0][at] += e.noteOn.velocity * static_cast<float>(2.0 * state_.gain);
                if (out.numChannels > 1)
                    out.channelBuffers32[1][at] += static_cast<float>(e.noteOn.pitch) / 128.0f;
            }
            return kResultOk;
        }
        if (data.numInputs < 1 || data.numOutputs < 1) return kResultOk;
        const AudioBusBuffers& in = data.inputs[0];
        AudioBusBuffers& out = data.outputs[0];
        // One factor holds for the whole block. Gain 0.25 halves the signal and 1.0 doubles it,
        // while bypass passes it through unchanged.
        const float factor = bypass_ ? 1.0f : static_cast<float>(2.0 * state_.gain);
        for (int32 c = 0; c < std::min(in.numChannels, out.numChannels); ++c)
            for (std::size_t i = 0; i < frames; ++i)
                out.channelBuffers32[c][i] = in.channelBuffers32[c][i] * factor;
        return kResultOk;
    }

    tresult PLUGIN_API setState(IBStream* stream) override {
        // The size is logged before the read, so a rejected state leaves a line too. A stream
        // whose length cannot be found shows as -1.
        CallLine().text("state ").integer(stream_size(stream)).text(" bytes");
        return state_.read(stream) ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API getState(IBStream* stream) override {
        return state_.write(stream) ? kResultOk : kResultFalse;
    }

    // Adds IAudioProcessor to the interfaces queryInterface answers and leaves the rest to
    // Component, whose reference count is used. An interface missing from this list cannot be
    // reached by a host, even if the class derives from it.
    OBJ_METHODS(Processor, Component)
    DEFINE_INTERFACES
    DEF_INTERFACE(IAudioProcessor)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    // Writes the block line, then every parameter point, then the notes, for example "process 512
    // at 0", "points 0=0.5" and "note-on 60 ch0 v0.5 @0". All points are listed here, although
    // read_changes uses just the last of each queue.
    static void log_block(ProcessData& data) {
        if (!CallLine::logging()) return;  // one look at the environment a block
        {
            CallLine line;  // written at the end of this scope, before the block's points and notes
            line.text("process ").integer(data.numSamples);
            if (data.processContext != nullptr)
                line.text(" at ").integer(data.processContext->projectTimeSamples);
        }
        IParameterChanges* changes = data.inputParameterChanges;
        for (int32 i = 0; changes != nullptr && i < changes->getParameterCount(); ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            for (int32 p = 0; queue != nullptr && p < queue->getPointCount(); ++p) {
                int32 offset = 0;
                ParamValue value = 0;
                if (queue->getPoint(p, offset, value) == kResultOk)
                    CallLine().text("points ").integer(queue->getParameterId()).text("=").real(value);
            }
        }
        IEventList* events = data.inputEvents;
        for (int32 i = 0; events != nullptr && i < events->getEventCount(); ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk) continue;
            // Note-on and note-off are separate members of the event's union, so the type decides
            // which one may be read below.
            const bool on = e.type == Event::kNoteOnEvent;
            if (!on && e.type != Event::kNoteOffEvent) continue;
            // Declared inside the loop so that its destructor ends the line after each event.
            CallLine line;
            line.text(on ? "note-on " : "note-off ")
                .integer(on ? e.noteOn.pitch : e.noteOff.pitch)
                .text(" ch")
                .integer(on ? e.noteOn.channel : e.noteOff.channel);
            if (on) line.text(" v").real(e.noteOn.velocity);
            line.text(" @").integer(e.sampleOffset);
        }
    }

    // Takes the last point of each queue and applies it to the whole block, without ramps. Points
    // 0.2 at offset 0 and 0.8 at offset 256 give a gain of 0.8 from the first sample. Empty queues
    // and unreadable points keep the former value.
    void read_changes(IParameterChanges* changes) {
        for (int32 i = 0; changes != nullptr && i < changes->getParameterCount(); ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            int32 offset = 0;
            ParamValue value = 0;
            if (queue == nullptr || queue->getPointCount() < 1) continue;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk) continue;
            if (queue->getParameterId() == kGainId) state_.gain = value;
            // A value of exactly 0.5 leaves bypass off.
            if (queue->getParameterId() == kBypassId) bypass_ = value > 0.5;
        }
    }

    ClassKind kind_;
    GainState state_;
    // Not part of GainState, so loading a state does not change it.
    bool bypass_ = false;
    // Used to tell a real deactivation from a repeated one.
    bool active_ = false;
    ProcessSetup setup_{};
};

class GainParameter : public Parameter {
public:
    GainParameter() : Parameter(u"Gain", kGainId, u"x", 0.5, 0, ParameterInfo::kCanAutomate) {}
    // Shows the factor that process applies, not the normalized value: 0.5 reads "1.00".
    void toString(ParamValue value, String128 out) const override {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 2.0 * value);
        ascii_to_string128(text, out);
    }
};

// The separate controller of the Gain and Failing kinds. It shares no memory with the processor,
// so a value set here is not heard until the host also sends it to process as a parameter change.
class GainController : public EditController {
public:
    tresult PLUGIN_API initialize(FUnknown* context) override {
        if (tresult r = EditController::initialize(context); r != kResultOk) return r;
        // The container takes ownership of the parameters passed to it. The order of these calls
        // sets the index by which a host lists them: gain, mode, bypass, meter.
        parameters.addParameter(new GainParameter());
        auto* mode = new StringListParameter(u"Mode", kModeId, nullptr,
                                             ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
        // Four names give the list three steps, which is where the 3.0 in setComponentState comes
        // from. Adding a name means changing that divisor too.
        for (const char16* name : {u"Soft", u"Warm", u"Hard", u"Fold"}) mode->appendString(name);
        parameters.addParameter(mode);
        // A step count of 1 makes this an on/off switch.
        parameters.addParameter(u"Bypass", nullptr, 1, 0.0,
                                ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, kBypassId);
        parameters.addParameter(u"Meter", u"dB", 0, 0.0, ParameterInfo::kIsReadOnly, kMeterId);
        return kResultOk;
    }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= parameters.getParameterCount()) return kInvalidArgument;
        return EditController::getParameterInfo(index, info);
    }
    // Brings the controller in line with the state the processor was given. The calls name
    // EditController explicitly to pass by the override below, so that loading a state does not
    // log "param" lines as if the host had set them.
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        GainState state;
        if (!state.read(stream)) return kResultFalse;
        EditController::setParamNormalized(kGainId, state.gain);
        // Turns the index into a normalized value: mode 2 becomes 2 / 3, about 0.667.
        EditController::setParamNormalized(kModeId, static_cast<double>(state.mode) / 3.0);
        return kResultOk;
    }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        // Logged before the base class looks up the id, so a refused change is recorded as well.
        CallLine().text("param ").integer(id).text(" ").real(value);
        return EditController::setParamNormalized(id, value);
    }
};

// A processor that is its own edit controller (the mono gain, the stereo instrument), with one
// parameter: Level.
class SelfControlled : public Processor, public IEditController {
public:
    explicit SelfControlled(ClassKind kind) : Processor(kind) {
        // Level uses the gain's id, so automation of it reaches state_.gain through read_changes.
        parameters_.addParameter(u"Level", nullptr, 0, 0.5, ParameterInfo::kCanAutomate, kGainId);
    }

    // IComponent and IEditController both declare these four methods. One override serves both, so
    // a state set through either interface ends up in the processor's state_.
    tresult PLUGIN_API initialize(FUnknown* context) override { return Processor::initialize(context); }
    tresult PLUGIN_API terminate() override { return Processor::terminate(); }
    tresult PLUGIN_API setState(IBStream* stream) override { return Processor::setState(stream); }
    tresult PLUGIN_API getState(IBStream* stream) override { return Processor::getState(stream); }

    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        GainState state;
        if (!state.read(stream)) return kResultFalse;
        // Updates the displayed parameter only; state_ gets its gain from setState or from
        // parameter changes.
        if (Parameter* level = parameters_.getParameter(kGainId)) level->setNormalized(state.gain);
        return kResultOk;
    }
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
    // Changes the controller's value and not state_, so the sound waits for the matching point in
    // process.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        CallLine().text("param ").integer(id).text(" ").real(value);
        Parameter* p = parameters_.getParameter(id);
        if (p == nullptr) return kResultFalse;
        p->setNormalized(value);
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

    // Lets queryInterface on the component return IEditController, which is how a host finds that
    // no second object is needed. Counting goes through Processor, so all interfaces share one
    // lifetime.
    OBJ_METHODS(SelfControlled, Processor)
    DEFINE_INTERFACES
    DEF_INTERFACE(IEditController)
    END_DEFINE_INTERFACES(Processor)
    REFCOUNT_METHODS(Processor)

private:
    ParameterContainer parameters_;
};

}  // namespace

// Text beyond the remaining room is cut. size_ never passes kCapacity here, so the subtraction
// cannot wrap.
CallLine& CallLine::text(std::string_view part) {
    const std::size_t n = std::min(part.size(), kCapacity - size_);
    std::memcpy(buffer_ + size_, part.data(), n);
    size_ += n;
    return *this;
}

CallLine& CallLine::integer(std::int64_t value) {
    char digits[24];
    std::size_t n = 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive value does
    // not fit the signed type.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        // Digits come out lowest first and are copied backwards below: -42 is held as "24-" and
        // written as "-42". The do loop makes zero give one digit.
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    while (n > 0 && size_ < kCapacity) buffer_[size_++] = digits[--n];
    return *this;
}

CallLine& CallLine::real(double value) {
    // to_chars writes the shortest text that reads back as the same value. If it does not fit, the
    // returned pointer is the end of the range, so the line counts as full.
    size_ =
        static_cast<std::size_t>(std::to_chars(buffer_ + size_, buffer_ + kCapacity, value).ptr - buffer_);
    return *this;
}

// A separate overload because widening to double would lengthen the text: 0.1f prints as "0.1"
// here, but as 0.10000000149011612 after conversion.
CallLine& CallLine::real(float value) {
    size_ =
        static_cast<std::size_t>(std::to_chars(buffer_ + size_, buffer_ + kCapacity, value).ptr - buffer_);
    return *this;
}

// An unset and an empty variable both turn the log off.
bool CallLine::logging() {
    const char* path = std::getenv("VELMORA_TEST_BUNDLE_LOG");
    return path != nullptr && *path != '\0';
}

CallLine::~CallLine() {
    if (!logging()) return;
    const char* path = std::getenv("VELMORA_TEST_BUNDLE_LOG");
    // A full line has size_ equal to kCapacity, so the buffer needs one byte beyond that for the
    // newline.
    buffer_[size_++] = '\n';
    // The file is opened for each line and O_APPEND places each write at its current end. If it
    // cannot be opened, the line is dropped and the plug-in carries on.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: lines from several threads never interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd, buffer_, size_);
    ::close(fd);
}

// Stores each word with its highest byte first, whatever the machine's byte order: 0x00000001
// becomes the bytes 0, 0, 0, 1.
void make_cid(TUID out, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const std::uint32_t words[4] = {a, b, c, d};
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t i = 0; i < 4; ++i)
            out[w * 4 + i] = static_cast<char>((words[w] >> (24 - 8 * i)) & 0xFF);
}

// Used both by Processor's constructor and by the bundle's class list, so the id a processor names
// is the id the factory offers.
void gain_controller_cid(TUID out) { make_cid(out, 0x56454C4D, 0x47434F4E, 0x54524F4C, 0x00000001); }

// The caller owns the one reference the new object starts with. The casts pick a single base on
// the way to FUnknown, which these classes inherit along more than one path.
FUnknown* create_object(ClassKind kind) {
    switch (kind) {
        case ClassKind::GainController: return static_cast<IEditController*>(new GainController());
        case ClassKind::MonoGain:
        case ClassKind::Instrument: return static_cast<IComponent*>(new SelfControlled(kind));
        case ClassKind::Gain:
        case ClassKind::MonoInstrument:
        case ClassKind::Failing: break;
    }
    // The kinds that break out of the switch share the plain Processor, which tells them apart by
    // kind.
    return static_cast<IComponent*>(new Processor(kind));
}

}  // namespace kestrel::vst3::test_bundle
