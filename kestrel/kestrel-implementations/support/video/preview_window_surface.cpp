/*
 * Carries byte frames out to a kit window and turns the window's polled state into engine input
 * events. Creation opens the window and shows a black frame before the surface is handed out.
 * After that, present and get_input_event each borrow the window for the whole call, so neither
 * may run inside the other. Key presses and releases are not taken from window events but worked
 * out by comparing the held keys of one poll with those of the poll before.
 */
#include "kestrel/kestrel-implementations/support/video/preview_window_surface.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"

namespace kestrel::support::video {
namespace {

// Borrows the surface's cell for one operation; a second borrow at once is a broken rule.
class Borrow {
public:
    // The flag is a plain bool: it detects re-entry but does not make callers wait, so calls from
    // several threads need their own ordering.
    explicit Borrow(bool& flag) : flag_(flag) {
        velmora::invariant(!flag_, "the preview window is borrowed once at a time");
        flag_ = true;
    }
    ~Borrow() { flag_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    bool& flag_;
};

}  // namespace

// Codes run without gaps from 0 to 57: letters 0 to 25, digits 26 to 35, named keys from 36. Both
// letter cases share a code, so 'c' and 'C' give 2, and '7' gives 26 + 7 = 33.
std::uint8_t PreviewWindowSurface::map_key(std::uint32_t key) {
    if (key >= 'a' && key <= 'z') return static_cast<std::uint8_t>(key - 'a');
    if (key >= 'A' && key <= 'Z') return static_cast<std::uint8_t>(key - 'A');
    if (key >= '0' && key <= '9') return static_cast<std::uint8_t>(26 + key - '0');
    switch (key) {
        case 0xff52: return 36;  // Up
        case 0xff54: return 37;  // Down
        case 0xff51: return 38;  // Left
        case 0xff53: return 39;  // Right
        case 0x0020: return 40;  // space
        case 0xff1b: return 41;  // Escape
        case 0xff0d: return 42;  // Return
        case 0xff09: return 43;  // Tab
        case 0xff08: return 44;  // BackSpace
        case 0xffff: return 45;  // Delete
        case 0xff50: return 46;  // Home
        case 0xff57: return 47;  // End
        case 0xff55: return 48;  // Page_Up
        case 0xff56: return 49;  // Page_Down
        case 0xffe1: return 50;  // Shift_L
        case 0xffe2: return 51;  // Shift_R
        case 0xffe3: return 52;  // Control_L
        case 0xffe4: return 53;  // Control_R
        case 0xffe9: return 54;  // Alt_L
        case 0xffea: return 55;  // Alt_R
        case 0xffeb: return 56;  // Super_L
        case 0xffec: return 57;  // Super_R
        default: return kUnmappedKey;
    }
}

// Event times count from this moment. The header declares kit_ before window_, so the window is
// destroyed while its kit still exists.
PreviewWindowSurface::PreviewWindowSurface(std::unique_ptr<WindowKit> kit, std::unique_ptr<KitWindow> window)
    : kit_(std::move(kit)), window_(std::move(window)), created_at_(std::chrono::steady_clock::now()) {}

KestrelResult<std::shared_ptr<PreviewWindowSurface>> PreviewWindowSurface::create(
    std::string_view title, std::uint32_t width, std::uint32_t height, std::unique_ptr<WindowKit> kit) {
    if (!kit) kit = make_gtk_window_kit();
    auto window = kit->open(title, width, height);
    if (!window)
        return std::unexpected(
            make_error(ErrorType::IOError, fmt::format("Failed to open display window: {}", window.error()),
                       "kestrel_implementations::support::video::PreviewWindowSurface::new"));
    // Zero pixels are black. The result is not checked, so a refused first frame does not fail
    // creation.
    const std::vector<std::uint32_t> black(static_cast<std::size_t>(width) * height, 0u);
    (*window)->present(black, width, height, width);
    (*window)->step_limiter();
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<PreviewWindowSurface>(
        new PreviewWindowSurface(std::move(kit), std::move(*window)));
}

KestrelResult<void> PreviewWindowSurface::present(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::uint32_t height) {
    Borrow borrow(borrowed_);
    // Copies no more than the caller supplied and no more than the frame holds. For a 4 by 2 frame
    // given 30 bytes, 30 / 4 = 7 whole pixels are passed on; the GTK window needs 8, refuses them,
    // and the call still succeeds.
    const std::size_t count =
        std::min<std::size_t>(pixels.size() / 4, static_cast<std::size_t>(width) * height);
    std::vector<std::uint32_t> frame(count);
    // memcpy avoids reading unaligned bytes as 32-bit values, and the guard keeps null pointers of
    // empty buffers away from it.
    if (count > 0) std::memcpy(frame.data(), pixels.data(), count * 4);
    (void)window_->present(frame, width, height, width);
    window_->step_limiter();
    return {};
}

InputEvent PreviewWindowSurface::get_input_event() {
    Borrow borrow(borrowed_);
    // Pumping comes first so that the keys, pointer and buttons read below reflect events that
    // have already arrived.
    window_->pump_events();
    window_->step_limiter();
    std::vector<std::uint8_t> held;
    for (std::uint32_t key : window_->held_keys()) {
        const std::uint8_t code = map_key(key);
        // Unmapped keys are dropped before the comparison, so they cause no presses or releases
        // either.
        if (code != kUnmappedKey) held.push_back(code);
    }
    const KeyEdges edges = compute_key_edges(held_keys_, held);
    InputEvent event;
    event.held_keys.assign(held.begin(), held.end());
    event.pressed_keys.assign(edges.pressed.begin(), edges.pressed.end());
    event.released_keys.assign(edges.released.begin(), edges.released.end());
    event.pointer_position = window_->pointer();
    event.pointer_buttons = window_->buttons();
    event.close_requested = window_->close_requested();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - created_at_);
    event.time = Timestamp::from_microseconds(us.count());
    // Replaced only after the edges are computed and the event filled, as both need the old or new
    // list intact. The next poll compares against it.
    held_keys_ = std::move(held);
    return event;
}

}  // namespace kestrel::support::video
