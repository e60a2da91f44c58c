#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/core.h>

namespace kestrel::vst3 {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ModuleOpener, std::less<>> openers;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

void register_module(std::string bundle_path, ModuleOpener opener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.openers.insert_or_assign(std::move(bundle_path), std::move(opener));
}

std::expected<std::shared_ptr<Module>, Vst3Error> Module::open(std::string_view bundle_path) {
    ModuleOpener opener;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto found = r.openers.find(bundle_path);
        if (found == r.openers.end())
            return std::unexpected(
                Vst3Error{fmt::format("no VST3 module is registered at '{}'", bundle_path)});
        opener = found->second;
    }
    return opener();
}

}  // namespace kestrel::vst3
