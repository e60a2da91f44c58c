/*
 * Publishes a test bundle's classes to a host through the module entry points and a single static
 * plug-in factory. GetPluginFactory builds the factory on its first call, and the factory then
 * takes its list from bundle_classes. The class-info methods and createInstance all read that one
 * list, so an index or class id found through the former works with the latter. Objects come from
 * create_object and are handed over with one reference, owned by the host.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/kestrel-vst3/shim/test_bundles/test_bundle.hpp"

namespace kestrel::vst3::test_bundle {

using namespace Steinberg;

namespace {

// Each UTF-16 unit outside ASCII becomes one '?', so a name of 63 euro signs turns into 63
// question marks. The full name is available through getClassInfoUnicode.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

template <std::size_t N>
void copy_to(char8 (&out)[N], const std::string& text) {
    // N comes from the destination array itself. Longer text is cut to N - 1 characters so that
    // the terminator fits.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

template <std::size_t N>
void copy_to(char16 (&out)[N], const std::u16string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
}

// Our factory: the bundle's class list, answered as IPluginFactory, 2 and 3. It lives as long as
// the library and counts no references.
class Factory final : public IPluginFactory3 {
public:
    // The list is fetched once, and its order defines the class indices for the factory's
    // lifetime.
    Factory() : classes_(bundle_classes()) {}
    virtual ~Factory() = default;

    // The three factory interfaces extend one another in a single chain, so one pointer serves
    // them all and FUnknown as well.
    tresult PLUGIN_API queryInterface(const TUID wanted, void** obj) override {
        if (FUnknownPrivate::iidEqual(wanted, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(wanted, IPluginFactory::iid) ||
            FUnknownPrivate::iidEqual(wanted, IPluginFactory2::iid) ||
            FUnknownPrivate::iidEqual(wanted, IPluginFactory3::iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        *info = PFactoryInfo();
        copy_to(info->vendor, "Velmora Tests");
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return static_cast<int32>(classes_.size()); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        const ClassEntry* entry = at(index);
        // A bad index returns before info is written, so the host's record keeps its contents.
        if (entry == nullptr) return kInvalidArgument;
        *info = PClassInfo();
        std::memcpy(info->cid, entry->cid, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copy_to(info->category, entry->category);
        copy_to(info->name, narrow(entry->name));
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        const ClassEntry* entry = at(index);
        if (entry == nullptr) return kInvalidArgument;
        *info = PClassInfo2();
        std::memcpy(info->cid, entry->cid, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copy_to(info->category, entry->category);
        copy_to(info->name, narrow(entry->name));
        copy_to(info->subCategories, entry->subcategories);
        copy_to(info->vendor, "Velmora Tests");
        copy_to(info->version, "1.0.0");
        copy_to(info->sdkVersion, "VST 3.7.2");
        return kResultOk;
    }
    // The one description that carries the name in UTF-16, with characters outside ASCII intact.
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        const ClassEntry* entry = at(index);
        if (entry == nullptr) return kInvalidArgument;
        *info = PClassInfoW();
        std::memcpy(info->cid, entry->cid, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copy_to(info->category, entry->category);
        copy_to(info->name, entry->name);
        copy_to(info->subCategories, entry->subcategories);
        copy_to(info->vendor, std::u16string(u"Velmora Tests"));
        copy_to(info->version, std::u16string(u"1.0.0"));
        copy_to(info->sdkVersion, std::u16string(u"VST 3.7.2"));
        return kResultOk;
    }
    // cid and wanted point to 16 raw id bytes, not to text, despite their string type. An unknown
    // cid leaves *obj null and returns kNoInterface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString wanted, void** obj) override {
        *obj = nullptr;
        for (const ClassEntry& entry : classes_) {
            if (std::memcmp(entry.cid, cid, sizeof(TUID)) != 0) continue;
            // Written before the object is made, so it precedes the lines its own calls cause.
            // Controllers are left out, which keeps the log to one such line per processor.
            if (entry.kind != ClassKind::GainController)
                CallLine().text("instantiate ").text(narrow(entry.name));
            FUnknown* made = create_object(entry.kind);
            const tresult r = made->queryInterface(wanted, obj);
            // A successful queryInterface has added the host's reference, so this drops the one
            // from creation. If the interface was refused, it was the last reference and the
            // object is destroyed here.
            made->release();
            return r;
        }
        return kNoInterface;
    }
    tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }

private:
    // Checks for a negative index before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    const ClassEntry* at(int32 index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= classes_.size()) return nullptr;
        return &classes_[static_cast<std::size_t>(index)];
    }
    std::vector<ClassEntry> classes_;
};

}  // namespace

}  // namespace kestrel::vst3::test_bundle

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*);
SMTG_EXPORT_SYMBOL bool ModuleExit();

// The bundle decides the result through bundle_entry, so a bundle can make its own loading fail.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return kestrel::vst3::test_bundle::bundle_entry(); }
SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
#ifndef VELMORA_TEST_BUNDLE_NO_FACTORY
// Returns the same object on each call. Defining VELMORA_TEST_BUNDLE_NO_FACTORY removes the
// function and gives a library that has entry points but no factory.
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    // Destroyed when the library is unloaded.
    static kestrel::vst3::test_bundle::Factory factory;
    return &factory;
}
#endif

}  // extern "C"
