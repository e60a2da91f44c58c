// The upstream switch: N time-ranged branches joined into one output of one media. Branches lie end
// to end on the switch's own time axis (branch 0 from zero, each later one where the one before it
// ends); each is an input pin fed by a head node's output pin. A request on the output goes to the
// branch covering its timestamp, in that branch's local time; an audio request straddling branch
// boundaries is split into one child request per branch and the children's buffers are joined.
//
// Mapping arms a branch that starts receiving requests (its head walks to Prepared); retiring the
// last live request of a drained branch that a later-armed branch has overtaken quiesces it (its
// head walks to Completed).
//
// Shape operations (add, attach, re-time, remove) run on the realizer's thread while the node is
// Initialized, Negotiating or Connected; request phases run on the pulling thread. The detail lock
// is never held across a call into a head, a pin or the executor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

enum class SwitchMedia : std::uint8_t { Video = 0, Audio = 1 };
// "Video", "Audio".
std::string_view debug(SwitchMedia media) noexcept;

enum class BranchPropagationState : std::uint8_t { Idle = 0, Armed = 1, Quiesced = 2 };
// "Idle", "Armed", "Quiesced".
std::string_view debug(BranchPropagationState state) noexcept;

struct UpstreamSwitchBranch {
    std::shared_ptr<IInputPin> input;
    Uuid pin_id{};
    std::unordered_set<RequestId, RequestIdXorFoldHasher> live_requests;
    Timestamp duration;
    std::uint64_t stamp = 0;
    BranchPropagationState state = BranchPropagationState::Idle;
};

// One piece of a split audio request.
struct SplitChild {
    SharedRequest request;
    std::size_t branch_index = 0;
    Uuid branch_pin_id{};
    std::uint64_t length = 0;  // samples
};

struct ParentSplit {
    std::vector<SplitChild> children;
};

struct UpstreamSwitchDetail : RoutingNodeDetail {
    Timestamp coverage{0.0, kRoutingDefaultTimebase};
    std::unordered_map<RequestId, ParentSplit, RequestIdXorFoldHasher> splits;
    std::uint64_t arm_counter = 0;
    std::vector<UpstreamSwitchBranch> branches;
    std::optional<Timebase> audio_time_base;  // present exactly for an audio switch
    std::optional<SwitchMedia> media;
};

// Where a timestamp falls: the branch's index and its start on the switch's axis.
struct BranchHit {
    std::size_t index = 0;
    Timestamp start;
};

// The first branch whose [start, start + duration) holds t, compared exactly; a boundary belongs
// to the later branch. Nothing for a negative t, t at or past the end, or zero-length branches only.
std::optional<BranchHit> find_branch_for(std::span<const Timestamp> durations, const Timestamp& t);

class UpstreamSwitch final : public RoutingNode<UpstreamSwitchDetail>,
                             public IUpstreamSwitch,
                             public IRequestMapper,
                             public IStatePropagator {
public:
    UpstreamSwitch();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IUpstreamSwitch; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // INode: refused with "Cannot set property values on UpstreamSwitch".
    KestrelResult<void> set_property_value(const Property& value);

    // IUpstreamSwitch
    KestrelResult<void> initialize_for_video(std::uint32_t width, std::uint32_t height,
                                             PixelFormat pixel_format, std::uint32_t rate_numerator,
                                             std::uint32_t rate_denominator) override;
    KestrelResult<void> initialize_for_audio(std::uint32_t sample_rate, std::uint64_t channels,
                                             AudioSampleFormat sample_format) override;
    KestrelResult<void> add_branch(const std::shared_ptr<IOutputPin>& head,
                                   const Timestamp& duration) override;
    KestrelResult<std::shared_ptr<IInputPin>> create_branch_input() override;
    KestrelResult<void> attach_branch(const std::shared_ptr<IInputPin>& input,
                                      const Timestamp& duration) override;
    KestrelResult<void> attach_branch_at(const std::shared_ptr<IInputPin>& input, const Timestamp& duration,
                                         std::uint64_t position) override;
    KestrelResult<void> set_branch_duration(const Uuid& pin_id, const Timestamp& duration) override;
    KestrelResult<void> remove_branch(const Uuid& pin_id) override;
    std::optional<TimeRange> query_branch_range(const Uuid& pin_id) const override;
    KestrelResult<void> set_state(NodeState state) override;

    // IRequestProcessor
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender& sender, const LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper: one MappedRequests per branch, in branch order.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // IStatePropagator: every branch input for Initialized, Negotiating and Connected; none otherwise.
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;

    // Views for tests and diagnostics.
    Timestamp query_coverage() const;
    std::uint64_t query_arm_counter() const;
    std::optional<BranchPropagationState> query_branch_state(const Uuid& pin_id) const;
    std::optional<std::uint64_t> query_branch_stamp(const Uuid& pin_id) const;
    std::size_t query_live_request_count(const Uuid& pin_id) const;
    // The children of a split parent (their requests), or nothing when the parent is not split.
    std::optional<std::vector<SharedRequest>> query_split_children(const RequestId& parent) const;

    void set_self(const std::weak_ptr<UpstreamSwitch>& self) { weak_self_ = self; }
    static void install_executor(const std::shared_ptr<UpstreamSwitch>& node);

private:
    KestrelResult<void> initialize_with(SwitchMedia media, PropertiesMap format,
                                        std::optional<Timebase> audio);
    KestrelResult<void> attach_at_position(std::string_view caller, const std::shared_ptr<IInputPin>& input,
                                           const Timestamp& duration, std::uint64_t position);
    KestrelResult<void> publish_residency(const std::vector<std::shared_ptr<IOutputPin>>& heads,
                                          bool clear_when_empty);
    KestrelResult<void> retire_parent_from_branches(const RequestId& parent, const Timestamp& t);
    std::shared_ptr<IOutputPin> output_pin() const;

    std::weak_ptr<UpstreamSwitch> weak_self_;
};

std::shared_ptr<IUnknown> construct_upstreamswitch();
void register_implementation_upstreamswitch();

}  // namespace kestrel
