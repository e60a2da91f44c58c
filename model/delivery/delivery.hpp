// The session's delivery set (its artifacts and default loudness target) and the
// history of delivered files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/delivery/export_artifact.hpp"
#include "model/delivery/loudness_spec.hpp"

namespace velmora::delivery {

struct Delivery {
    // Made once in delivery.cpp: copied or dropped inline, the artifacts'
    // code was made again in every file that copies or drops a session.
    Delivery();
    Delivery(const Delivery& other);
    Delivery(Delivery&& other) noexcept;
    Delivery& operator=(const Delivery& other);
    Delivery& operator=(Delivery&& other) noexcept;
    ~Delivery();

    std::vector<ExportArtifact> artifacts;
    std::optional<LoudnessSpec> loudness;  // none: no loudness target

    // The first artifact with that id; nullptr when none has it.
    const ExportArtifact* artifact(ArtifactId id) const {
        for (const auto& a : artifacts)
            if (a.id == id) return &a;
        return nullptr;
    }

    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// When and where a delivery ran: the UTC day, the UTC moment, the machine's name.
// Made by `stamp_at` (model/delivery/delivery_stamp.hpp).
struct DeliveryStamp {
    std::string date;     // "20250307"
    std::string at;       // "2025-03-07T04:05:06Z"
    std::string machine;  // the computer's name

    // Where no run is happening (the delivery window's preview): "00000000", "—", "—".
    static DeliveryStamp unstamped();

    friend bool operator==(const DeliveryStamp&, const DeliveryStamp&) = default;
};

// One delivered file. It keeps the artifact's name, not its id.
struct DeliveryRecord {
    DeliveryStamp at;
    std::string artifact;
    std::string file_name;
    ExportFormat format;
    RangeSpan range;
    std::uint64_t revision = 0;  // the session's revision at delivery
    std::optional<LoudnessReading> measured;

    friend bool operator==(const DeliveryRecord&, const DeliveryRecord&) = default;
};

}  // namespace velmora::delivery
