// A resolved drop: what committing it does and the caption the drag shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "model/ids.hpp"
#include "model/plugins/identity.hpp"
#include "model/session/session_op.hpp"
#include "model/session/track_types.hpp"
#include "model/time/samples.hpp"

namespace velmora {

struct DropPlan {
    // Carried out by one operation: a clip move takes the selection holding
    // the dragged clip along, any other operation is applied alone.
    struct Op {
        SessionOp op;
    };
    struct Refile {
        TrackId track = 0;
        RefileTarget target;
    };
    struct InsertDevice {
        TrackId track = 0;
        std::size_t entry = 0;  // the built-in catalogue's position
        std::size_t wanted = 0;
    };
    struct InsertPlugin {
        TrackId track = 0;
        plugins::PluginId plugin;
        std::size_t wanted = 0;
    };
    struct AddMedia {
        TrackId track = 0;
        AssetId asset = 0;
        Samples start{};
    };
    struct AddMediaToSlot {
        TrackId track = 0;
        AssetId asset = 0;
        std::size_t slot = 0;
    };
    struct DuplicateClips {
        ClipId clip = 0;
        TrackId from = 0;
        TrackId to = 0;
        Samples start{};
    };
    struct DuplicateClipToSlot {
        ClipId clip = 0;
        TrackId track = 0;
        TrackId destination = 0;
        std::size_t column = 0;
    };
    struct LandArrivals {
        TrackId track = 0;
        Samples start{};
    };
    struct CommitArrivals {
        Samples start{};
    };
    // `arrival` carries the drop time, which the window asks about.
    struct AskAboutChannels {
        std::uint64_t arrival = 0;
    };
    // `first`: 1 when the files go onto the track, 0 for new tracks; `second`: the
    // track dropped on (0 for the new-tracks area); `third`: the drop time.
    struct PlanEventImport {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::uint64_t third = 0;
    };
    using Payload =
        std::variant<Op, Refile, InsertDevice, InsertPlugin, AddMedia, AddMediaToSlot, DuplicateClips,
                     DuplicateClipToSlot, LandArrivals, CommitArrivals, AskAboutChannels, PlanEventImport>;

    Payload payload;
    std::string caption;

    // One constructor a payload kind; these, the copies, moves and the destructor are made
    // once in drop_plan.cpp rather than in every file that holds a plan.
#define VELMORA_DROP_PLAN_CONSTRUCTOR(Kind) DropPlan(Kind payload, std::string caption);
    VELMORA_DROP_PLAN_CONSTRUCTOR(Op)
    VELMORA_DROP_PLAN_CONSTRUCTOR(Refile)
    VELMORA_DROP_PLAN_CONSTRUCTOR(InsertDevice)
    VELMORA_DROP_PLAN_CONSTRUCTOR(InsertPlugin)
    VELMORA_DROP_PLAN_CONSTRUCTOR(AddMedia)
    VELMORA_DROP_PLAN_CONSTRUCTOR(AddMediaToSlot)
    VELMORA_DROP_PLAN_CONSTRUCTOR(DuplicateClips)
    VELMORA_DROP_PLAN_CONSTRUCTOR(DuplicateClipToSlot)
    VELMORA_DROP_PLAN_CONSTRUCTOR(LandArrivals)
    VELMORA_DROP_PLAN_CONSTRUCTOR(CommitArrivals)
    VELMORA_DROP_PLAN_CONSTRUCTOR(AskAboutChannels)
    VELMORA_DROP_PLAN_CONSTRUCTOR(PlanEventImport)
#undef VELMORA_DROP_PLAN_CONSTRUCTOR
    DropPlan(const DropPlan& other);
    DropPlan(DropPlan&& other) noexcept;
    DropPlan& operator=(const DropPlan& other);
    DropPlan& operator=(DropPlan&& other) noexcept;
    ~DropPlan();

    // The caption the drag shows for the plan.
    std::string label() const { return caption; }
};

}  // namespace velmora
