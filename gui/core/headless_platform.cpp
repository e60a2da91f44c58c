/*
 * Stands in for a desktop in tests: path prompts queue until the test answers them oldest first,
 * while questions take scripted answers at once.
 */
#include "gui/core/headless_platform.hpp"

namespace velmora::gui {

void HeadlessWindow::present(const DisplayList& list) {
    ++presented_;
    // Only the op count is kept, so the list need not outlive the call.
    last_ops_ = list.size();
}

std::unique_ptr<PlatformWindow> HeadlessPlatform::open_window(const WindowParams& params) {
    auto window = std::make_unique<HeadlessWindow>(params);
    // The caller owns the window; this plain pointer is valid only while the caller keeps it.
    opened_.push_back(window.get());
    return window;
}

void HeadlessPlatform::prompt_for_paths(PathPromptOptions options, PathsAnswer answer) {
    path_prompts_.push_back({std::move(options), std::move(answer)});
}

void HeadlessPlatform::prompt_for_new_path(NewPathOptions options, PathAnswer answer) {
    new_path_prompts_.push_back({std::move(options), std::move(answer)});
}

void HeadlessPlatform::ask(PlatformWindow& over, Question question, QuestionAnswer answer) {
    questions_.push_back({&over, std::move(question)});
    if (scripted_.empty()) return;
    const std::size_t chosen = scripted_.front();
    // Popped before the callback runs, so a question asked from inside it takes the next scripted
    // answer.
    scripted_.pop_front();
    answer(chosen);
}

bool HeadlessPlatform::answer_paths(std::optional<std::vector<std::string>> paths) {
    if (path_prompts_.empty()) return false;
    PathPrompt prompt = std::move(path_prompts_.front());
    // Off the queue before answering, so the callback can open or answer another prompt.
    path_prompts_.pop_front();
    prompt.answer(std::move(paths));
    return true;
}

bool HeadlessPlatform::answer_new_path(std::optional<std::string> path) {
    if (new_path_prompts_.empty()) return false;
    NewPathPrompt prompt = std::move(new_path_prompts_.front());
    new_path_prompts_.pop_front();
    prompt.answer(std::move(path));
    return true;
}

}  // namespace velmora::gui
