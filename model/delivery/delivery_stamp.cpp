#include "model/delivery/delivery_stamp.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::delivery {

DeliveryStamp stamp_at(std::chrono::system_clock::time_point moment, const EnvironmentReader& environment) {
    using namespace std::chrono;
    // A clock set before the epoch stamps the epoch.
    moment = std::max(moment, system_clock::time_point{});
    const auto day = floor<days>(moment);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{floor<seconds>(moment - day)};
    const int y = static_cast<int>(ymd.year());
    const unsigned m = static_cast<unsigned>(ymd.month());
    const unsigned d = static_cast<unsigned>(ymd.day());
    DeliveryStamp stamp;
    stamp.date = fmt::format("{:04}{:02}{:02}", y, m, d);
    stamp.at = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, time.hours().count(),
                           time.minutes().count(), time.seconds().count());
    std::optional<std::string> machine = environment("HOSTNAME");
    if (!machine) machine = environment("COMPUTERNAME");
    stamp.machine = machine ? std::move(*machine) : "this machine";
    return stamp;
}

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace velmora::delivery
