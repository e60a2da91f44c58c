#include "kestrel/kestrel-vst3/shim/hosting.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <dlfcn.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace kestrel::vst3::shim {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

ClassRecord record_from(const PClassInfo& info) {
    ClassRecord record;
    std::memcpy(record.cid, info.cid, sizeof(TUID));
    record.name = bounded_text(info.name, sizeof info.name);
    record.category = bounded_text(info.category, sizeof info.category);
    return record;
}

ClassRecord record_from(const PClassInfo2& info) {
    ClassRecord record;
    std::memcpy(record.cid, info.cid, sizeof(TUID));
    record.name = bounded_text(info.name, sizeof info.name);
    record.vendor = bounded_text(info.vendor, sizeof info.vendor);
    record.version = bounded_text(info.version, sizeof info.version);
    record.category = bounded_text(info.category, sizeof info.category);
    record.subcategories = bounded_text(info.subCategories, sizeof info.subCategories);
    record.sdk_version = bounded_text(info.sdkVersion, sizeof info.sdkVersion);
    return record;
}

ClassRecord record_from(const PClassInfoW& info) {
    ClassRecord record;
    std::memcpy(record.cid, info.cid, sizeof(TUID));
    record.name = utf16_to_utf8(info.name, std::size(info.name));
    record.vendor = utf16_to_utf8(info.vendor, std::size(info.vendor));
    record.version = utf16_to_utf8(info.version, std::size(info.version));
    record.category = bounded_text(info.category, sizeof info.category);
    record.subcategories = bounded_text(info.subCategories, sizeof info.subCategories);
    record.sdk_version = utf16_to_utf8(info.sdkVersion, std::size(info.sdkVersion));
    return record;
}

template <class Factory, class Info>
bool read_classes(IPluginFactory* factory, std::vector<ClassRecord>& out,
                  tresult (PLUGIN_API Factory::*get)(int32, Info*)) {
    Factory* typed = nullptr;
    if (factory->queryInterface(Factory::iid, reinterpret_cast<void**>(&typed)) != kResultOk ||
        typed == nullptr)
        return false;
    const int32 count = typed->countClasses();
    for (int32 i = 0; i < count; ++i) {
        Info info{};
        if ((typed->*get)(i, &info) == kResultOk) out.push_back(record_from(info));
    }
    typed->release();
    return true;
}

using EntryFunction = bool (*)(void*);
using ExitFunction = bool (*)();
using FactoryFunction = IPluginFactory* (*)();

}  // namespace

std::string bounded_text(const char* text, std::size_t max) {
    const auto* end = static_cast<const char*>(std::memchr(text, 0, max));
    return std::string(text, end != nullptr ? static_cast<std::size_t>(end - text) : max);
}

std::string utf16_to_utf8(const char16* text, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && text[i] != 0; ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < max) {
            const auto next = static_cast<char32_t>(text[i + 1]);
            if (next >= 0xDC00 && next < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? char32_t{0xFFFD} : unit);
    }
    return out;
}

FUnknown* host_context() {
    static HostApplication* const context = new HostApplication();
    return context;
}

std::shared_ptr<LoadedModule> LoadedModule::load(const std::string& bundle_path, std::string& error) {
    const std::filesystem::path bundle(bundle_path);
    const std::filesystem::path library =
        bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
    std::shared_ptr<LoadedModule> module(new LoadedModule());
    module->handle_ = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle_ == nullptr) {
        const char* text = ::dlerror();
        error = text != nullptr ? text : "";
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryFunction>(::dlsym(module->handle_, "ModuleEntry"));
    if (entry == nullptr || !entry(module->handle_)) {
        error = "ModuleEntry failed";
        return nullptr;
    }
    module->entered_ = true;
    auto get_factory = reinterpret_cast<FactoryFunction>(::dlsym(module->handle_, "GetPluginFactory"));
    if (get_factory == nullptr) {
        error = "the module exports no GetPluginFactory";
        return nullptr;
    }
    module->factory_ = get_factory();
    if (module->factory_ == nullptr) {
        error = "the module's GetPluginFactory gave no factory";
        return nullptr;
    }
    if (!read_classes(module->factory_, module->classes_, &IPluginFactory3::getClassInfoUnicode) &&
        !read_classes(module->factory_, module->classes_, &IPluginFactory2::getClassInfo2)) {
        read_classes(module->factory_, module->classes_, &IPluginFactory::getClassInfo);
    }
    return module;
}

LoadedModule::~LoadedModule() {
    if (factory_ != nullptr) factory_->release();
    if (entered_) {
        if (auto exit = reinterpret_cast<ExitFunction>(::dlsym(handle_, "ModuleExit"))) exit();
    }
    if (handle_ != nullptr) ::dlclose(handle_);
}

PlugProvider::PlugProvider(IPluginFactory* factory, const ClassRecord& record)
    : factory_(factory), record_(record) {}

bool PlugProvider::initialize() {
    void* made = nullptr;
    if (factory_->createInstance(record_.cid, IComponent::iid, &made) != kResultOk || made == nullptr)
        return false;
    component_ = static_cast<IComponent*>(made);
    if (component_->initialize(host_context()) != kResultOk) {
        component_->release();
        component_ = nullptr;
        return false;
    }
    TUID controller_id{};
    const bool names_controller =
        component_->getControllerClassId(controller_id) == kResultOk &&
        std::any_of(std::begin(controller_id), std::end(controller_id), [](char byte) { return byte != 0; });
    if (names_controller) {
        made = nullptr;
        if (factory_->createInstance(controller_id, IEditController::iid, &made) != kResultOk ||
            made == nullptr)
            return false;
        controller_ = static_cast<IEditController*>(made);
        separate_controller_ = true;
        if (controller_->initialize(host_context()) != kResultOk) {
            controller_->release();
            controller_ = nullptr;
            separate_controller_ = false;
            return false;
        }
        connect();
    } else {
        made = nullptr;
        if (component_->queryInterface(IEditController::iid, &made) == kResultOk && made != nullptr)
            controller_ = static_cast<IEditController*>(made);
    }
    if (controller_ != nullptr) {
        MemoryStream stream;
        if (component_->getState(&stream) == kResultOk) {
            int64 position = 0;
            stream.seek(0, IBStream::kIBSeekSet, &position);
            controller_->setComponentState(&stream);
        }
    }
    return true;
}

void PlugProvider::connect() {
    IConnectionPoint* from = nullptr;
    IConnectionPoint* to = nullptr;
    component_->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&from));
    controller_->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&to));
    if (from != nullptr && to != nullptr) {
        from->connect(to);
        to->connect(from);
        connected_ = true;
    }
    if (from != nullptr) from->release();
    if (to != nullptr) to->release();
}

void PlugProvider::disconnect() {
    if (!connected_) return;
    IConnectionPoint* from = nullptr;
    IConnectionPoint* to = nullptr;
    component_->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&from));
    controller_->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&to));
    if (from != nullptr && to != nullptr) {
        from->disconnect(to);
        to->disconnect(from);
    }
    if (from != nullptr) from->release();
    if (to != nullptr) to->release();
    connected_ = false;
}

PlugProvider::~PlugProvider() {
    if (controller_ != nullptr) {
        disconnect();
        if (separate_controller_) controller_->terminate();
        controller_->release();
    }
    if (component_ != nullptr) {
        component_->terminate();
        component_->release();
    }
}

ParamValueQueue::ParamValueQueue() { points_.reserve(16); }

void ParamValueQueue::reset(ParamID id) {
    id_ = id;
    points_.clear();
}

int32 ParamValueQueue::getPointCount() { return static_cast<int32>(points_.size()); }

tresult ParamValueQueue::getPoint(int32 index, int32& offset, ParamValue& value) {
    if (index < 0 || static_cast<std::size_t>(index) >= points_.size()) return kResultFalse;
    offset = points_[static_cast<std::size_t>(index)].offset;
    value = points_[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 offset, ParamValue value, int32& index) {
    auto at = std::upper_bound(points_.begin(), points_.end(), offset,
                               [](int32 o, const Point& p) { return o < p.offset; });
    index = static_cast<int32>(at - points_.begin());
    points_.insert(at, Point{offset, value});
    return kResultOk;
}

int32 ParameterChanges::getParameterCount() { return static_cast<int32>(used_); }

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || static_cast<std::size_t>(index) >= used_) return nullptr;
    return queues_[static_cast<std::size_t>(index)].get();
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (queues_[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return queues_[i].get();
        }
    }
    if (used_ == queues_.size()) queues_.push_back(std::make_unique<ParamValueQueue>());
    ParamValueQueue* queue = queues_[used_].get();
    queue->reset(id);
    index = static_cast<int32>(used_++);
    return queue;
}

int32 EventList::getEventCount() { return static_cast<int32>(count_); }

tresult EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || static_cast<std::size_t>(index) >= count_) return kResultFalse;
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e) {
    if (count_ == kCapacity) return kResultFalse;
    events_[count_++] = e;
    return kResultOk;
}

bool HostProcessData::prepare(IComponent& component, int32 sample_size) {
    release();
    symbolicSampleSize = sample_size;
    numInputs = component.getBusCount(kAudio, kInput);
    numOutputs = component.getBusCount(kAudio, kOutput);
    if (numInputs < 0 || numOutputs < 0) return false;
    input_buses_ = make_buses(component, kInput, numInputs);
    output_buses_ = make_buses(component, kOutput, numOutputs);
    inputs = input_buses_.get();
    outputs = output_buses_.get();
    return true;
}

std::unique_ptr<AudioBusBuffers[]> HostProcessData::make_buses(IComponent& component, BusDirection direction,
                                                               int32 count) {
    if (count == 0) return nullptr;
    auto buses = std::make_unique<AudioBusBuffers[]>(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) {
        BusInfo info{};
        const int32 channels = component.getBusInfo(kAudio, direction, i, info) == kResultOk
                                   ? std::max(info.channelCount, 0)
                                   : 0;
        auto& bus = buses[static_cast<std::size_t>(i)];
        bus.numChannels = channels;
        channel_arrays_.push_back(std::make_unique<Sample32*[]>(static_cast<std::size_t>(channels) + 1));
        bus.channelBuffers32 = channel_arrays_.back().get();
    }
    return buses;
}

void HostProcessData::release() {
    inputs = nullptr;
    outputs = nullptr;
    numInputs = 0;
    numOutputs = 0;
    input_buses_.reset();
    output_buses_.reset();
    channel_arrays_.clear();
}

}  // namespace kestrel::vst3::shim
