// Fuzz target for clipboard metadata, which any program on the desktop may
// write: any input is read or refused, never a crash; an envelope that reads
// is written as text that reads and writes again to the same text; a valid payload is
// planned onto every lane and into an event clip, and every planned clip lasts
// at least one sample on a lane of its own domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json/json.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload_json.hpp"
#include "model/session/session.hpp"

namespace {

using namespace velmora;

// Lanes of audio, events and picture, a bus, and an event clip (id 9) on the
// event lane; 44100 Hz, so that 48000 Hz payloads are converted.
Session fixture() {
    Session s = Session::blank(1, "fuzz");
    s.sample_rate = 44100;
    const std::pair<devices::Domain, TrackRole> tracks[] = {
        {devices::Domain::Audio, TrackRole::Lane},
        {devices::Domain::Events, TrackRole::Lane},
        {devices::Domain::Picture, TrackRole::Lane},
        {devices::Domain::Audio, TrackRole::Bus},
    };
    TrackId id = 1;
    for (const auto& [domain, role] : tracks) {
        op::AddTrack add;
        add.track = id;
        add.name = "track";
        add.input_domain = domain;
        add.role = role;
        add.index = s.track_order.size();
        if (!s.reduce_op(add)) std::abort();
        ++id;
    }
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 480}, {}, {});
    if (!sequence) std::abort();
    s.track_mut(2)->clips.push_back(
        Clip::event(9, "notes", {Samples{0}, Samples{44100}}, std::move(*sequence)));
    s.next_id = 100;
    return s;
}

void check_plan(const Session& s, const PastePlan& plan) {
    if (const auto* clips = std::get_if<PastePlan::Clips>(&plan.value)) {
        for (const PlannedClip& p : clips->clips) {
            const Track* t = s.track(p.track);
            if (t == nullptr || t->role != TrackRole::Lane || t->input_domain != p.clip.domain())
                std::abort();
            if (p.clip.id != 0 || p.clip.timeline.duration.value == 0) std::abort();
            if ((p.clip.media() != nullptr) != p.media.has_value()) std::abort();
            if (p.media && !import::local_absolute_path(p.media->locator)) std::abort();
        }
        return;
    }
    for (const Note& n : std::get<PastePlan::Notes>(plan.value).notes) {
        if (!n.well_formed()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Session session = fixture();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto envelope = clipboard::read_envelope(text);
    if (!envelope) return 0;
    const std::string written = clipboard::envelope_json(*envelope);
    // Read without the size bound: records in their array form grow when written.
    const auto again = json::from_str<clipboard::ClipboardEnvelope>(written);
    if (!again || clipboard::envelope_json(*again) != written) std::abort();
    const auto payload = clipboard::SessionClipboard::validate(*envelope);
    if (!payload) return 0;
    if (payload->summary().empty()) std::abort();
    for (TrackId track = 1; track <= 5; ++track) {
        for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{48000}, ~std::uint64_t{0}}) {
            const auto plan = clipboard::SessionClipboard::plan(
                *payload, {clipboard::PasteTarget::Arrangement{track, Samples{at}}}, session);
            if (plan) check_plan(session, *plan);
        }
    }
    for (ClipId clip : {ClipId{9}, ClipId{10}}) {
        const auto plan = clipboard::SessionClipboard::plan(
            *payload, {clipboard::PasteTarget::Notes{2, clip, Ticks{100}, Ticks{0}}}, session);
        if (plan) check_plan(session, *plan);
    }
    return 0;
}
