// The stamp of a delivery run, made from a UTC moment and the machine's name.
//
// stamp_at(moment, environment)   date "{:04}{:02}{:02}" and at
//     "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z" of the moment in UTC (a moment before
//     the epoch counts as the epoch); machine from
//     the environment's HOSTNAME, else COMPUTERNAME, else "this machine".
// process_environment(name)       the process's variable when it is set and valid
//     UTF-8; absent otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/delivery/delivery.hpp"

namespace velmora::delivery {

using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

DeliveryStamp stamp_at(std::chrono::system_clock::time_point moment, const EnvironmentReader& environment);

std::optional<std::string> process_environment(std::string_view name);

}  // namespace velmora::delivery
