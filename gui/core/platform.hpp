// What the UI framework needs of the desktop: native windows that present display lists,
// the clipboard, path prompts, questions, the menu bar, activation, appearance and the
// cursor. The GTK backend implements it; HeadlessPlatform fakes it for tests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/style.hpp"

namespace velmora::gui {

enum class Appearance { Light, Dark };

// One clipboard entry: text with optional metadata (a JSON text the program wrote with it).
struct ClipboardItem {
    std::string text;
    std::optional<std::string> metadata;
    bool operator==(const ClipboardItem&) const = default;
};

// A prompt for existing paths.
struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::string label;  // the accept button's text; empty: the desktop's own
    std::string title;  // the prompt's title; empty: "Open", or "Choose a Folder" for folders
};

// A prompt for a new path: the folder it opens in and the name it proposes.
struct NewPathOptions {
    std::string directory;
    std::string suggested_name;
};

// The chosen paths; none when the user cancelled.
using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
using PathAnswer = std::function<void(std::optional<std::string>)>;

class PlatformWindow;

// A question asked over one window, answered by one of its buttons.
struct Question {
    std::string title;
    std::string detail;
    std::vector<std::string> answers;  // the buttons, in order; the first is the default
    std::size_t dismissed = 0;         // the answer Escape or closing the question gives
};

// The index of the answer chosen.
using QuestionAnswer = std::function<void(std::size_t)>;

// The edit role a menu item plays for the desktop (text fields answer these natively).
enum class EditRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };
enum class SystemMenu { None, Services };

struct MenuItem {
    enum class Kind { Action, Separator, Submenu, System };
    Kind kind = Kind::Action;
    std::string name;
    std::shared_ptr<const BoxedAction> action;  // Kind::Action
    EditRole role = EditRole::None;
    std::string keystroke;        // the first binding of the action ("cmd-z"); empty: none
    std::vector<MenuItem> items;  // Kind::Submenu
    SystemMenu system = SystemMenu::None;

    static MenuItem separator();
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

struct WindowParams {
    std::string title;
    Size size;
    bool centered = true;
};

// One native window. Input arrives through the Window the framework made it for.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    virtual Size viewport() const = 0;
    virtual float scale() const = 0;
    // Where the pointer is now, in window points, asked of the desktop; none when it is
    // outside the window or the desktop does not say.
    virtual std::optional<Point> pointer_position() const = 0;
    // Asks for one frame at the next display refresh (coalesced).
    virtual void request_frame() = 0;
    virtual void present(const DisplayList& list) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void activate() = 0;
    virtual void close() = 0;
    // Offers the key being handled to the desktop's input method, when a text field has the
    // focus and the key would type: true when the input method took it (what it types
    // arrives as a commit or a preedit). Without an input method the window types the text.
    virtual bool offer_key_to_input_method() { return false; }
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<PlatformWindow> open_window(const WindowParams& params) = 0;
    virtual void write_clipboard(ClipboardItem item) = 0;
    virtual std::optional<ClipboardItem> read_clipboard() const = 0;
    virtual void prompt_for_paths(PathPromptOptions options, PathsAnswer answer) = 0;
    virtual void prompt_for_new_path(NewPathOptions options, PathAnswer answer) = 0;
    // Asks the question over `over`, which takes no input until it is answered.
    virtual void ask(PlatformWindow& over, Question question, QuestionAnswer answer) = 0;
    virtual void set_menus(std::vector<Menu> menus) = 0;
    // Brings the program to the front.
    virtual void activate() = 0;
    virtual Appearance appearance() const = 0;
    virtual void quit() = 0;
};

}  // namespace velmora::gui
