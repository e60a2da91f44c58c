/*
 * Sets up the playback sink, answers questions about it and moves each request through this node's
 * states. The construct function ties the self reference and executor to a new node; initialize
 * then adds the pins and moves the node to Initialized, and the format setters store values in the
 * detail and seed the matching pin. The playback operations all hand the node to run_playback. For
 * requests, prepare_range, reserve and execute lead from AwaitingResources through Resourced to
 * Executing, while cancel may need several calls before it records Canceled.
 */
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player {

// The prefix and the name are joined by string literal concatenation, so the argument has to be a
// literal itself.
#define KESTREL_PLAYER_FN(name) "kestrel_implementations::nodes::sinks::desktop_player::" name

namespace {

// Both query_interface and get_supported_interface_ids use this table, so an interface added here
// reaches both. The size must match the list: with a larger size the remaining entries would be
// null pointers.
constexpr std::array<const InterfaceId*, 4> kDesktopPlayerSupported{
    &IID_INode, &IID_IDesktopPlayer, &IID_INodeStateDriver, &IID_IRequestProcessor};

// The engine's default time base of 1/70,560,000 second.
constexpr Timebase kEngineTimebase{1, 70'560'000u};

std::optional<RequestState> state_of(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}

// Records the state without notifying anyone; cancel_and_notify is the variant that does both.
KestrelResult<void> set_request_state(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

// The state is recorded before the notification, so whoever reacts to it already finds Canceled.
// If the change fails, its error is returned and no notification goes out.
KestrelResult<void> cancel_and_notify(const LocalRequest& request, const Uuid& node) {
    if (auto moved = set_request_state(request, node, RequestState::Canceled); !moved) return moved;
    return request.read_request()->notify();
}

// Canceling counts as no longer running, and so does a node with no record, so cancel waits for
// neither of them.
bool upstream_still_running(const std::optional<RequestState>& state) {
    if (!state) return false;
    switch (*state) {
        case RequestState::Initial:
        case RequestState::AwaitingResources:
        case RequestState::Resourced:
        case RequestState::AwaitingInputs:
        case RequestState::Executing: return true;
        default: return false;
    }
}

}  // namespace

// ------------------------------------------------------------------ construction

DesktopPlayer::DesktopPlayer(std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : NodeBase(
          [] {
              // NodeBase takes the detail as a constructor argument, so it is filled in a lambda
              // before this class's own members exist. Each player gets a fresh random id.
              DesktopPlayerDetail detail;
              detail.core.node_id = new_v4_uuid();
              detail.node_type = NodeType::Sink;
              detail.local_temporal_offset = Timestamp{0.0, kEngineTimebase};
              detail.slice_offset = Timestamp{0.0, kEngineTimebase};
              return detail;
          }(),
          "executor must be initialized"),
      ledger_domain_(std::move(ledger)) {}

DesktopPlayer::~DesktopPlayer() = default;

// The node must already be owned by a shared pointer, because the executor is installed with a
// shared IDesktopPlayer. The two settings that follow go to that executor, so the install call has
// to stay first.
void DesktopPlayer::install_executor(const std::shared_ptr<DesktopPlayer>& node) {
    node->NodeBase::install_executor(std::static_pointer_cast<IDesktopPlayer>(node), "DesktopPlayer", false);
    node->executor()->set_complete_range_per_request(false);
    // Video inputs default to the host heap and FFmpeg host domains, audio inputs to the host heap
    // alone. No entry covers output pins, since this node has none.
    node->executor()->set_pin_domain_defaults({
        PinDomainArm{{IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain}, MediaType::Video, PinSide::Input},
        PinDomainArm{{IID_IHostHeapAllocatorDomain}, MediaType::Audio, PinSide::Input},
    });
}

std::shared_ptr<IUnknown> construct_desktopplayer() {
    // The ledger domain has to be available before the first player is constructed; without it the
    // program stops here rather than building a node with a null ledger.
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto node = std::make_shared<DesktopPlayer>(std::move(ledger));
    // The self reference can only be set once make_shared has returned, and initialize and the
    // playback operations later lock it to get a shared pointer to the node.
    node->set_self(node);
    DesktopPlayer::install_executor(node);
    // The node leaves through its IDesktopPlayer base, the same base query_interface answers from.
    return std::static_pointer_cast<IDesktopPlayer>(node);
}

void register_implementation_desktopplayer() {
    static std::once_flag once;
    // Repeated or concurrent calls register once; later callers return after the first
    // registration has finished.
    std::call_once(once, [] {
        register_casts<DesktopPlayer, IRequestProcessor, IDesktopPlayer, INode, INodeStateDriver,
                       IHashable>();
        // Static storage keeps the registration record alive after the lambda returns.
        static const ConstructorRegistration kPlayer{&IID_IDesktopPlayer, &construct_desktopplayer};
        register_constructor(kPlayer);
    });
}

// ------------------------------------------------------------------ IUnknown

IUnknown* DesktopPlayer::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IDesktopPlayer*>(this), kDesktopPlayerSupported, iid);
}

std::span<const InterfaceId* const> DesktopPlayer::get_supported_interface_ids() const {
    return kDesktopPlayerSupported;
}

// ------------------------------------------------------------------ configuration

KestrelResult<void> DesktopPlayer::initialize(std::uint32_t width, std::uint32_t height,
                                              const Timestamp& total_duration, bool realtime,
                                              bool has_audio) {
    // The executor is copied out so that the write lock can end with the block below, before pins
    // are added and the executor is called.
    std::shared_ptr<RequestListExecutor> executor;
    {
        auto detail = detail_.write();
        detail->video_width = width;
        detail->video_height = height;
        detail->realtime = realtime;
        detail->has_audio = has_audio;
        // The range starts at zero in the duration's own timebase, so both ends are expressed in
        // the same units.
        detail->total_range = TimeRange{Timestamp{0.0, total_duration.timebase}, total_duration};
        detail->core.insert_property(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}));
        executor = detail->core.executor;
    }
    if (!executor) velmora::invariant_broken("Executor must be initialized");
    // The loop order fixes the pin indexes: the first pin is video and the second, present only
    // with audio, is audio. The format setters and the pin queries rely on these positions.
    const int pins = has_audio ? 2 : 1;
    std::shared_ptr<DesktopPlayer> self = weak_self_.lock();
    for (int i = 0; i < pins; ++i) {
        add_base_input_pin(self ? std::static_pointer_cast<IDesktopPlayer>(self) : nullptr, "DesktopPlayer",
                           "initialize");
    }
    // The state moves last, so a node that reports Initialized through this call already has its
    // pins.
    return executor->set_state(NodeState::Initialized);
}

KestrelResult<void> DesktopPlayer::set_total_duration(const Timestamp& duration) {
    // The state comes from the executor and is read before the detail lock is taken. Running and
    // Completed are refused; in any other state the whole range is replaced, again starting at
    // zero.
    const NodeState state = get_node_state();
    if (state == NodeState::Running || state == NodeState::Completed) {
        return std::unexpected(make_error(
            ErrorType::InvalidState,
            fmt::format("set_total_duration is pre-play re-configuration; the player is at {}", debug(state)),
            KESTREL_PLAYER_FN("set_total_duration")));
    }
    detail_.write()->total_range = TimeRange{Timestamp{0.0, duration.timebase}, duration};
    return {};
}

KestrelResult<void> DesktopPlayer::set_video_format(std::uint32_t width, std::uint32_t height,
                                                    PixelFormat format, std::int32_t ticks_per_frame,
                                                    std::uint32_t ticks_per_second) {
    std::shared_ptr<IInputPin> pin;
    {
        auto detail = detail_.write();
        // The frame time base is ticks per frame over ticks per second: 1001 and 30000 give
        // 1001/30000 second per frame. It is stored even when there is no pin yet, in which case
        // the call succeeds without seeding anything.
        detail->video_frame_time_base = Timebase{ticks_per_frame, ticks_per_second};
        if (!detail->core.input_pins.empty()) pin = detail->core.input_pins.front();
    }
    if (!pin) return {};
    return negotiation::seed_canonical_video(pin, width, height, format, ticks_per_frame, ticks_per_second);
}

KestrelResult<void> DesktopPlayer::set_audio_format(std::int32_t numerator, std::uint32_t denominator,
                                                    std::uint64_t sample_rate, ChannelPositions positions,
                                                    AudioSampleFormat format) {
    std::shared_ptr<IInputPin> pin;
    {
        auto detail = detail_.write();
        // A realtime player ignores the caller's channel positions and uses the two-channel
        // default, for both the stored value and the pin. If that default cannot be made, the call
        // returns before any audio field has changed.
        if (detail->realtime) {
            auto stereo = ChannelPositions::default_for_count(2);
            if (!stereo) return std::unexpected(stereo.error());
            positions = std::move(*stereo);
        }
        // This is a copy, which leaves positions intact for the move into the pin property at the
        // end.
        detail->audio_channel_positions = positions;
        detail->audio_timebase = Timebase{numerator, denominator};
        detail->audio_sample_rate = sample_rate;
        detail->audio_sample_format = format;
        // The audio pin is the second one, so on a player initialized without audio the format is
        // only stored and the call succeeds.
        if (detail->core.input_pins.size() > 1) pin = detail->core.input_pins[1];
    }
    if (!pin) return {};
    // Seeding comes first and the channel positions are set afterwards; if seeding fails, the
    // positions are not written to the pin, though the detail already holds the new format.
    if (auto seeded =
            negotiation::seed_canonical_audio(pin, sample_rate, 10, format, AudioChannelPacking::Planar);
        !seeded)
        return seeded;
    return pin->set_property_value(Property::of<PropertyId::AudioChannelPositions>(std::move(positions)));
}

KestrelResult<void> DesktopPlayer::set_state(NodeState state) { return executor()->set_state(state); }

// Replaces the whole map; names from an earlier call are not merged in.
void DesktopPlayer::set_diagnostic_node_names(std::unordered_map<Uuid, std::string, UuidHash> names) {
    detail_.write()->diagnostic_node_names = std::move(names);
}

void DesktopPlayer::enable_request_hash_collection(const Uuid& key) {
    // Flag and key change under one write lock, so a reader cannot see collection enabled with the
    // previous key.
    auto detail = detail_.write();
    detail->request_hash_collection = true;
    detail->request_hash_key = key;
}

// ------------------------------------------------------------------ playback and its records

PlaybackResult DesktopPlayer::play() { return run_playback(weak_self_.lock(), std::nullopt, nullptr); }

PlaybackResult DesktopPlayer::play_with_output_tap(std::shared_ptr<OutputTap> tap) {
    return run_playback(weak_self_.lock(), std::nullopt, std::move(tap));
}

PlaybackResult DesktopPlayer::play_interactive(InteractiveSession session) {
    return run_playback(weak_self_.lock(), std::move(session), nullptr);
}

std::optional<std::uint64_t> DesktopPlayer::query_first_frame_latency_ms() const {
    const std::optional<std::chrono::nanoseconds> latency = detail_.read()->first_frame_latency;
    if (!latency) return std::nullopt;
    // Nanoseconds are cut down to whole milliseconds: 16,700,000 becomes 16 and 999,999 becomes 0.
    // Zero or negative latencies are reported as 0, which also keeps the unsigned cast from
    // wrapping; no recorded latency gives an empty result instead.
    return latency->count() <= 0 ? 0 : static_cast<std::uint64_t>(latency->count() / 1'000'000);
}

std::optional<FirstRequestNodeUpdates> DesktopPlayer::query_first_request_node_updates() const {
    return detail_.read()->first_request_node_updates;
}

std::uint64_t DesktopPlayer::get_frames_repeated() const { return detail_.read()->frames_repeated; }

std::shared_ptr<IInputPin> DesktopPlayer::query_video_input_pin() const {
    auto detail = detail_.read();
    return detail->core.input_pins.empty() ? nullptr : detail->core.input_pins[0];
}

std::shared_ptr<IInputPin> DesktopPlayer::query_audio_input_pin() const {
    auto detail = detail_.read();
    // Fewer than two pins means there is no audio input, so null is returned rather than the video
    // pin.
    return detail->core.input_pins.size() < 2 ? nullptr : detail->core.input_pins[1];
}

// ------------------------------------------------------------------ INode

PropertiesMap DesktopPlayer::get_properties() const { return detail_.read()->core.properties; }

std::optional<Property> DesktopPlayer::query_property_value(PropertyId id) const {
    // The guard has to outlive the map reference and the iterator; the property is copied out
    // before it is released.
    auto detail = detail_.read();
    const auto& map = detail->core.properties.get_object();
    auto found = map.find(id);
    return found == map.end() ? std::nullopt : std::optional<Property>(found->second);
}

KestrelResult<void> DesktopPlayer::set_property_value(const Property&) {
    return std::unexpected(make_error(ErrorType::InvalidArgument,
                                      "Cannot set property values on DesktopPlayer",
                                      KESTREL_PLAYER_FN("set_property_value")));
}

KestrelResult<void> DesktopPlayer::hash(KEHasher& hasher) {
    const Hash128 core = hash_node_config_core(*this);
    return fold_node_hash_with_core(*this, hasher, core);
}

// ------------------------------------------------------------------ kernel phases

KestrelResult<Hash128> DesktopPlayer::hash_request(const Sender& sender, const LocalRequest& request,
                                                   KEHasher& hasher) {
    return hash_request_walk(*this, sender, request, hasher);
}

KestrelResult<void> DesktopPlayer::prepare_range(const Sender&, LocalRequest& request,
                                                 const TimeRange& range) {
    validate_output_pin_distinctness(*this);
    const Uuid node = get_node_id();
    // A timestamp outside the range is refused before any state is written, so this call leaves
    // the request's record for the node untouched on that error.
    if (!range.contains(request.local_timestamp)) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format(
                "DesktopPlayer::prepare_range: request local_timestamp {} outside node's playable range",
                request.local_timestamp.debug()),
            KESTREL_PLAYER_FN("prepare_range")));
    }
    return set_request_state(request, node, RequestState::AwaitingResources);
}

KestrelResult<void> DesktopPlayer::reserve(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = state_of(request, node);
    // Only a request with no record or at AwaitingResources moves on. Any other state is left
    // alone with success, so a request at Executing or Canceling is not pulled back to Resourced.
    if (state && *state != RequestState::AwaitingResources) return {};
    return set_request_state(request, node, RequestState::Resourced);
}

KestrelResult<bool> DesktopPlayer::execute(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    // An empty state also compares unequal to Resourced, so an unknown request is skipped. So is a
    // second call, which finds Executing.
    if (state_of(request, node) != RequestState::Resourced) return false;
    // AwaitingInputs is passed through within the same call. If the second change fails, the
    // request stays at AwaitingInputs and the error is returned.
    if (auto moved = set_request_state(request, node, RequestState::AwaitingInputs); !moved)
        return std::unexpected(moved.error());
    if (auto moved = set_request_state(request, node, RequestState::Executing); !moved)
        return std::unexpected(moved.error());
    return false;
}

// Cancelling work that was already reserved takes at least two calls. The first moves Resourced,
// AwaitingInputs or Executing to Canceling and returns; a later one finds Canceling and finishes
// once the upstream nodes have stopped. Requests with nothing reserved yet are canceled at once,
// and finished ones are left as they are.
KestrelResult<void> DesktopPlayer::cancel(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = state_of(request, node);
    if (!state) return cancel_and_notify(request, node);
    switch (*state) {
        case RequestState::Resourced:
        case RequestState::AwaitingInputs:
        case RequestState::Executing: return set_request_state(request, node, RequestState::Canceling);
        case RequestState::Completed:
        case RequestState::Canceled:
        case RequestState::Failed: return {};
        case RequestState::Initial:
        case RequestState::AwaitingResources: return cancel_and_notify(request, node);
        // The only case that leaves the switch without returning, so everything below applies to
        // Canceling alone.
        case RequestState::Canceling: break;
    }
    for (const std::shared_ptr<IInputPin>& pin : get_input_pins()) {
        std::shared_ptr<IOutputPin> upstream_pin = pin->query_connected_output_pin();
        std::shared_ptr<INode> upstream = upstream_pin ? upstream_pin->query_parent_node() : nullptr;
        // An unconnected pin, or one whose upstream node is gone, has nothing to wait for.
        if (!upstream) continue;
        // One running upstream node is enough to put the finish off. Success is returned with the
        // state still at Canceling, so the caller has to call cancel again.
        if (upstream_still_running(state_of(request, upstream->get_node_id()))) return {};
    }
    {
        // The released values are held only until the block closes, so they are destroyed before
        // Canceled is recorded and the notification goes out.
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    return cancel_and_notify(request, node);
}

}  // namespace kestrel::desktop_player
