/*
 * Gathers what a delivery needs from outside the session: a stamp from a clock and an environment,
 * a file writer from a folder, and the export job's facts for pre-flight. Nothing is kept between
 * calls.
 */
#include "app/ui/workspace/deliveries.hpp"

#include <chrono>
#include <utility>

#include "app/shell/settings_store.hpp"
#include "gui/core/app.hpp"
#include "media/audio_files.hpp"
#include "model/delivery/export_job.hpp"
#include "model/session/delivery_host.hpp"

namespace velmora::ui {

delivery::DeliveryStamp delivery_stamp() { return delivery_stamp(StampSource{}); }

delivery::DeliveryStamp delivery_stamp(const StampSource& source) {
    // The clock and the environment fall back separately, so a source with only a clock set still
    // reads the process's environment.
    const auto moment = source.clock ? source.clock() : std::chrono::system_clock::now();
    if (source.environment) return delivery::stamp_at(moment, source.environment);
    return delivery::stamp_at(moment, delivery::process_environment);
}

std::shared_ptr<const delivery::AudioWriter> delivery_writer_at(std::filesystem::path folder) {
    return std::make_shared<const FileWriter>(std::move(folder));
}

std::shared_ptr<const delivery::AudioWriter> delivery_writer(const gui::App& app) {
    // An app without a settings store gives null just as a store without a folder does, so callers
    // have to expect null.
    if (!app.has_global<settings::Store>()) return nullptr;
    const auto& folder = settings::current(app).deliver.destination;
    if (!folder) return nullptr;
    return delivery_writer_at(*folder);
}

DeliveryHost delivery_host(const delivery::job::Export& job, const PlatformCapabilities& capabilities) {
    DeliveryHost host;
    host.layouts = job.layouts();
    host.rates = job.rates();
    host.capabilities = capabilities;
    host.measured = job.readings;
    host.writer = job.writer;
    host.writes_audio = true;
    return host;
}

}  // namespace velmora::ui
