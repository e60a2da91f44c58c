// A Platform without a display: windows that keep the last presented display list, a
// clipboard in memory, path prompts answered by the test, questions answered from a script,
// a recorded menu bar and cursor.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/platform.hpp"

namespace velmora::gui {

class HeadlessWindow final : public PlatformWindow {
public:
    explicit HeadlessWindow(WindowParams params) : params_(std::move(params)) {}
    Size viewport() const override { return params_.size; }
    float scale() const override { return scale_; }
    std::optional<Point> pointer_position() const override { return pointer_; }
    void request_frame() override { ++frame_requests_; }
    void present(const DisplayList& list) override;
    void set_cursor(Cursor cursor) override { cursor_ = cursor; }
    void set_title(const std::string& title) override { params_.title = title; }
    void activate() override { ++activations_; }
    void close() override { closed_ = true; }
    bool offer_key_to_input_method() override { return input_method_ && input_method_(); }

    void resize(Size size, float scale) {
        params_.size = size;
        scale_ = scale;
    }
    // An input method for the test: gets each key offered to it, true when it took it.
    void set_input_method(std::function<bool()> take) { input_method_ = std::move(take); }
    // Where the desktop says the pointer is (none: outside the window).
    void set_pointer(std::optional<Point> p) { pointer_ = p; }
    const std::string& title() const { return params_.title; }
    Cursor cursor() const { return cursor_; }
    int frame_requests() const { return frame_requests_; }
    int presented() const { return presented_; }
    std::size_t last_op_count() const { return last_ops_; }
    bool closed() const { return closed_; }
    int activations() const { return activations_; }

private:
    WindowParams params_;
    float scale_ = 1;
    Cursor cursor_ = Cursor::Default;
    std::optional<Point> pointer_;
    std::function<bool()> input_method_;
    int frame_requests_ = 0;
    int presented_ = 0;
    std::size_t last_ops_ = 0;
    bool closed_ = false;
    int activations_ = 0;
};

class HeadlessPlatform final : public Platform {
public:
    std::unique_ptr<PlatformWindow> open_window(const WindowParams& params) override;
    void write_clipboard(ClipboardItem item) override { clipboard_ = std::move(item); }
    std::optional<ClipboardItem> read_clipboard() const override {
        ++clipboard_reads_;
        return clipboard_;
    }
    void prompt_for_paths(PathPromptOptions options, PathsAnswer answer) override;
    void prompt_for_new_path(NewPathOptions options, PathAnswer answer) override;
    void ask(PlatformWindow& over, Question question, QuestionAnswer answer) override;
    void set_menus(std::vector<Menu> menus) override { menus_ = std::move(menus); }
    void activate() override { ++activations_; }
    Appearance appearance() const override { return appearance_; }
    void quit() override { quit_ = true; }

    // ---- for tests
    void set_appearance(Appearance a) { appearance_ = a; }
    // The windows opened, in order (closed ones included).
    const std::vector<HeadlessWindow*>& opened() const { return opened_; }
    const std::vector<Menu>& menus() const { return menus_; }
    int activations() const { return activations_; }
    // How many times the clipboard was read.
    int clipboard_reads() const { return clipboard_reads_; }
    bool quit_called() const { return quit_; }

    struct PathPrompt {
        PathPromptOptions options;
        PathsAnswer answer;
    };
    struct NewPathPrompt {
        NewPathOptions options;
        PathAnswer answer;
    };
    const std::deque<PathPrompt>& path_prompts() const { return path_prompts_; }
    const std::deque<NewPathPrompt>& new_path_prompts() const { return new_path_prompts_; }
    // Answers the oldest open prompt (none: cancelled). False when no prompt is open.
    bool answer_paths(std::optional<std::vector<std::string>> paths);
    bool answer_new_path(std::optional<std::string> path);

    struct AskedQuestion {
        PlatformWindow* over = nullptr;
        Question question;
    };
    // Every question asked, in order.
    const std::vector<AskedQuestion>& questions() const { return questions_; }
    // The answer the next question gets at once; one a question, in order. A question asked
    // with none left is never answered.
    void script_answer(std::size_t answer) { scripted_.push_back(answer); }

private:
    std::optional<ClipboardItem> clipboard_;
    mutable int clipboard_reads_ = 0;
    std::vector<Menu> menus_;
    std::vector<HeadlessWindow*> opened_;
    std::deque<PathPrompt> path_prompts_;
    std::deque<NewPathPrompt> new_path_prompts_;
    std::vector<AskedQuestion> questions_;
    std::deque<std::size_t> scripted_;
    Appearance appearance_ = Appearance::Light;
    int activations_ = 0;
    bool quit_ = false;
};

}  // namespace velmora::gui
