// Damage tracking over display lists and the retained Cairo surface.
#include "gui/render/damage_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include <cairo.h>

#include "base/numbers.hpp"
#include "gui/core/text_system.hpp"
#include "gui/render/cairo_painter.hpp"

namespace velmora::gui::render {

namespace {

// A hash of what an op draws, a 64-bit word at a time (FNV-1a's prime, with the high bits
// folded back so every input bit reaches the low ones).
struct Hasher {
    std::uint64_t h = 1469598103934665603ull;
    void word(std::uint64_t w) {
        h = (h ^ w) * 1099511628211ull;
        h ^= h >> 29;
    }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (; n >= 8; n -= 8, b += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, b, 8);
            word(w);
        }
        if (n > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, b, n);
            word(w ^ (std::uint64_t{n} << 59));
        }
    }
    void f(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        word(bits);
    }
    void u(std::uint64_t v) { word(v); }
    void s(std::string_view v) {
        u(v.size());
        bytes(v.data(), v.size());
    }
    void rgba(Rgba c) {
        f(c.r);
        f(c.g);
        f(c.b);
        f(c.a);
    }
    void bounds(Bounds b) {
        f(b.origin.x);
        f(b.origin.y);
        f(b.size.width);
        f(b.size.height);
    }
};

void hash_op(Hasher& h, const DisplayOp& op) {
    h.u(op.index());
    if (const auto* q = std::get_if<Quad>(&op)) {
        h.bounds(q->bounds);
        h.rgba(q->fill);
        h.rgba(q->border_color);
        for (float v : {q->border.top, q->border.right, q->border.bottom, q->border.left, q->radii.top_left,
                        q->radii.top_right, q->radii.bottom_right, q->radii.bottom_left}) {
            h.f(v);
        }
    } else if (const auto* t = std::get_if<TextLine>(&op)) {
        h.f(t->origin.x);
        h.f(t->origin.y);
        h.f(t->line_height);
        h.rgba(t->color);
        if (t->line) {
            h.s(t->line->text);
            h.f(t->line->font_size);
            for (const auto& run : t->line->runs) {
                h.s(run.font.family);
                h.rgba(run.color);
                h.u(run.glyphs.empty() ? 0 : run.glyphs.front().index);
            }
        }
    } else if (const auto* p = std::get_if<PathOp>(&op)) {
        h.rgba(p->color);
        h.u(p->paint.index());
        if (const auto* s = std::get_if<Stroke>(&p->paint)) {
            h.f(s->width);
            for (float v : s->dash) h.f(v);
        }
        for (const auto& sp : p->path.subpaths) {
            h.u(sp.points.size() * 2 + (sp.closed ? 1 : 0));
            for (const auto& pt : sp.points) {
                h.f(pt.x);
                h.f(pt.y);
            }
        }
    } else if (const auto* i = std::get_if<IconOp>(&op)) {
        h.s(i->asset);
        h.bounds(i->bounds);
        h.rgba(i->tint);
        h.f(i->rotation);
    } else if (const auto* c = std::get_if<PushClip>(&op)) {
        h.bounds(c->bounds);
    } else if (const auto* o = std::get_if<PushOpacity>(&op)) {
        h.f(o->opacity);
    }
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const int r = std::max(a.x + a.width, b.x + b.width), btm = std::max(a.y + a.height, b.y + b.height);
    return {l, t, r - l, btm - t};
}

constexpr std::size_t kMaxRects = 32;

}  // namespace

struct DamageTracker::Surface {
    cairo_surface_t* surface = nullptr;
    ~Surface() {
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
};

namespace {

int device(float logical, float scale) { return num::saturating_cast<int>(std::ceil(logical * scale)); }

Image to_image(cairo_surface_t* s) {
    cairo_surface_flush(s);
    Image image;
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                    data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(image.width) * 4);
    }
    return image;
}

}  // namespace

Image render_image(const CairoPainter& painter, const DisplayList& list, Size viewport, float scale) {
    DamageTracker tracker(painter, viewport, scale);
    tracker.paint(list);
    return tracker.image();
}

DamageTracker::DamageTracker(const CairoPainter& painter, Size viewport, float scale)
    : painter_(painter),
      scale_(scale),
      width_(device(viewport.width, scale)),
      height_(device(viewport.height, scale)),
      surface_(std::make_unique<Surface>()) {
    surface_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
}

DamageTracker::~DamageTracker() = default;

void DamageTracker::invalidate() { valid_ = false; }

Image DamageTracker::image() const { return to_image(surface_->surface); }

cairo_surface_t* DamageTracker::surface() const { return surface_->surface; }

void DamageTracker::paint_tile(const DisplayList& list, int tx, int ty) {
    const int w = std::min(kTileSize, width_ - tx), h = std::min(kTileSize, height_ - ty);
    if (w <= 0 || h <= 0) return;
    // The changed pixels in this tile; past a few, the whole tile.
    constexpr std::size_t kMaxPieces = 16;
    std::vector<PixelRect> pieces;
    const int columns = (width_ + kTileSize - 1) / kTileSize;
    const auto& meeting = exact_by_tile_[static_cast<std::size_t>(ty / kTileSize * columns + tx / kTileSize)];
    for (const std::uint32_t i : meeting) {
        const PixelRect& r = exact_[i];
        const int l = std::max(tx, r.x), t = std::max(ty, r.y);
        const int rr = std::min(tx + w, r.x + r.width), b = std::min(ty + h, r.y + r.height);
        if (rr > l && b > t) pieces.push_back({l, t, rr - l, b - t});
        if (pieces.size() > kMaxPieces) break;  // the whole tile, whatever else meets it
    }
    if (pieces.empty()) return;
    if (pieces.size() > kMaxPieces) pieces.assign(1, {tx, ty, w, h});
    std::vector<Bounds> only;
    for (const auto& p : pieces) {
        only.push_back({{static_cast<float>(p.x) / scale_, static_cast<float>(p.y) / scale_},
                        {static_cast<float>(p.width) / scale_, static_cast<float>(p.height) / scale_}});
    }
    const auto& drawing = items_by_tile_[static_cast<std::size_t>(ty / kTileSize * columns + tx / kTileSize)];
    visit_.clear();
    std::merge(markers_.begin(), markers_.end(), drawing.begin(), drawing.end(), std::back_inserter(visit_));
    if (visit_.empty()) visit_.push_back(static_cast<std::uint32_t>(list.size()));  // nothing to draw
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(tile);
    cairo_translate(cr, -tx, -ty);
    cairo_scale(cr, static_cast<double>(scale_), static_cast<double>(scale_));
    painter_.paint(cr, list, only, item_ink_, visit_);
    drawn_ += painter_.last_drawn();
    cairo_destroy(cr);
    cairo_t* out = cairo_create(surface_->surface);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(out, tile, tx, ty);
    for (const auto& p : pieces) cairo_rectangle(out, p.x, p.y, p.width, p.height);
    cairo_fill(out);
    cairo_destroy(out);
    cairo_surface_destroy(tile);
}

const std::vector<PixelRect>& DamageTracker::paint(const DisplayList& list) {
    // Each drawing op's key: its element, its content and the clips and opacity layers it
    // sits in, so an op that moved into another clip counts as changed.
    std::vector<std::uint64_t> keys;
    std::vector<Bounds> ink;
    keys.reserve(list.size());
    ink.reserve(list.size());
    std::vector<std::uint64_t> context{0};
    item_ink_.clear();
    item_ink_.reserve(list.size());
    for (const auto& item : list.items()) {
        item_ink_.push_back(op_ink_bounds(item.op));
        Hasher h;
        h.u(context.back());
        hash_op(h, item.op);
        if (const auto* id = list.element_of(item)) h.u(hash_value(*id));
        if (std::holds_alternative<PushClip>(item.op) || std::holds_alternative<PushOpacity>(item.op)) {
            context.push_back(h.h);
            continue;
        }
        if (std::holds_alternative<PopClip>(item.op) || std::holds_alternative<PopOpacity>(item.op)) {
            if (context.size() > 1) context.pop_back();
            continue;
        }
        // Layers and clips also change what lies beneath them when their ops change, which
        // the ops' own keys (holding the context) already cover.
        keys.push_back(h.h);
        ink.push_back(item_ink_.back().value_or(Bounds{}));
    }

    damage_.clear();
    exact_.clear();
    if (!valid_) {
        damage_.push_back({0, 0, width_, height_});
    } else {
        // Ops present in one list and not the other (as many times as they differ) damage
        // their ink; so does a change of paint order among equal ops.
        std::unordered_map<std::uint64_t, int> count;
        for (auto k : last_keys_) ++count[k];
        for (auto k : keys) --count[k];
        auto add = [&](const Bounds& b) {
            if (b.size.width <= 0 || b.size.height <= 0) return;
            const int l = std::max(0, num::saturating_cast<int>(std::floor(b.left() * scale_)));
            const int t = std::max(0, num::saturating_cast<int>(std::floor(b.top() * scale_)));
            const int r = std::min(width_, num::saturating_cast<int>(std::ceil(b.right() * scale_)));
            const int btm = std::min(height_, num::saturating_cast<int>(std::ceil(b.bottom() * scale_)));
            if (r <= l || btm <= t) return;
            exact_.push_back({l, t, r - l, btm - t});
            // Out to whole tiles.
            const int tl = l / kTileSize * kTileSize, tt = t / kTileSize * kTileSize;
            const int tr = std::min(width_, (r + kTileSize - 1) / kTileSize * kTileSize);
            const int tb = std::min(height_, (btm + kTileSize - 1) / kTileSize * kTileSize);
            PixelRect rect{tl, tt, tr - tl, tb - tt};
            // Merge with every rectangle it meets until none does.
            for (bool merged = true; merged;) {
                merged = false;
                for (std::size_t i = 0; i < damage_.size(); ++i) {
                    if (overlaps(damage_[i], rect)) {
                        rect = unite(damage_[i], rect);
                        damage_.erase(damage_.begin() + static_cast<std::ptrdiff_t>(i));
                        merged = true;
                        break;
                    }
                }
            }
            damage_.push_back(rect);
        };
        std::unordered_map<std::uint64_t, int> seen_old = count;
        for (std::size_t i = 0; i < last_keys_.size(); ++i) {
            if (auto it = seen_old.find(last_keys_[i]); it != seen_old.end() && it->second > 0) {
                --it->second;
                add(last_ink_[i]);
            }
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (auto it = count.find(keys[i]); it != count.end() && it->second < 0) {
                ++it->second;
                add(ink[i]);
            }
        }
        // A changed order of the ops that stayed: repaint where they overlap is not known,
        // so repaint everything.
        if (damage_.empty() && keys != last_keys_) damage_.push_back({0, 0, width_, height_});
        if (damage_.size() > kMaxRects) {
            PixelRect all = damage_.front();
            for (const auto& r : damage_) all = unite(all, r);
            damage_.assign(1, all);
        }
    }
    if (damage_.size() == 1 && damage_.front() == PixelRect{0, 0, width_, height_}) {
        exact_.assign(1, damage_.front());
    }

    // Each changed rectangle listed under the tiles it meets, in order.
    const int columns = (width_ + kTileSize - 1) / kTileSize;
    const int rows = (height_ + kTileSize - 1) / kTileSize;
    exact_by_tile_.resize(static_cast<std::size_t>(std::max(0, columns * rows)));
    for (auto& tile : exact_by_tile_) tile.clear();
    for (std::size_t i = 0; i < exact_.size(); ++i) {
        const PixelRect& r = exact_[i];
        if (r.width <= 0 || r.height <= 0) continue;
        const int c0 = std::max(0, r.x / kTileSize),
                  c1 = std::min(columns - 1, (r.x + r.width - 1) / kTileSize);
        const int r0 = std::max(0, r.y / kTileSize),
                  r1 = std::min(rows - 1, (r.y + r.height - 1) / kTileSize);
        for (int row = r0; row <= r1; ++row) {
            for (int column = c0; column <= c1; ++column)
                exact_by_tile_[static_cast<std::size_t>(row * columns + column)].push_back(
                    static_cast<std::uint32_t>(i));
        }
    }

    // Each drawing item listed under the tiles its ink meets; the markers apart.
    items_by_tile_.resize(exact_by_tile_.size());
    for (auto& tile : items_by_tile_) tile.clear();
    markers_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& box = item_ink_[i];
        if (!box) {
            markers_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        const int l = std::max(0, num::saturating_cast<int>(std::floor(box->left() * scale_)));
        const int t = std::max(0, num::saturating_cast<int>(std::floor(box->top() * scale_)));
        const int r = std::min(width_, num::saturating_cast<int>(std::ceil(box->right() * scale_)));
        const int b = std::min(height_, num::saturating_cast<int>(std::ceil(box->bottom() * scale_)));
        if (r <= l || b <= t) continue;
        for (int row = t / kTileSize; row <= (b - 1) / kTileSize; ++row) {
            for (int column = l / kTileSize; column <= (r - 1) / kTileSize; ++column)
                items_by_tile_[static_cast<std::size_t>(row * columns + column)].push_back(
                    static_cast<std::uint32_t>(i));
        }
    }

    drawn_ = 0;
    for (const auto& r : damage_) {
        for (int ty = r.y; ty < r.y + r.height; ty += kTileSize) {
            for (int tx = r.x; tx < r.x + r.width; tx += kTileSize) paint_tile(list, tx, ty);
        }
    }
    valid_ = true;
    last_keys_ = std::move(keys);
    last_ink_ = std::move(ink);
    return damage_;
}

}  // namespace velmora::gui::render
