// The hosting helpers the VST3 shim is written over: bundle loading with the class list, the
// plug-in provider, and the per-block host records (process data, parameter changes, event
// list). Only the shim's own files include this header: it brings in the SDK.
//
//   LoadedModule::load(path, error)   dlopen of X.vst3/Contents/x86_64-linux/X.so, ModuleEntry,
//                                     GetPluginFactory and the class list (IPluginFactory3, else
//                                     2, else 1); ModuleExit and dlclose when the last holder
//                                     goes. Texts: dlerror's, "ModuleEntry failed", "the module
//                                     exports no GetPluginFactory".
//   PlugProvider                      creates and initialises a class's component and edit
//                                     controller, connects them, hands the component state to
//                                     the controller; terminates them in reverse when it goes.
//   ParameterChanges, EventList       reusable per-block lists owned by an instance: they count
//                                     references but never delete themselves.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kestrel::vst3::shim {

// UTF-16 text up to its NUL (at most `max` units) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const Steinberg::char16* text, std::size_t max);
// The C text up to its NUL, at most `max` bytes.
std::string bounded_text(const char* text, std::size_t max);

// The host context every plug-in is initialised with: one for the process, never freed.
Steinberg::FUnknown* host_context();

struct ClassRecord {
    Steinberg::TUID cid{};
    std::string name;
    std::string vendor;
    std::string version;
    std::string category;
    std::string subcategories;
    std::string sdk_version;
};

class LoadedModule {
public:
    static std::shared_ptr<LoadedModule> load(const std::string& bundle_path, std::string& error);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    const std::vector<ClassRecord>& classes() const { return classes_; }

private:
    LoadedModule() = default;
    void* handle_ = nullptr;
    bool entered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
    std::vector<ClassRecord> classes_;
};

class PlugProvider {
public:
    PlugProvider(Steinberg::IPluginFactory* factory, const ClassRecord& record);
    ~PlugProvider();
    PlugProvider(const PlugProvider&) = delete;
    PlugProvider& operator=(const PlugProvider&) = delete;

    bool initialize();
    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }

private:
    void connect();
    void disconnect();

    Steinberg::IPluginFactory* factory_;
    const ClassRecord& record_;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    bool separate_controller_ = false;
    bool connected_ = false;
};

// FUnknown for objects an instance owns: references are counted for the plug-in's sake, the
// owner frees the object.
#define KESTREL_VST3_OWNED_UNKNOWN(Interface)                                                         \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID wanted, void** obj) override { \
        if (Steinberg::FUnknownPrivate::iidEqual(wanted, Steinberg::FUnknown::iid) ||                 \
            Steinberg::FUnknownPrivate::iidEqual(wanted, Interface::iid)) {                           \
            *obj = static_cast<Interface*>(this);                                                     \
            return Steinberg::kResultOk;                                                              \
        }                                                                                             \
        *obj = nullptr;                                                                               \
        return Steinberg::kNoInterface;                                                               \
    }                                                                                                 \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                      \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    ParamValueQueue();
    virtual ~ParamValueQueue() = default;
    void reset(Steinberg::Vst::ParamID id);

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override;
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;
    KESTREL_VST3_OWNED_UNKNOWN(Steinberg::Vst::IParamValueQueue)

private:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID id_ = 0;
    std::vector<Point> points_;
};

// A queue per parameter named in the block; queues are kept for later blocks, so only a block
// naming more parameters than any before allocates.
class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    virtual ~ParameterChanges() = default;
    void clear() { used_ = 0; }

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    KESTREL_VST3_OWNED_UNKNOWN(Steinberg::Vst::IParameterChanges)

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
    std::size_t used_ = 0;
};

class EventList final : public Steinberg::Vst::IEventList {
public:
    static constexpr std::size_t kCapacity = 50;
    virtual ~EventList() = default;
    void clear() { count_ = 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override;
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    KESTREL_VST3_OWNED_UNKNOWN(Steinberg::Vst::IEventList)

private:
    std::array<Steinberg::Vst::Event, kCapacity> events_{};
    std::size_t count_ = 0;
};

// ProcessData with one AudioBusBuffers per audio bus of the component, channel pointer arrays
// sized to each bus's channels; no sample buffers of its own.
class HostProcessData : public Steinberg::Vst::ProcessData {
public:
    HostProcessData() = default;
    ~HostProcessData() { release(); }
    HostProcessData(const HostProcessData&) = delete;
    HostProcessData& operator=(const HostProcessData&) = delete;

    bool prepare(Steinberg::Vst::IComponent& component, Steinberg::int32 sample_size);
    void release();

private:
    std::unique_ptr<Steinberg::Vst::AudioBusBuffers[]> make_buses(Steinberg::Vst::IComponent& component,
                                                                  Steinberg::Vst::BusDirection direction,
                                                                  Steinberg::int32 count);
    std::unique_ptr<Steinberg::Vst::AudioBusBuffers[]> input_buses_;
    std::unique_ptr<Steinberg::Vst::AudioBusBuffers[]> output_buses_;
    std::vector<std::unique_ptr<Steinberg::Vst::Sample32*[]>> channel_arrays_;
};

}  // namespace kestrel::vst3::shim
