#include "app/ui/workspace/deliveries.hpp"

#include <chrono>
#include <utility>

#include "app/shell/settings_store.hpp"
#include "gui/core/app.hpp"
#include "media/audio_files.hpp"

namespace velmora::ui {

delivery::DeliveryStamp delivery_stamp() { return delivery_stamp(StampSource{}); }

delivery::DeliveryStamp delivery_stamp(const StampSource& source) {
    const auto moment = source.clock ? source.clock() : std::chrono::system_clock::now();
    if (source.environment) return delivery::stamp_at(moment, source.environment);
    return delivery::stamp_at(moment, delivery::process_environment);
}

std::shared_ptr<const delivery::AudioWriter> delivery_writer_at(std::filesystem::path folder) {
    return std::make_shared<const FileWriter>(std::move(folder));
}

std::shared_ptr<const delivery::AudioWriter> delivery_writer(const gui::App& app) {
    if (!app.has_global<settings::Store>()) return nullptr;
    const auto& folder = settings::current(app).deliver.destination;
    if (!folder) return nullptr;
    return delivery_writer_at(*folder);
}

}  // namespace velmora::ui
