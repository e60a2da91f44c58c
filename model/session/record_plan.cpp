/*
 * Turns a record plan or a refusal into one line of text. A plan with a single target looks its
 * track up in the session when asked, so the text follows a rename. A refusal is dispatched by
 * std::visit, so an alternative added to the variant needs its own overload here to compile.
 */
#include "model/session/record_plan.hpp"

#include "model/session/noun_count.hpp"
#include "model/session/session.hpp"

namespace velmora {

std::string RecordPlan::label(const Session& session) const {
    const std::uint64_t targets = (event_target ? 1u : 0u) + audio.size();
    // Zero targets also leave here, so past this line either event_target is set or audio holds
    // exactly one entry and front() is valid.
    if (targets != 1) return session::noun_count(targets, "lane");
    const TrackId id = event_target ? *event_target : audio.front().track;
    if (const Track* track = session.track(id)) return track->name;
    return session::noun_count(1, "lane");
}

std::string RecordRefusal::label() const {
    struct Visitor {
        std::string operator()(const NothingArmed&) const { return "arm a track to record"; }
        std::string operator()(const AudioUnavailable& r) const {
            return "this build cannot record audio \u00b7 " + session::noun_count(r.skipped, "lane") +
                   " skipped";
        }
        std::string operator()(const InputNotConnected& r) const {
            return r.track + " records from " + r.device + ", which is not connected";
        }
        std::string operator()(const InputOutOfRange& r) const {
            return r.track + " wants input " + std::to_string(r.wanted) + " and " + r.device + " has " +
                   session::noun_count(r.channels, "channel");
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace velmora
