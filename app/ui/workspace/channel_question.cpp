// The question how to take dropped files whose channels have no stated order: the files it
// is about, then one row per way of taking them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/import_sheet/import_sheet.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "model/help/help_subject.hpp"
#include "model/import/channel_decision.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

// The order matters beyond the layout: a row's index here is compared with the question's `choice`
// for the highlight and sent as TakeArrival's `choice`, so whatever handles the action must count
// in the same order.
constexpr std::array<import::ArrivalChoice, 2> kChoices = {import::ArrivalChoice::Split,
                                                           import::ArrivalChoice::Keep};

// The arrivals whose probed audio names no channel order, with the channel count of their
// first audio stream.
std::vector<std::pair<std::string, std::size_t>> unordered_arrivals(const Session& session) {
    std::vector<std::pair<std::string, std::size_t>> files;
    for (const import::Arrival& a : session.arrivals) {
        if (!import::waits_for_channel_decision(a)) continue;
        // front() needs at least one audio stream, so this line relies on the check above letting
        // through only arrivals that have been probed and have one.
        files.emplace_back(a.name, a.reading.profile.audio.front().layout.channel_count());
    }
    return files;
}

// `at` is the question's arrival position, copied into the row so that the click can still send it
// after the question has been cleared.
gui::Div choice_row(std::size_t index, std::uint16_t channels, bool highlighted, std::uint64_t at,
                    gui::WeakEntity<Workspace> owner, const Theme& theme) {
    gui::Div row = choice_row_frame(gui::ElementId("arrival-row", index), highlighted, theme);
    row.child(gui::text(std::string(import::label(kChoices[index]))));
    gui::Div blurb;
    blurb.style.text.size = gui::FontSize::px(theme.text_size(2));
    blurb.style.text.color = theme.muted_text();
    blurb.child(gui::text(import::blurb(kChoices[index], channels)));
    row.child(std::move(blurb));
    gui::listeners(row).on_click(
        [owner = std::move(owner), index, at](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            (void)owner.update(ec.app(), [](Workspace& w, Workspace::Cx& cx) {
                if (!w.channel_question) return;
                // The question is cleared before the action goes out, so the sheet is already
                // marked closed when the choice is handled.
                w.channel_question.reset();
                cx.notify();
            });
            actions::TakeArrival take;
            take.choice = index;
            take.at = Samples{at};
            ec.dispatch_action(gui::boxed(take));
        });
    return row;
}

}  // namespace

Overlay render_channel_question(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.channel_question) return std::nullopt;
    gui::App& app = cx.app();
    const auto files = unordered_arrivals(w.session.read(app));
    // The blurbs speak for all the files at once, so they get the largest channel count: files
    // with 2 and 6 channels give 6, and an empty list gives 0.
    std::size_t most = 0;
    for (const auto& file : files) most = std::max(most, file.second);
    // Clamped before narrowing, since a bare cast would wrap: 70000 becomes 65535 rather than
    // 4464.
    const auto channels =
        static_cast<std::uint16_t>(std::min<std::size_t>(most, std::numeric_limits<std::uint16_t>::max()));

    gui::Div card = sheet_card(Sheet::ChannelQuestion, theme);
    card.child(help::helpable(sheet_title("this file names no channel order", theme), w.help,
                              help::HelpSubject::of(help::HelpSubject::Kind::ChannelOrder), theme, app));
    card.child(channel_order_rows(files, theme));
    for (std::size_t i = 0; i < kChoices.size(); ++i) {
        // Only the row whose index equals the question's current choice is highlighted.
        card.child(choice_row(i, channels, i == w.channel_question->choice, w.channel_question->arrival,
                              cx.weak_entity(), theme));
    }
    // Closing through the frame only drops the question; no TakeArrival is sent from here, so the
    // arrivals are left as they were.
    return sheet_frame(Sheet::ChannelQuestion, std::move(card), theme, cx.weak_entity(),
                       [](Workspace& ws) { ws.channel_question.reset(); });
}

}  // namespace velmora::ui
