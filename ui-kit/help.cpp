/*
 * Builds articles and sets their state line, moving the parts through.
 */
#include "ui-kit/help.hpp"

namespace velmora::ui_kit {

Article Article::create(SharedText legend, SharedText body, std::vector<Move> moves) {
    Article a;
    a.moves_ = std::move(moves);
    a.legend_ = std::move(legend);
    a.body_ = std::move(body);
    return a;
}

Article Article::state(SharedText text) && {
    state_ = std::move(text);
    // `*this` is an lvalue here, so without the move the whole article would be copied.
    return std::move(*this);
}

}  // namespace velmora::ui_kit
