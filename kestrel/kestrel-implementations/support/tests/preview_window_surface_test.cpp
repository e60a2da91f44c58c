// The preview window on a fake window kit: the black first frame, presenting, the key table and
// the key edges of successive polls, the pointer and the close request; and the toolkit's
// failure without a display.
#include "kestrel/kestrel-implementations/support/video/preview_window_surface.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrel::support::video {
namespace {

// Script and record in one: the tests write held, pointer, buttons, close and refuse, and the
// fakes below write presented, pumps, limiter_steps and title. The kit is handed over to the
// surface, so the state is shared by pointer and the test keeps its own reference to read it
// afterwards.
struct FakeState {
    std::vector<std::tuple<std::vector<std::uint32_t>, std::uint32_t, std::uint32_t, std::uint32_t>>
        presented;
    std::vector<std::uint32_t> held;
    std::optional<std::pair<float, float>> pointer;
    std::array<bool, 3> buttons{};
    bool close = false;
    int pumps = 0;
    int limiter_steps = 0;
    // When set, FakeKit::open returns this text as its error and makes no window; title then stays
    // empty.
    std::optional<std::string> refuse;
    std::string title;
};

struct FakeWindow final : KitWindow {
    std::shared_ptr<FakeState> s;
    explicit FakeWindow(std::shared_ptr<FakeState> state) : s(std::move(state)) {}
    bool present(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride) override {
        // The pixels are copied because a span only borrows the caller's memory, and the tests
        // compare them after the call has returned.
        s->presented.emplace_back(std::vector<std::uint32_t>(pixels.begin(), pixels.end()), width, height,
                                  stride);
        return false;  // a refusal is ignored
    }
    void pump_events() override { ++s->pumps; }
    void step_limiter() override { ++s->limiter_steps; }
    std::vector<std::uint32_t> held_keys() override { return s->held; }
    std::optional<std::pair<float, float>> pointer() override { return s->pointer; }
    std::array<bool, 3> buttons() override { return s->buttons; }
    bool close_requested() override { return s->close; }
};

struct FakeKit final : WindowKit {
    std::shared_ptr<FakeState> s;
    explicit FakeKit(std::shared_ptr<FakeState> state) : s(std::move(state)) {}
    // The requested size is not recorded here; the tests see it through the width and height of
    // the first presented frame.
    std::expected<std::unique_ptr<KitWindow>, std::string> open(std::string_view title, std::uint32_t,
                                                                std::uint32_t) override {
        if (s->refuse) return std::unexpected(*s->refuse);
        s->title = title;
        return std::make_unique<FakeWindow>(s);
    }
};

// Members are initialised in the order of declaration, so state has to stay above surface, whose
// initialiser passes it to the kit. The result of create is dereferenced at once, which holds
// because refuse is empty in a new state and open therefore succeeds.
struct Fixture {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<PreviewWindowSurface> surface =
        *PreviewWindowSurface::create("Kestrel", 4, 2, std::make_unique<FakeKit>(state));
};

// Marks the lists of mapped codes in the poll table, to set them apart from the window's raw key
// values in the first column.
std::vector<std::uint32_t> codes(std::initializer_list<std::uint32_t> c) { return c; }

TEST(PreviewWindowSurface, MapsTheKeyTableAndDropsEveryOtherKey) {
    struct Case {
        std::uint32_t key;
        std::uint8_t code;
    };
    // Letters fold case, so 'a' and 'A' both give 0, and digits follow the 26 letters: '9' gives
    // 26 + 9 = 35. Code 0 is a real key, so "no code" needs a value of its own, 58, one past the
    // last mapped code 57.
    for (const Case& c :
         std::vector<Case>{{'a', 0},     {'A', 0},     {'z', 25},    {'Z', 25},    {'0', 26},    {'9', 35},
                           {0xff52, 36}, {0xff54, 37}, {0xff51, 38}, {0xff53, 39}, {' ', 40},    {0xff1b, 41},
                           {0xff0d, 42}, {0xff09, 43}, {0xff08, 44}, {0xffff, 45}, {0xff50, 46}, {0xff57, 47},
                           {0xff55, 48}, {0xff56, 49}, {0xffe1, 50}, {0xffe2, 51}, {0xffe3, 52}, {0xffe4, 53},
                           {0xffe9, 54}, {0xffea, 55}, {0xffeb, 56}, {0xffec, 57}, {0xffbe, 58},  // F1
                           {',', 58},    {'!', 58},    {0xffb1, 58},                              // keypad 1
                           {0xff8d, 58},  // keypad enter
                           {0xffe7, 58},  // Meta_L
                           {0, 58}})
        EXPECT_EQ(PreviewWindowSurface::map_key(c.key), c.code) << std::hex << c.key;
}

TEST(PreviewWindowSurface, OpensBlackAndPresentsWithTheStrideOfTheWidth) {
    Fixture f;
    EXPECT_EQ(f.state->title, "Kestrel");
    ASSERT_EQ(f.state->presented.size(), 1u);
    // The surface presented this frame while it was being created: 4 x 2 = 8 zero pixels. The
    // stride counts pixels, not bytes, so it is 4 and not 16.
    EXPECT_EQ(f.state->presented[0], std::make_tuple(std::vector<std::uint32_t>(8, 0u), 4u, 2u, 4u));
    EXPECT_EQ(f.state->limiter_steps, 1);

    // Every pixel differs, so a lost or reordered one would show; the last has four different
    // bytes, which would reveal a changed byte order.
    std::vector<std::uint32_t> frame = {1, 2, 3, 4, 5, 6, 7, 0x00ff8040};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
    // The window answers false to each frame, yet the surface must still report success. The span
    // covers 8 x 4 = 32 bytes.
    ASSERT_TRUE(f.surface->present(std::span<const std::uint8_t>(bytes, frame.size() * 4), 4, 2));
    ASSERT_EQ(f.state->presented.size(), 2u);
    EXPECT_EQ(f.state->presented[1], std::make_tuple(frame, 4u, 2u, 4u));
    EXPECT_EQ(f.state->limiter_steps, 2);
}

TEST(PreviewWindowSurface, KeyEdgesPointerButtonsAndCloseRequest) {
    Fixture f;
    // One poll: the raw keys the window reports, then the codes expected as held, newly pressed
    // and newly released. The rows share one surface and each is compared with the row before it,
    // so their order matters.
    struct Poll {
        std::vector<std::uint32_t> window_keys;
        std::vector<std::uint32_t> held, pressed, released;
    };
    // In the second row 'a' becomes 'A', but both map to 0, so that code is neither pressed nor
    // released and only 50 appears as new. In the last row the comma has no code and leaves no
    // trace.
    const std::vector<Poll> polls = {
        {{'a', 0xffbe}, codes({0}), codes({0}), codes({})},               // F1 gives no code
        {{'A', 0xffe1, 0xffbe}, codes({0, 50}), codes({50}), codes({})},  // shift changes no letter
        {{0xffe1}, codes({50}), codes({}), codes({0})},                   // let go of the letter
        {{}, codes({}), codes({}), codes({50})},
        {{0xff52, 0xffeb, ','}, codes({36, 56}), codes({36, 56}), codes({})},
    };
    for (std::size_t i = 0; i < polls.size(); ++i) {
        f.state->held = polls[i].window_keys;
        const InputEvent event = f.surface->get_input_event();
        EXPECT_EQ(event.held_keys, polls[i].held) << i;
        EXPECT_EQ(event.pressed_keys, polls[i].pressed) << i;
        EXPECT_EQ(event.released_keys, polls[i].released) << i;
        EXPECT_FALSE(event.close_requested) << i;
    }
    // Each poll pumps the window's events once, so five rows make five pumps.
    EXPECT_EQ(f.state->pumps, 5);

    f.state->pointer = std::pair{1.5f, 0.25f};
    // Only the last button is down, so a reversed order would show.
    f.state->buttons = {false, false, true};
    f.state->close = true;
    const InputEvent event = f.surface->get_input_event();
    EXPECT_EQ(event.pointer_position, (std::pair{1.5f, 0.25f}));
    EXPECT_EQ(event.pointer_buttons, (std::array<bool, 3>{false, false, true}));
    EXPECT_TRUE(event.close_requested);
    EXPECT_EQ(event.time.timebase.ticks_per_second, 1'000'000u);
    // The clock's reading is not fixed, so the test only asks that it is not negative.
    EXPECT_GE(event.time.samples, 0.0);
}

TEST(PreviewWindowSurface, AWindowThatCannotOpenIsAnIOError) {
    // Fixture cannot be used here, since it dereferences the result of create. The refusal must be
    // set before create, which opens the window itself.
    auto state = std::make_shared<FakeState>();
    state->refuse = "no screen";
    auto surface = PreviewWindowSurface::create("Kestrel", 4, 2, std::make_unique<FakeKit>(state));
    ASSERT_FALSE(surface);
    EXPECT_EQ(surface.error().error_type(), ErrorType::IOError);
    EXPECT_EQ(surface.error().message(), "Failed to open display window: no screen");
}

// The toolkit initialises once per process: the case without a display runs in its own.
TEST(PreviewWindowSurface, WithoutADisplayTheToolkitWindowFailsNamingTheDisplay) {
    // This style starts the test program again for the child instead of continuing from a plain
    // fork, so toolkit state from earlier tests is not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment changes stay in the child. Its exit code carries the verdict, 0 only if
    // create failed with the expected type and text, because the parent sees nothing else of the
    // child's checks.
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":231", 1);
            unsetenv("WAYLAND_DISPLAY");
            setenv("GDK_BACKEND", "x11", 1);
            auto surface = PreviewWindowSurface::create("Kestrel", 64, 48);
            const bool ok =
                !surface && surface.error().error_type() == ErrorType::IOError &&
                surface.error().message() == "Failed to open display window: cannot open display :231";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrel::support::video
