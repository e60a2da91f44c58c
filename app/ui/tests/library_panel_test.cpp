// The library panel in a project window: its shelves and search, empty notes, rows with their
// attention mark, the header's keys and trouble line, the gutter, the layout settings it
// writes, and its resize handle's limits.
#include "app/ui/library_panel/library_panel.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "base/testing/temp_folder.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace library_panel_test {
namespace {

using testing::WorkspaceHarness;

// One PCM stream of 96000 frames at 48 kHz, which lasts two seconds; the row test expects it as
// "0:02.0". Only the name and the channel layout differ between items.
ImportedMedia media(AssetId asset, std::string name, routing::ChannelLayout layout) {
    ImportedMedia m;
    m.asset = asset;
    m.profile.name = std::move(name);
    import::AudioStream a;
    a.codec = "PCM";
    a.layout = std::move(layout);
    a.sample_rate = 48000;
    a.frames = 96000;
    m.profile.audio.push_back(std::move(a));
    return m;
}

Session with_media() {
    Session s = Session::blank(1, "Song");
    // A discrete layout only counts its channels, while stereo names their roles. The pair covers
    // a row with the attention mark and one without.
    s.media = {media(12, "Room", *routing::ChannelLayout::discrete(3)),
               media(13, "Mix", routing::ChannelLayout::stereo())};
    return s;
}

// Opens a project window with the panel's state set directly, and can tell whether a later step
// marked the settings as changed.
struct Rig {
    explicit Rig(Session s = Session::blank(1, "Song"), bool open = true)
        : h(testing::with_session(std::move(s))) {
        edit([open](LibraryPanel& p, LibraryPanel::Cx& cx) {
            p.open = open;
            cx.notify();
        });
        // Comes last in the constructor, so that anything the setup marked as changed is not taken
        // for a write by the test.
        forget_writes();
    }
    WorkspaceHarness h;

    const LibraryPanel& panel() { return h.w().library_panel.read(h.app()); }
    template <class F>
    void edit(F f) {
        h.w().library_panel.update(h.app(), f);
        h.settle();
        h.draw();
    }
    // Sets the shelf without pressing its key, so no layout is saved. Tests use it to choose a
    // starting point and click the shelf keys when the saving itself matters.
    void shelf(library::Shelf shelf) {
        edit([shelf](LibraryPanel& p, LibraryPanel::Cx& cx) {
            p.shelf = shelf;
            cx.notify();
        });
    }
    void type(std::string text) {
        panel().search_field.update(
            h.app(), [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(std::move(text), fcx); });
        h.settle();
        h.draw();
    }
    // The names on the rows, in order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Rows are numbered by their place in the filtered list, without gaps, so the first
        // missing id ends the list.
        for (std::uint64_t i = 0; h.tw().bounds(gui::ElementId("library-row", i)); ++i) {
            const std::string text = h.tw().text(gui::ElementId("library-row", i));
            out.push_back(text.substr(0, text.find('\n')));
        }
        return out;
    }
    std::string rows_text() { return h.tw().text("library-rows"); }
    std::string header_note() { return h.tw().text("library-header"); }
    void click(const gui::ElementId& id) {
        h.tw().click(id);
        h.settle();
        h.draw();
    }
    // Reads the store's flag for unsaved changes, not the file. Most tests need no more, as the
    // saving to disk has its own test at the end.
    bool written() { return settings::store(h.app()).dirty; }
    void forget_writes() {
        h.app().update_global<settings::Store>([](settings::Store& s, gui::App&) { s.dirty = false; });
    }
    const settings::Layout& layout() { return settings::current(h.app()).layout; }
};

// The query is trimmed and lower-cased for matching only. " Synth " searches for "synth", but the
// empty note quotes "Synth", with its capital kept and its spaces gone.
TEST(LibraryPanel, SearchTrimsAndLowerCasesAndTheEmptyNoteQuotesTheQueryAsTyped) {
    struct Case {
        const char* what;
        library::Shelf shelf;
        std::string query;
        std::vector<std::string> names;
        std::string note;  // shown when nothing matches
    };
    // Spaces alone count as no query, so the media shelf shows its own empty note, not the "no
    // matches" one. "instrument" keeps sampler and synth, whose names lack the word, because a
    // row's note is searched too.
    const Case cases[] = {
        {"spaces on the empty media shelf",
         library::Shelf::Media,
         "   ",
         {},
         "no media yet · press + to bring files in"},
        {"spaces keep every instrument",
         library::Shelf::Instruments,
         "  ",
         {"sampler", "synth", "instrument rack"},
         ""},
        {"capital and trailing space", library::Shelf::Instruments, "Synth ", {"synth"}, ""},
        {"no match quotes the trimmed text",
         library::Shelf::Effects,
         " Synth ",
         {},
         "no matches for “Synth”"},
        {"a note matches",
         library::Shelf::Instruments,
         "instrument",
         {"sampler", "synth", "instrument rack"},
         ""},
        {"nothing on a built-in shelf",
         library::Shelf::Events,
         "",
         {"arpeggiator", "quantize", "transpose"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.shelf(c.shelf);
        r.type(c.query);
        EXPECT_EQ(r.names(), c.names);
        // With rows present the same element holds their texts, so the note can be compared only
        // when no row is expected.
        if (c.names.empty()) {
            EXPECT_EQ(r.rows_text(), c.note);
        }
    }
}

TEST(LibraryPanel, MediaRowsShowTheirTextsAndMarkOnlyLayoutsWithoutNamedRoles) {
    Rig r(with_media());
    r.shelf(library::Shelf::Media);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"Room", "Mix"}));
    // The length is frames over rate, 96000 / 48000 = 2 seconds, and the last line joins the
    // layout, the rate in kHz and the codec.
    EXPECT_EQ(r.h.tw().text(gui::ElementId("library-row", 0)), "Room\n0:02.0\nDISCRETE-3 · 48 KHZ · PCM");
    EXPECT_TRUE(r.h.tw().bounds(gui::ElementId("library-row-attention", 0)));
    EXPECT_FALSE(r.h.tw().bounds(gui::ElementId("library-row-attention", 1)));
    const auto mark = r.h.tw().bounds(gui::ElementId("library-row-attention", 0));
    EXPECT_EQ(mark->size, (gui::Size{6, 6}));
}

TEST(LibraryPanel, ShelfKeysWriteTheThreeLayoutValuesOnlyWhenTheShelfChanges) {
    Rig r;
    r.shelf(library::Shelf::Effects);
    // Key 2 is Effects, the shelf already showing, so the click must save nothing. It must not
    // reach the header behind it either, which would dispatch a toggle.
    r.click(gui::ElementId("shelf", 2));
    EXPECT_FALSE(r.written());
    EXPECT_TRUE(r.h.tw().dispatched().empty());

    // Changes the width without saving it, so that finding 300 in the settings after the next
    // click shows that a shelf change stores width and open state along with the shelf.
    r.edit([](LibraryPanel& p, LibraryPanel::Cx&) { p.width = 300; });
    r.click(gui::ElementId("shelf", 1));
    EXPECT_TRUE(r.written());
    EXPECT_EQ(r.panel().shelf, library::Shelf::Instruments);
    EXPECT_TRUE(r.layout().library_open);
    EXPECT_EQ(r.layout().library_width, 300);
    EXPECT_EQ(r.layout().library_shelf, settings::ShelfSetting::Instruments);
    // The header's text is its title, a line break, then the note; the shelf's name is what
    // follows the first break.
    EXPECT_EQ(r.header_note().substr(r.header_note().find('\n') + 1), "instruments");
    // The header's click is not reached.
    EXPECT_TRUE(r.h.tw().dispatched().empty());
}

// Each press must send exactly one action. The import and collapse keys lie inside the header, so
// a press that also reached the header would add a second toggle.
TEST(LibraryPanel, HeaderKeysDispatchTheirOwnActionAndTheRestOfTheHeaderToggles) {
    struct Case {
        const char* id;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"library-import", {"velmora::ImportMedia"}},
        {"library-collapse", {"velmora::ToggleLibrary"}},
        {"library-header", {"velmora::ToggleLibrary"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Rig r;
        if (std::string(c.id) == "library-header") {
            // Presses 3 points in from the header's corner, clear of the keys, so that the header
            // itself receives the press.
            const auto b = *r.h.tw().bounds("library-header");
            r.h.tw().mouse_down({b.left() + 3, b.top() + 3});
            r.h.tw().mouse_up({b.left() + 3, b.top() + 3});
            r.h.settle();
        } else {
            r.click(c.id);
        }
        EXPECT_EQ(r.h.tw().dispatched(), c.sent);
    }
}

TEST(LibraryPanel, TroubleStaysOnEveryShelfUntilMediaLandsAndNothingIsWritten) {
    Rig r;
    // Reporting trouble also brings up the media shelf, which the next check relies on.
    r.edit([](LibraryPanel& p, LibraryPanel::Cx& cx) { p.report_trouble("song.wav · unreadable", cx); });
    EXPECT_EQ(r.panel().shelf, library::Shelf::Media);
    for (std::uint64_t shelf : {0u, 1u, 2u, 3u}) {
        r.click(gui::ElementId("shelf", shelf));
        EXPECT_NE(r.header_note().find("song.wav · unreadable"), std::string::npos) << shelf;
    }
    // The shelf clicks above marked the settings as changed, and the last one left the panel on
    // shelf 3. With the flag cleared, show_media has to switch back to media without setting it
    // again.
    r.forget_writes();
    r.edit([](LibraryPanel& p, LibraryPanel::Cx& cx) { p.show_media(cx); });
    EXPECT_FALSE(r.written());
    EXPECT_FALSE(r.panel().trouble);
    EXPECT_EQ(r.header_note().substr(r.header_note().find('\n') + 1), "media");
}

TEST(LibraryPanel, CollapsedItIsAFourteenPointGutterThatToggles) {
    Rig r(Session::blank(1, "Song"), false);
    const auto gutter = r.h.tw().bounds("library-gutter");
    ASSERT_TRUE(gutter);
    EXPECT_EQ(gutter->size.width, 14);
    EXPECT_EQ(r.h.tw().text("library-gutter"), "▸");
    // The gutter replaces the whole panel, header included, so neither may be found in the drawn
    // window.
    EXPECT_FALSE(r.h.tw().bounds("library"));
    EXPECT_FALSE(r.h.tw().bounds("library-header"));
    r.click("library-gutter");
    EXPECT_EQ(r.h.tw().dispatched(), std::vector<std::string>{"velmora::ToggleLibrary"});
}

TEST(LibraryPanel, TheResizeRuleClampsAndWritesAllThreeValuesOnlyOnAChange) {
    struct Case {
        float proposed;
        float width;
    };
    // Finite widths are held between 190 and 420. NaN and infinity both fall back to 256; infinity
    // is not treated as a very large width, which would give 420.
    const Case cases[] = {{100, 190},
                          {900, 420},
                          {300, 300},
                          {std::numeric_limits<float>::quiet_NaN(), 256},
                          {std::numeric_limits<float>::infinity(), 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        Rig r;
        // Starts at 250, which is none of the expected widths, so the resize is a real change in
        // each case and has to be saved.
        r.edit([](LibraryPanel& p, LibraryPanel::Cx& cx) {
            p.width = 250;
            p.shelf = library::Shelf::Media;
            cx.notify();
        });
        r.edit(
            [&](LibraryPanel& p, LibraryPanel::Cx& cx) { p.resize_to(c.proposed, r.h.tw().windows(), cx); });
        EXPECT_EQ(r.panel().width, c.width);
        EXPECT_EQ(r.layout().library_width, c.width);
        EXPECT_TRUE(r.layout().library_open);
        EXPECT_EQ(r.layout().library_shelf, settings::ShelfSetting::Media);
        EXPECT_EQ(r.h.tw().bounds("library")->size.width, c.width);
        r.forget_writes();
        // Asks for the width the panel already has. Nothing changes, so the flag cleared just
        // before must stay down.
        r.edit([&](LibraryPanel& p, LibraryPanel::Cx& cx) { p.resize_to(c.width, r.h.tw().windows(), cx); });
        EXPECT_FALSE(r.written());
    }
}

TEST(LibraryPanel, DraggingTheHandleFollowsThePointerWithinTheLimits) {
    Rig r;
    const auto handle = *r.h.tw().bounds("library");
    // The handle is on the panel's right edge, so here dragging right widens the panel.
    const gui::Point grip{handle.right(), handle.top() + 200};
    r.h.tw().drag(grip, {grip.x + 40, grip.y});
    r.h.settle();
    r.h.draw();
    // Each move brings the handle's centre (half a point right of the panel's edge) to the
    // pointer.
    EXPECT_NEAR(r.panel().width, 296, 2);
    EXPECT_EQ(r.layout().library_width, r.panel().width);
    // Takes the edge from the new drawing, since the first drag moved it, then pulls far past the
    // limit to end at 420.
    r.h.tw().drag({r.h.tw().bounds("library")->right(), grip.y}, {5000, grip.y});
    r.h.settle();
    EXPECT_EQ(r.panel().width, 420);
}

TEST(LibraryPanel, DraggingARowBeginsADragOfItsItemTitledByItsName) {
    Rig r;
    r.shelf(library::Shelf::Instruments);
    const gui::Point from = r.h.tw().centre(gui::ElementId("library-row", 1));
    r.h.tw().mouse_down(from);
    // Several moves with the left button held, as a real drag sends them; a press alone would be a
    // click on the row.
    for (float dx : {10.0f, 30.0f, 60.0f}) r.h.tw().mouse_move({from.x + dx, from.y}, gui::MouseButton::Left);
    r.h.settle();
    // Read while the button is still down, because the release below ends the gesture this state
    // describes.
    const auto& drag = r.h.w().drag_state.read(r.h.app()).current();
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->title, "synth");
    // get_if gives null for any other kind of payload, so the assert also checks that the drag
    // carries a library item.
    const auto* library = std::get_if<drag::SessionDrag::Library>(&drag->payload.value);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->item, LibraryItem::device(4));
    r.h.tw().mouse_up({from.x + 60, from.y});
    r.h.settle();
}

// XDG_CONFIG_HOME set to a folder for the test's life, restored after.
class ConfigHome {
public:
    explicit ConfigHome(const std::filesystem::path& folder) {
        // The old value is copied into a string before the variable is set, because the pointer
        // from getenv may not survive a change to the environment.
        if (const char* was = std::getenv("XDG_CONFIG_HOME")) was_ = was;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ConfigHome() {
        // An unset variable is unset again, not left empty, so later tests see the environment as
        // it was.
        if (was_) {
            ::setenv("XDG_CONFIG_HOME", was_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // A copy would restore the variable a second time, possibly while another guard is still in
    // force.
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::optional<std::string> was_;
};

TEST(LibraryPanel, AHundredResizeStepsWriteTheFileOnce400MsAfterTheLastAndARestartReadsThemBack) {
    // The declaration order matters: locals are destroyed in reverse, so the window goes first,
    // then the variable is restored, and the folder goes last.
    velmora::testing::TempFolder config("library-settings");
    const ConfigHome home(config.path());
    const std::filesystem::path file = config.path() / "velmora" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    Rig r;
    // Saving is turned on for this test's store; the file can then appear in the temporary folder.
    r.h.app().update_global<settings::Store>([](settings::Store& s, gui::App&) { s.writable = true; });
    r.shelf(library::Shelf::Media);
    // The widths run from 201 to 300 with 10 ms after each, one second in all. That is longer than
    // the 400 ms delay, so a timer that did not restart at each step would already have written
    // the file.
    for (int i = 1; i <= 100; ++i) {
        r.edit([&](LibraryPanel& p, LibraryPanel::Cx& cx) {
            p.resize_to(200.0f + static_cast<float>(i), r.h.tw().windows(), cx);
        });
        r.h.tw().clock().advance(std::chrono::milliseconds(10));
        r.h.settle();
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "written before the steps ended";
    // The last step was already followed by 10 ms, so this makes 399 and the single millisecond
    // below completes 400.
    r.h.tw().clock().advance(std::chrono::milliseconds(389));
    r.h.settle();
    EXPECT_FALSE(std::filesystem::exists(file)) << "written before 400 ms had passed";
    r.h.tw().clock().advance(std::chrono::milliseconds(1));
    r.h.settle();
    ASSERT_TRUE(std::filesystem::exists(file));
    // Writing the file lowers the flag, so the same changes are not saved twice.
    EXPECT_FALSE(settings::store(r.h.app()).dirty);

    const settings::Reading read = settings::Settings::decode(velmora::testing::read_text(file));
    EXPECT_EQ(read.settings.layout.library_width, 300);
    EXPECT_TRUE(read.settings.layout.library_open);
    EXPECT_EQ(read.settings.layout.library_shelf, settings::ShelfSetting::Media);

    // A new window of a program started on those settings.
    Rig again;
    // The rig built its own panel before these settings were in place, so a second panel is
    // created afterwards to take its width, open state and shelf from them, as at program start.
    again.h.app().update_global<settings::Store>(
        [&](settings::Store& s, gui::App&) { s.settings = read.settings; });
    const auto panel = again.h.app().make<LibraryPanel>([&](LibraryPanel::Cx& cx) {
        return LibraryPanel::create(again.h.w().session, again.h.w().drag_state, again.h.w().help, cx);
    });
    const LibraryPanel& p = panel.read(again.h.app());
    EXPECT_EQ(p.width, 300);
    EXPECT_TRUE(p.open);
    EXPECT_EQ(p.shelf, library::Shelf::Media);
}

}  // namespace
}  // namespace library_panel_test
}  // namespace velmora::ui
