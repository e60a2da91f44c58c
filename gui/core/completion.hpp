// Completions: the end of a piece of UI-thread work that something waits for (a quit hook's).
//
// `make_completion()` gives a Completer and its Completion: the completion is done once
// `complete` is called or the completer is dropped, so work that is cancelled (its task or
// timer dropped with the completer inside) never keeps its waiter waiting. `Completion::done()`
// is one that is done already. Used on the App's UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace velmora::gui {

class App;

namespace detail {
struct CompletionState {
    bool done = false;
    std::move_only_function<void()> then;
    void finish() {
        if (done) return;
        done = true;
        if (then) std::exchange(then, nullptr)();
    }
};
}  // namespace detail

class Completion {
public:
    static Completion done();
    bool is_done() const { return state_ == nullptr || state_->done; }

private:
    friend class App;
    friend class Completer;
    friend std::pair<class Completer, Completion> make_completion();
    explicit Completion(std::shared_ptr<detail::CompletionState> state) : state_(std::move(state)) {}
    // Runs f when the completion is done; at once when it already is.
    void when_done(std::move_only_function<void()> f) {
        if (is_done()) {
            f();
            return;
        }
        state_->then = std::move(f);
    }
    std::shared_ptr<detail::CompletionState> state_;
};

class Completer {
public:
    Completer(Completer&&) noexcept = default;
    Completer& operator=(Completer&& other) noexcept {
        if (this != &other) {
            complete();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Completer(const Completer&) = delete;
    Completer& operator=(const Completer&) = delete;
    ~Completer() { complete(); }

    void complete() {
        if (auto state = std::exchange(state_, nullptr)) state->finish();
    }

private:
    friend std::pair<Completer, Completion> make_completion();
    explicit Completer(std::shared_ptr<detail::CompletionState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CompletionState> state_;
};

std::pair<Completer, Completion> make_completion();

}  // namespace velmora::gui
