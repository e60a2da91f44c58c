/*
 * Implements the engine seam with the real player and timeline. KestrelEngine realizes a snapshot
 * and wraps the result in a KestrelGraph, which keeps player and timeline together and forwards
 * playing, mixing, dumping and live notes to them. Engine errors leave as plain texts, so callers
 * need none of the engine's error types. The one piece of state added here is the clip of the last
 * live note, which a later question about a token relies on.
 */
#include "engine/kestrel_engine.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "engine/mix/mix.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/nodes_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_document.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace velmora::engine {

namespace {

// Owns one realization for as long as the workers share the graph. Its mutex covers live_clip_
// alone; calls into the player and the timeline are made without it.
class KestrelGraph final : public RealizedGraph {
public:
    explicit KestrelGraph(RealizedPlayback realized) : realized_(std::move(realized)) {}

    std::expected<void, std::string> play_interactive(const PlayerPorts& ports,
                                                      std::shared_ptr<kestrel::OutputTap> tap) override {
        // The player takes surface, input and commands, the reverse of their order in PlayerPorts.
        // The call returns only when playing ends, so it occupies the calling thread.
        auto played = realized_.player->play_interactive(ports.surface, ports.input, ports.commands,
                                                         std::move(tap), nullptr);
        if (!played) return std::unexpected(played.error().message());
        return {};
    }

    MixWrite apply_mix(const playback::PlaybackSnapshot& realized, const playback::MixSnapshot& mix,
                       const playback::MixSnapshot* previous) override {
        // The qualifier is required: inside this class the bare name finds the member function,
        // which hides the free one.
        MixOutcome outcome = engine::apply_mix(*realized_.timeline, realized, mix, previous);
        if (std::holds_alternative<MixApplied>(outcome)) return MixWrite{MixWrite::Kind::Applied, {}};
        if (std::holds_alternative<MixBusy>(outcome)) return MixWrite{MixWrite::Kind::Busy, {}};
        // Only the refusal text is left at this point. A further outcome added to the variant
        // needs its own test above, or std::get throws here.
        return MixWrite{MixWrite::Kind::Refused, std::move(std::get<std::string>(outcome))};
    }

    std::expected<void, std::string> write_graph(const std::string& path) const override {
        auto written = realized_.player->graph()->write_graph(path, false);
        if (!written) return std::unexpected(written.error().message());
        return {};
    }

    std::expected<std::string, std::string> timeline_document() const override {
        // The lambda ends the read access to the timeline as soon as the document is built, so the
        // JSON is written without holding it.
        auto document = [&] {
            auto timeline = realized_.timeline->read_inner();
            return kestrel::TimelineDocument::from_timeline(*timeline);
        }();
        if (!document)
            return std::unexpected(
                fmt::format("the engine's timeline has no wire form: {}", document.error().message()));
        return document->to_json(true);
    }

    std::expected<std::uint64_t, std::string> push_live_note(const kestrel::Uuid& target,
                                                             const kestrel::LiveNoteEvent& event) override {
        const kestrel::element_ids::ClipId clip{target};
        auto pushed = realized_.player->graph()->push_live_note(clip, event);
        if (!pushed) return std::unexpected(pushed.error().message());
        // Recorded only after a successful push, so a refused one leaves the earlier clip in
        // place. It is also stored before the token is returned, so whoever holds a token finds a
        // clip in live_note_consumed.
        std::lock_guard lock(live_clip_mutex_);
        live_clip_ = clip;
        return *pushed;
    }

    std::expected<bool, std::string> live_note_consumed(std::uint64_t token) override {
        // Live notes of one graph all go to the monitored clip: the clip of the last push answers.
        std::optional<kestrel::element_ids::ClipId> clip;
        {
            // Copies the clip under the lock and asks the engine after releasing it, so a push is
            // not held up by that call.
            std::lock_guard lock(live_clip_mutex_);
            clip = live_clip_;
        }
        if (!clip) return std::unexpected(std::string("no live note was pushed into this graph"));
        auto consumed = realized_.player->graph()->live_note_consumed(*clip, token);
        if (!consumed) return std::unexpected(consumed.error().message());
        return *consumed;
    }

private:
    RealizedPlayback realized_;
    std::mutex live_clip_mutex_;
    // Empty until the first push succeeds.
    std::optional<kestrel::element_ids::ClipId> live_clip_;
};

// Holds no state of its own; everything about a realized snapshot lives in the graph it returns.
class KestrelEngine final : public EngineSeam {
public:
    std::expected<Realization, Refusal> realize(const playback::PlaybackSnapshot& snapshot) override {
        auto realized = realize_with_display(snapshot, true);
        if (!realized) {
            Refusal refusal;
            // Keeps the findings' messages in their order, since the first one can serve as the
            // refusal's text; their other fields are dropped.
            for (auto& d : realized.error().diagnostics) refusal.messages.push_back(std::move(d.message));
            return std::unexpected(std::move(refusal));
        }
        // Must be taken before the move in the next statement, which empties the realization into
        // the graph.
        auto warnings = realized->warnings;
        return Realization{std::make_shared<KestrelGraph>(std::move(*realized)), std::move(warnings)};
    }

    playback::PlaybackSnapshot snapshot_with_mix(const playback::PlaybackSnapshot& snapshot,
                                                 const playback::MixSnapshot& mix) override {
        // Qualified for the same reason as in apply_mix: the bare name would call this method
        // again.
        return engine::snapshot_with_mix(snapshot, mix);
    }

    // Returns the bare identity, which push_live_note wraps into a clip id again. Clip and
    // instance must be those of the realized clip for the two to match.
    kestrel::Uuid clip_identity(const playback::PlaybackSnapshot& snapshot, std::uint64_t clip,
                                std::uint32_t instance) override {
        // Only the clip and its pass name the identity.
        const playback::PlaybackClip named{
            clip, 0, 0, instance, playback::PlaybackSource{playback::PlaybackSource::Generated{}}, {}};
        return playback_clip_uuid(snapshot.session, named).uuid;
    }
};

}  // namespace

void register_engine_classes() {
    static std::once_flag once;
    // Concurrent first callers wait here until the registration is complete, so none goes on with
    // half the classes. The object system comes first, before the classes entered into it.
    std::call_once(once, [] {
        kestrel::register_object_system();
        kestrel::register_support();
        kestrel::register_support_audio();
        kestrel::register_domains();
        kestrel::register_images();
        kestrel::register_nodes();
    });
}

std::shared_ptr<EngineSeam> kestrel_engine() {
    // Registers before an engine exists, so no snapshot can be realized through it earlier. Each
    // call makes a new engine over the same registered classes.
    register_engine_classes();
    return std::make_shared<KestrelEngine>();
}

}  // namespace velmora::engine
