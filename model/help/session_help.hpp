// The session's help rules: the article explaining each help subject, built
// from fixed texts and from the session as it stands when it is asked for.
//
// Every article has the subject's legend as its title. A subject whose track,
// clip, device, send, scene, binding or library row is gone gets the removed
// article ("this one was removed.", no moves, no state line): help never shows
// stale data and never fails. Runs on the UI thread, reads the session and
// changes nothing.
#pragma once

#include "model/help/help_subject.hpp"
#include "ui-kit/help.hpp"

namespace velmora {
struct Session;
}

namespace velmora::help {

class SessionHelp {
public:
    using Subject = HelpSubject;
    using Model = Session;

    ui_kit::Article article(const HelpSubject& subject, const Session& session) const;
};

static_assert(ui_kit::HelpRules<SessionHelp>);

}  // namespace velmora::help
