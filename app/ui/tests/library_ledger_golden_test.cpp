// The side panels drawn with the real fonts against their golden image: the library on its
// instruments shelf with a query, the ledger filtered to revisions with a row selected.
#include <gtest/gtest.h>

#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace library_ledger_golden_test {
namespace {

TEST(LibraryLedgerGolden, InstrumentsWithAQueryAndRevisionsWithASelectedRow) {
    // Text rendering depends on the exact fonts, so without the pinned ones the image cannot be
    // compared. The test is then skipped, with the library versions in its message.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder()
                    .lane(2, "Bass")
                    .with([](Session& s) {
                        s.length = Samples{480000};
                        // The revisions sit at indices 1 and 3, so the filter leaves two rows, and
                        // the gap between them shows that hidden entries keep their index.
                        s.ledger = {
                            LedgerEntry{0, LedgerKind::Marker, "you", "intro"},
                            LedgerEntry{48000, LedgerKind::Revision, "you", "added Bass"},
                            LedgerEntry{96000, LedgerKind::Comment, "you", "check the low end"},
                            LedgerEntry{144000, LedgerKind::Revision, "you", "trimmed the riff"},
                            LedgerEntry{240000, LedgerKind::Delivery, "you", "mix delivered"},
                        };
                    })
                    .build();
    // Puts the text system used for golden images in the options, before the window is built from
    // them.
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.w().library_panel.update(h.app(), [](LibraryPanel& p, LibraryPanel::Cx& cx) {
        p.open = true;
        p.shelf = library::Shelf::Instruments;
        cx.notify();
        // The field is a separate entity with its own context, so it is filled through a nested
        // update. All three instrument names contain an "s", so the query hides none of them.
        p.search_field.update(cx.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("s", fcx); });
    });
    h.w().ledger_panel.update(h.app(), [](LedgerPanel& p, LedgerPanel::Cx& cx) {
        p.open = true;
        p.filter = LedgerKind::Revision;
        // An index into the whole ledger, not into the filtered list: 3 is "trimmed the riff", the
        // second row shown.
        p.selected = 3;
        cx.notify();
    });
    // Finishes the updates queued by both panels before the window is compared with the image.
    h.settle();
    gui::render::testing::expect_golden(h.tw(), "goldens/library_ledger@1x.png");
}

}  // namespace
}  // namespace library_ledger_golden_test
}  // namespace velmora::ui
