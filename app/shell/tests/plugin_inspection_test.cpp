/*
 * Drives PluginInspection against a fake inspector whose answers and timing the tests control, and
 * checks what reaches the session. A test builds a Rig around a session, starts the inspection,
 * changes the session and runs the app until idle so that answers are delivered. The assertions
 * look at the values asked for, the failures remembered, the pending count and the session's
 * device_readings. Tests about a running inspection hold the inspector shut before starting,
 * because the work is done on other threads and could otherwise be answered already.
 */
#include "app/shell/plugin_inspection.hpp"

#include <array>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "gui/core/app.hpp"
#include "model/devices/scanning.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using Answer = std::expected<plugins::PluginReading, plugins::PluginInspectError>;
using Snapshot = PluginInspection::Snapshot;

// An inspector that can be held shut, answering each request through `answer` (by default a
// reading of the request's values). Inspections run on background threads.
class FakeInspector final : public plugins::PluginInspector {
public:
    // Assigned before start() in the tests that replace it, because inspect() reads it on a
    // background thread and the assignment takes no lock.
    std::function<Answer(const plugins::PluginRequest&)> answer =
        [](const plugins::PluginRequest& r) -> Answer {
        plugins::PluginReading reading;
        reading.values = r.values;
        return reading;
    };

    Answer inspect(const plugins::PluginRequest& request) const override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a request that is still held shut already shows in calls().
        ++calls_;
        // Waiting gives up the mutex, which lets release() and calls() run while an inspection is
        // blocked. The predicate covers spurious wakeups and a release() that came before the
        // wait.
        open_.wait(lock, [&] { return !held_; });
        return answer(request);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Wakes all waiters, since more than one inspection may be blocked, and does so after the
        // inner scope has dropped the lock so that they can take it.
        open_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // These members are mutable because inspect() is const yet has to lock, wait and count.
    mutable std::mutex mutex_;
    mutable std::condition_variable open_;
    mutable int calls_ = 0;
    bool held_ = false;
};

constexpr DeviceId kDevice = 40;

// One lane holding a hosted VST3 plug-in with one stored value.
Session hosted_session() {
    plugins::ScannedPlugin scanned;
    scanned.path = "/plugins/VERB.vst3";
    scanned.name = "VERB";
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(7);
    scanned.id = plugins::PluginId::vst3(bytes);
    devices::Device device = scanned.build_device(kDevice);
    // Parameter 3 at 0.25 is what the first request carries, hence the snapshot {{3, 0.25}} in the
    // expectations.
    std::get<devices::HostedPlugin>(device.kind).set_param(3, 0.25);
    return testing::SessionBuilder().lane(1, "VOX").device(1, device).build();
}

// The app is declared first, so it exists before session is inserted into it and is destroyed
// after both entity handles are gone.
struct Rig {
    gui::App app;
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    gui::Entity<Session> session;
    gui::Entity<PluginInspection> inspection;

    explicit Rig(Session start = hosted_session()) : session(app.insert(std::move(start))) {}
    ~Rig() {
        // A test can end with the inspector still held, for instance after a failed ASSERT.
        // Opening it here lets blocked inspections finish while the members they use still exist.
        inspector->release();
        app.run_until_idle();
    }

    // Kept apart from the constructor so that a test can call hold() or replace the answer first.
    void start() { inspection = PluginInspection::create(session, inspector, app); }
    const PluginInspection& read() const { return inspection.read(app); }
    // A session change that touches no device.
    void notify() {
        session.update(app, [](Session&, gui::Context<Session>& cx) { cx.notify(); });
    }
    void edit_device(const std::function<void(std::vector<devices::Device>&)>& change) {
        // The spine is edited in place, so cx.notify() has to follow for observers of the session
        // to learn of the change.
        session.update(app, [&](Session& s, gui::Context<Session>& cx) {
            change(s.tracks.at(1).chain.spine);
            cx.notify();
        });
    }
    void set_value(double value) {
        edit_device([&](auto& spine) { std::get<devices::HostedPlugin>(spine[0].kind).set_param(3, value); });
    }
    bool has_reading() const { return session.read(app).device_readings.contains(kDevice); }
};

// Keeps only warnings from the inspection's own target, so that unrelated lines in the capture
// cannot upset the exact comparisons.
std::vector<std::string> warnings(const std::vector<log::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.level == log::Level::Warn && line.target == "velmora::plugin_inspection")
            out.push_back(line.message);
    return out;
}

TEST(PluginInspection, ASessionWithoutPluginsStartsNothing) {
    Rig rig(testing::SessionBuilder().lane(1, "VOX").build());
    rig.start();
    rig.app.run_until_idle();
    EXPECT_EQ(rig.read().pending(), 0u);
    EXPECT_EQ(rig.inspector->calls(), 0);
}

TEST(PluginInspection, ReadsEachDeviceOnceAndHandsTheReadingToTheSession) {
    Rig rig;
    rig.inspector->hold();
    rig.start();
    // The request is recorded as soon as create() returns, before the app has run.
    EXPECT_EQ(rig.read().asked(), (std::map<DeviceId, Snapshot>{{kDevice, {{3, 0.25}}}}));
    // Neither notification changes the stored values, so the request in progress still stands:
    // pending stays 1 and only one call is counted at the end.
    rig.notify();
    rig.notify();
    EXPECT_EQ(rig.read().pending(), 1u);

    rig.inspector->release();
    rig.app.run_until_idle();
    EXPECT_EQ(rig.inspector->calls(), 1);
    ASSERT_TRUE(rig.has_reading());
    EXPECT_EQ(rig.session.read(rig.app).device_readings.at(kDevice)->values, (Snapshot{{3, 0.25}}));
    EXPECT_TRUE(rig.session.read(rig.app).plugin_requests().empty());
    EXPECT_TRUE(rig.read().asked().empty());
    EXPECT_EQ(rig.read().pending(), 0u);
    // Storing a reading adds no undo step.
    EXPECT_TRUE(rig.session.read(rig.app).undo_stack.empty());
}

// The older inspection's answer (a failure here) is never delivered: nothing failed, nothing
// logged, and the reading is of the new values.
TEST(PluginInspection, NewParametersCancelTheRunningInspection) {
    Rig rig;
    rig.inspector->answer = [](const plugins::PluginRequest& r) -> Answer {
        // Only the 0.25 request fails, so if its answer got through after the change to 0.5 it
        // would show as a warning and as an entry in failed().
        if (r.values == Snapshot{{3, 0.25}})
            return std::unexpected(plugins::PluginInspectError::not_installed());
        plugins::PluginReading reading;
        reading.values = r.values;
        return reading;
    };
    rig.inspector->hold();
    rig.start();
    rig.set_value(0.5);
    // The new values replace the old ones under the same device, so one inspection is pending, not
    // two.
    EXPECT_EQ(rig.read().asked(), (std::map<DeviceId, Snapshot>{{kDevice, {{3, 0.5}}}}));
    EXPECT_EQ(rig.read().pending(), 1u);

    log::Capture capture("warn");
    rig.inspector->release();
    rig.app.run_until_idle();
    EXPECT_TRUE(warnings(capture.lines()).empty());
    EXPECT_TRUE(rig.read().failed().empty());
    ASSERT_TRUE(rig.has_reading());
    EXPECT_EQ(rig.session.read(rig.app).device_readings.at(kDevice)->values, (Snapshot{{3, 0.5}}));
}

TEST(PluginInspection, ARemovedDeviceIsCancelledAndForgotten) {
    Rig rig;
    rig.inspector->hold();
    rig.start();
    rig.edit_device([](auto& spine) { spine.clear(); });
    // Checked with the inspector still shut: the removal itself clears the entry, without waiting
    // for an answer.
    EXPECT_EQ(rig.read().pending(), 0u);
    EXPECT_TRUE(rig.read().asked().empty());
    rig.inspector->release();
    rig.app.run_until_idle();
    EXPECT_FALSE(rig.has_reading());
}

TEST(PluginInspection, AFailureIsLoggedOnceAndAskedAgainOnlyForNewParameters) {
    const std::vector<std::pair<plugins::PluginInspectError, std::string>> cases = {
        {plugins::PluginInspectError::not_installed(), "vst3 inspect: the plugin isn't installed"},
        {plugins::PluginInspectError::failed("no factory"),
         "vst3 inspect: couldn't read the plugin's controls: no factory"},
    };
    for (const auto& [error, message] : cases) {
        SCOPED_TRACE(message);
        Rig rig;
        rig.inspector->answer = [error](const plugins::PluginRequest&) -> Answer {
            return std::unexpected(error);
        };
        log::Capture capture("warn");
        rig.start();
        rig.app.run_until_idle();
        // The failed values are remembered, so notifications that leave them at 0.25 cause neither
        // a second call nor a second warning.
        rig.notify();
        rig.notify();
        rig.app.run_until_idle();
        EXPECT_EQ(rig.inspector->calls(), 1);
        EXPECT_EQ(warnings(capture.lines()), std::vector<std::string>{message});
        EXPECT_EQ(rig.read().failed(), (std::map<DeviceId, Snapshot>{{kDevice, {{3, 0.25}}}}));
        EXPECT_TRUE(rig.read().asked().empty());
        EXPECT_FALSE(rig.has_reading());

        // 0.75 differs from the 0.25 kept in failed(), so the device is asked about again, and the
        // new failure replaces the old entry.
        rig.set_value(0.75);
        rig.app.run_until_idle();
        EXPECT_EQ(rig.inspector->calls(), 2);
        EXPECT_EQ(rig.read().failed(), (std::map<DeviceId, Snapshot>{{kDevice, {{3, 0.75}}}}));

        rig.edit_device([](auto& spine) { spine.clear(); });
        EXPECT_TRUE(rig.read().failed().empty());
        EXPECT_EQ(rig.read().pending(), 0u);
    }
}

TEST(PluginInspection, AnAnswerAfterTheWindowClosedChangesNothing) {
    Rig rig;
    rig.inspector->hold();
    rig.start();
    // Dropping the handle ends the inspection while the session lives on, so a late answer would
    // be visible there as a reading.
    rig.inspection = {};
    rig.inspector->release();
    rig.app.run_until_idle();
    EXPECT_FALSE(rig.has_reading());

    // Both gone while the inspection runs.
    rig.inspector->hold();
    rig.start();
    rig.inspection = {};
    // No expectation follows; what counts is that run_until_idle() copes with an answer whose
    // session and inspection are both gone.
    rig.session = {};
    rig.inspector->release();
    rig.app.run_until_idle();
}

TEST(PluginInspection, WithoutAnInspectorNothingIsAsked) {
    gui::App app;
    const auto session = app.insert(hosted_session());
    // A null inspector is accepted, and the hosted plug-in's request is then left unasked instead
    // of staying pending.
    const auto inspection = PluginInspection::create(session, nullptr, app);
    app.run_until_idle();
    EXPECT_EQ(inspection.read(app).pending(), 0u);
    EXPECT_TRUE(inspection.read(app).asked().empty());
}

}  // namespace
}  // namespace velmora
