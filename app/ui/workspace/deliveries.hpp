// What a project window's deliveries are stamped with and written through: the stamp of this
// moment and the writer of the delivery folder the settings name.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "model/delivery/delivery.hpp"
#include "model/delivery/delivery_stamp.hpp"

namespace velmora {
struct DeliveryHost;
struct PlatformCapabilities;
}  // namespace velmora
namespace velmora::gui {
class App;
}
namespace velmora::delivery {
class AudioWriter;
namespace job {
class Export;
}
}  // namespace velmora::delivery

namespace velmora::ui {

// Where a stamp's moment and machine name are read: an empty `clock` reads the system clock,
// an empty `environment` the process's environment.
struct StampSource {
    std::function<std::chrono::system_clock::time_point()> clock;
    delivery::EnvironmentReader environment;
};

// The stamp of this moment, in UTC, with the machine's name.
delivery::DeliveryStamp delivery_stamp();
// The same, read from `source`.
delivery::DeliveryStamp delivery_stamp(const StampSource& source);
// A writer into `folder`.
std::shared_ptr<const delivery::AudioWriter> delivery_writer_at(std::filesystem::path folder);
// The writer of the settings' delivery folder; none when the settings name none.
std::shared_ptr<const delivery::AudioWriter> delivery_writer(const gui::App& app);
// What pre-flight is told of the export side: the job's layouts, rates, readings and writer,
// the capabilities, and that this build writes audio files.
DeliveryHost delivery_host(const delivery::job::Export& job, const PlatformCapabilities& capabilities);

}  // namespace velmora::ui
