// What a project window's deliveries are stamped with and written through: the stamp of this
// moment and the writer of the delivery folder the settings name.
#pragma once

#include <filesystem>
#include <memory>

#include "model/delivery/delivery.hpp"

namespace velmora::gui {
class App;
}
namespace velmora::delivery {
class AudioWriter;
}

namespace velmora::ui {

// The stamp of this moment, in UTC, with the machine's name.
delivery::DeliveryStamp delivery_stamp();
// A writer into `folder`.
std::shared_ptr<const delivery::AudioWriter> delivery_writer_at(std::filesystem::path folder);
// The writer of the settings' delivery folder; none when the settings name none.
std::shared_ptr<const delivery::AudioWriter> delivery_writer(const gui::App& app);

}  // namespace velmora::ui
