// Damage tracking over display lists and the retained Cairo surface.
#include "gui/render/damage_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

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
    // Two floats in one word.
    void ff(float a, float b) {
        std::uint32_t x = 0, y = 0;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        word(std::uint64_t{x} | std::uint64_t{y} << 32);
    }
    void u(std::uint64_t v) { word(v); }
    void s(std::string_view v) {
        u(v.size());
        bytes(v.data(), v.size());
    }
    void rgba(Rgba c) {
        ff(c.r, c.g);
        ff(c.b, c.a);
    }
    void bounds(Bounds b) {
        ff(b.origin.x, b.origin.y);
        ff(b.size.width, b.size.height);
    }
};

void hash_op(Hasher& h, const DisplayOp& op) {
    h.u(op.index());
    if (const auto* q = std::get_if<Quad>(&op)) {
        h.bounds(q->bounds);
        h.rgba(q->fill);
        h.rgba(q->border_color);
        h.ff(q->border.top, q->border.right);
        h.ff(q->border.bottom, q->border.left);
        h.ff(q->radii.top_left, q->radii.top_right);
        h.ff(q->radii.bottom_right, q->radii.bottom_left);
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
                h.ff(pt.x, pt.y);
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

// How many times each op key occurs in the last list less in the new one: an open-addressing
// table for both lists (tens of thousands of ops a frame, no node per key). Its slots are kept
// from frame to frame and marked with the frame's round, so a new frame clears none of them.
struct KeySlot {
    std::uint64_t key = 0;
    int count = 0;
    std::uint32_t round = 0;  // the slot is used in the round it holds
};

class KeyCounts {
public:
    KeyCounts(std::vector<KeySlot>& slots, std::uint32_t& round, std::size_t keys) : slots_(slots) {
        std::size_t capacity = 16;
        while (capacity < 2 * keys) capacity *= 2;
        // Grown when too small, made smaller when far larger than needed.
        if (slots_.size() < capacity || slots_.size() > 4 * capacity) {
            slots_.assign(capacity, KeySlot{});
            round = 0;
        }
        if (++round == 0) {
            for (KeySlot& s : slots_) s.round = 0;
            round = 1;
        }
        round_ = round;
        mask_ = slots_.size() - 1;
    }
    // Adds `by` to the key's count; gives the key's slot, which stays the key's this round.
    std::uint32_t add(std::uint64_t key, int by) {
        KeySlot& s = slot(key);
        if (s.round != round_) {
            s.round = round_;
            s.key = key;
            s.count = 0;
        }
        const bool was_zero = s.count == 0;
        s.count += by;
        if (was_zero != (s.count == 0)) nonzero_ += was_zero ? 1 : -1;
        return static_cast<std::uint32_t>(&s - slots_.data());
    }
    // The count of the key added at `slot` this round.
    int& count_at(std::uint32_t slot) { return slots_[slot].count; }
    void prefetch_slot(std::uint32_t slot) const { __builtin_prefetch(&slots_[slot], 1); }
    bool any_differ() const { return nonzero_ != 0; }
    // Asks for the key's first slot ahead of its use: the table is far larger than the caches,
    // and the keys of a list go to slots at random.
    void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[index_of(key)], 1); }

private:
    std::size_t index_of(std::uint64_t key) const {
        return static_cast<std::size_t>(key ^ (key >> 32)) & mask_;
    }
    KeySlot& slot(std::uint64_t key) {
        std::size_t i = index_of(key);
        while (slots_[i].round == round_ && slots_[i].key != key) i = (i + 1) & mask_;
        return slots_[i];
    }
    std::vector<KeySlot>& slots_;
    std::uint32_t round_ = 0;
    std::size_t mask_ = 0;
    std::ptrdiff_t nonzero_ = 0;
};

// One bit per key of a list, set at a place taken from the key's high bits (the low ones place
// it in the table): a key whose bit is clear is not in the list. At 16 bits a key it is small
// enough to stay in cache, where the table is not, and it answers for most keys of a frame in
// which most ops moved.
class KeyFilter {
public:
    KeyFilter() { fill({}); }
    void fill(const std::vector<std::uint64_t>& keys) {
        int bits = 12;
        while ((std::size_t{1} << bits) < 16 * keys.size()) ++bits;
        shift_ = 64 - bits;
        words_.assign(std::size_t{1} << (bits - 6), 0);
        for (const std::uint64_t key : keys) {
            const std::uint64_t at = key >> shift_;
            words_[at >> 6] |= std::uint64_t{1} << (at & 63);
        }
    }
    bool may_hold(std::uint64_t key) const {
        const std::uint64_t at = key >> shift_;
        return ((words_[at >> 6] >> (at & 63)) & 1) != 0;
    }

private:
    std::vector<std::uint64_t> words_;
    int shift_ = 63;
};

// The slot of a key found in only one of the two lists.
constexpr std::uint32_t kDamageKeyAlone = ~std::uint32_t{0};

}  // namespace

struct DamageTracker::KeyTable {
    std::vector<KeySlot> slots;
    std::uint32_t round = 0;
    // The keys of the last list, and those of this one (the last list's next time).
    KeyFilter last;
    KeyFilter next;
};

struct DamageTracker::Surface {
    cairo_surface_t* surface = nullptr;
    // The surfaces tiles are painted on, kept from tile to tile and frame to frame: one per
    // size (whole tiles, and those cut by the right or bottom edge).
    std::vector<cairo_surface_t*> tiles;
    ~Surface() {
        if (surface != nullptr) cairo_surface_destroy(surface);
        for (cairo_surface_t* t : tiles) cairo_surface_destroy(t);
    }
    // A tile surface of w × h pixels, cleared when `clear` (else holding what it last held).
    cairo_surface_t* tile(int w, int h, bool clear) {
        cairo_surface_t* tile = nullptr;
        for (cairo_surface_t* t : tiles) {
            if (cairo_image_surface_get_width(t) == w && cairo_image_surface_get_height(t) == h) tile = t;
        }
        if (tile == nullptr) {
            tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            tiles.push_back(tile);
            return tile;  // created clear
        }
        if (!clear) return tile;
        cairo_surface_flush(tile);
        std::memset(
            cairo_image_surface_get_data(tile), 0,
            static_cast<std::size_t>(cairo_image_surface_get_stride(tile)) * static_cast<std::size_t>(h));
        cairo_surface_mark_dirty(tile);
        return tile;
    }
};

namespace {

// A tile met by more changed rectangles than this is painted and copied whole.
constexpr std::size_t kDamageTileMaxPieces = 16;

int device(float logical, float scale) { return num::saturating_cast<int>(std::ceil(logical * scale)); }

// saturating_cast<int>(std::floor(v)) and of std::ceil(v): a value well inside int's range is
// worked out from its truncation, without the library's rounding (tens of thousands a frame).
constexpr float kDamageWholeRange = 1 << 30;
[[gnu::noinline]] int damage_floor_far(float v) { return num::saturating_cast<int>(std::floor(v)); }
[[gnu::noinline]] int damage_ceil_far(float v) { return num::saturating_cast<int>(std::ceil(v)); }
[[gnu::always_inline]] inline int damage_floor(float v) {
    if (!(v > -kDamageWholeRange && v < kDamageWholeRange)) return damage_floor_far(v);
    const int i = num::saturating_cast<int>(v);
    return v < static_cast<float>(i) ? i - 1 : i;
}
[[gnu::always_inline]] inline int damage_ceil(float v) {
    if (!(v > -kDamageWholeRange && v < kDamageWholeRange)) return damage_ceil_far(v);
    const int i = num::saturating_cast<int>(v);
    return v > static_cast<float>(i) ? i + 1 : i;
}

// The whole device pixels, left, top, right and bottom, that a rectangle of `b` at `scale`
// covers wholly as Cairo's path of it holds its edges: each corner rounded to 24.8 fixed point,
// the far sides both ways Cairo may have them (the near corner and the size transformed apart,
// or the far corner itself) and the nearer taken. None past the range the painter follows.
struct CoveredPixels {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

std::optional<CoveredPixels> covered_pixels(const Bounds& b, float scale) {
    const double s = static_cast<double>(scale);
    const double x = static_cast<double>(b.origin.x), y = static_cast<double>(b.origin.y);
    const double w = static_cast<double>(b.size.width), h = static_cast<double>(b.size.height);
    constexpr double kLimit = 1 << 22;
    const auto within = [&](double v) { return v > -kLimit && v < kLimit; };
    if (!(w > 0) || !(h > 0) || !within(s * x) || !within(s * y) || !within(s * (x + w)) ||
        !within(s * (y + h)) || !within(s * w) || !within(s * h))
        return std::nullopt;
    // To nearest, ties to even, as Cairo rounds a double to fixed point.
    const auto fixed = [](double v) {
        constexpr double kRound = 6755399441055744.0;  // 1.5 × 2^52
        return static_cast<std::int64_t>((v * 256.0 + kRound) - kRound);
    };
    const std::int64_t fl = fixed(s * x), ft = fixed(s * y);
    const std::int64_t fr = std::min(fl + fixed(s * w), fixed(s * (x + w)));
    const std::int64_t fb = std::min(ft + fixed(s * h), fixed(s * (y + h)));
    // Whole pixels inward: the ceiling of the near sides, the floor of the far ones.
    const auto ceil_px = [](std::int64_t f) { return static_cast<int>((f + 255) >> 8); };
    const auto floor_px = [](std::int64_t f) { return static_cast<int>(f >> 8); };
    return CoveredPixels{ceil_px(fl), ceil_px(ft), floor_px(fr), floor_px(fb)};
}

// Whether a quad paints every pixel it covers wholly with its own colour whatever was there:
// square corners and an opaque fill (a border is drawn over the fill).
bool opaque_box(const Quad& q) {
    return q.fill.a >= 1 && std::isfinite(q.fill.r) && std::isfinite(q.fill.g) && std::isfinite(q.fill.b) &&
           q.radii.top_left <= 0 && q.radii.top_right <= 0 && q.radii.bottom_right <= 0 &&
           q.radii.bottom_left <= 0;
}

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
      surface_(std::make_unique<Surface>()),
      key_table_(std::make_unique<KeyTable>()) {
    surface_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
}

DamageTracker::~DamageTracker() = default;

void DamageTracker::invalidate() { valid_ = false; }

Image DamageTracker::image() const { return to_image(surface_->surface); }

cairo_surface_t* DamageTracker::surface() const { return surface_->surface; }

std::size_t DamageTracker::tile_of(int x, int y) const {
    const int columns = (width_ + kTileSize - 1) / kTileSize;
    return static_cast<std::size_t>(y / kTileSize) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(x / kTileSize);
}

[[gnu::always_inline]] inline DamageTracker::InkSpan DamageTracker::span_of(const Bounds& b) const {
    InkSpan s;
    s.damages = !(b.size.width <= 0 || b.size.height <= 0);
    s.draws = b.size.width > 0 && b.size.height > 0;
    if (!s.damages) return s;
    s.left = damage_floor(b.left() * scale_);
    s.top = damage_floor(b.top() * scale_);
    s.right = damage_ceil(b.right() * scale_);
    s.bottom = damage_ceil(b.bottom() * scale_);
    return s;
}

void DamageTracker::paint_tile(const DisplayList& list, int tx, int ty) {
    const int w = std::min(kTileSize, width_ - tx), h = std::min(kTileSize, height_ - ty);
    if (w <= 0 || h <= 0) return;
    // The changed pixels in this tile; past a few, the whole tile.
    const std::size_t index = tile_of(tx, ty);
    std::vector<PixelRect>& pieces = tile_pieces_[index];
    if (pieces.empty()) return;
    if (pieces.size() > kDamageTileMaxPieces) pieces.assign(1, {tx, ty, w, h});
    std::vector<Bounds> only;
    for (const auto& p : pieces) {
        only.push_back({{static_cast<float>(p.x) / scale_, static_cast<float>(p.y) / scale_},
                        {static_cast<float>(p.width) / scale_, static_cast<float>(p.height) / scale_}});
    }
    // A tile an opaque item covers wholly is painted over whole: it is not cleared first.
    cairo_surface_t* tile = surface_->tile(w, h, tile_cover_[index] == 0);
    cairo_t* cr = cairo_create(tile);
    cairo_translate(cr, -tx, -ty);
    cairo_scale(cr, static_cast<double>(scale_), static_cast<double>(scale_));
    // A tile that no item may meet stays clear (an empty subset would mean every item).
    if (const std::vector<std::uint32_t>& items = tile_items_[index]; !items.empty()) {
        painter_.paint(cr, list, only, item_ink_, items);
        drawn_ += painter_.last_drawn();
    }
    cairo_destroy(cr);
    // The changed pixels copied over as they are (what Cairo's SOURCE operator does for whole
    // pixels, without building a path for them).
    cairo_surface_flush(tile);
    cairo_surface_flush(surface_->surface);
    const unsigned char* from = cairo_image_surface_get_data(tile);
    const int from_stride = cairo_image_surface_get_stride(tile);
    unsigned char* to = cairo_image_surface_get_data(surface_->surface);
    const int to_stride = cairo_image_surface_get_stride(surface_->surface);
    for (const auto& p : pieces) {
        for (int y = p.y; y < p.y + p.height; ++y) {
            std::memcpy(
                to + static_cast<std::ptrdiff_t>(y) * to_stride + static_cast<std::ptrdiff_t>(p.x) * 4,
                from + static_cast<std::ptrdiff_t>(y - ty) * from_stride +
                    static_cast<std::ptrdiff_t>(p.x - tx) * 4,
                static_cast<std::size_t>(p.width) * 4);
        }
    }
    cairo_surface_mark_dirty_rectangle(surface_->surface, tx, ty, w, h);
    pieces.clear();  // painted: a second visit finds nothing to do
}

const std::vector<PixelRect>& DamageTracker::paint(const DisplayList& list) {
    // Each drawing op's key: its element, its content and the clips and opacity layers it
    // sits in, so an op that moved into another clip counts as changed.
    // The lists of the frame before last are filled again: a frame of tens of thousands of ops
    // then takes no fresh memory.
    std::vector<std::uint64_t> keys = std::move(spare_keys_);
    std::vector<InkSpan> ink = std::move(spare_ink_);
    keys.clear();
    ink.clear();
    keys.reserve(list.size());
    ink.reserve(list.size());
    std::vector<std::uint64_t> context{0};
    // The kind of each open push (1: opacity), and whether every pop closes a push of its kind.
    std::vector<char> layers;
    bool nested = true;
    // The clip in force at each context: an op damages only what its clips let it reach.
    std::vector<Bounds> reach{{{-1e9f, -1e9f}, {2e9f, 2e9f}}};
    // The whole device pixels the clips in force leave uncut at each context; none inside an
    // opacity layer, where an op's colour is not what the surface gets.
    constexpr int kAll = std::numeric_limits<int>::max();
    std::vector<std::optional<CoveredPixels>> uncut{CoveredPixels{-kAll, -kAll, kAll, kAll}};
    // Per tile, one past the index of the last item that covers it wholly with opaque colour:
    // the items before it that draw cannot show there.
    const int columns = (width_ + kTileSize - 1) / kTileSize;
    const int rows = (height_ + kTileSize - 1) / kTileSize;
    const std::size_t tiles = static_cast<std::size_t>(columns) * static_cast<std::size_t>(std::max(rows, 0));
    tile_cover_.assign(tiles, 0);
    const auto cover_tiles = [&](const CoveredPixels& c, std::size_t index) {
        // The tiles wholly inside, the last column and row as wide and high as the surface lets
        // them be.
        const int first_col = std::max(0, (c.left + kTileSize - 1) / kTileSize);
        const int first_row = std::max(0, (c.top + kTileSize - 1) / kTileSize);
        for (int row = first_row; row < rows; ++row) {
            const int ty = row * kTileSize;
            if (std::min(height_, ty + kTileSize) > c.bottom) break;
            for (int col = first_col; col < columns; ++col) {
                const int tx = col * kTileSize;
                if (std::min(width_, tx + kTileSize) > c.right) break;
                tile_cover_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                            static_cast<std::size_t>(col)] = static_cast<std::uint32_t>(index + 1);
            }
        }
    };
    // Each element's id hashed once, not once per op it made.
    std::vector<std::uint64_t>& element_hash = element_hash_;
    std::vector<char>& element_hashed = element_hashed_;
    element_hash.resize(list.elements().size());
    element_hashed.assign(list.elements().size(), 0);
    // Each item's ink, for the painter, made in its place: a list as long as the last one
    // (as a scroll's or a zoom's is) is not written twice.
    item_ink_.resize(list.size());
    std::optional<Bounds>* item_ink = item_ink_.data();
    for (std::size_t index = 0; index < list.size(); ++index) {
        const DisplayList::Item& item = list.items()[index];
        const std::optional<Bounds>& item_bounds = *std::construct_at(item_ink++, op_ink_bounds(item.op));
        Hasher h;
        h.u(context.back());
        hash_op(h, item.op);
        if (item.element != DisplayList::kNoElement) {
            if (element_hashed[item.element] == 0) {
                element_hash[item.element] = hash_value(list.elements()[item.element]);
                element_hashed[item.element] = 1;
            }
            h.u(element_hash[item.element]);
        }
        if (std::holds_alternative<PushClip>(item.op) || std::holds_alternative<PushOpacity>(item.op)) {
            layers.push_back(std::holds_alternative<PushOpacity>(item.op) ? 1 : 0);
            context.push_back(h.h);
            const auto* clip = std::get_if<PushClip>(&item.op);
            reach.push_back(clip != nullptr ? reach.back().intersect(clip->bounds) : reach.back());
            std::optional<CoveredPixels> inside;
            if (clip != nullptr && uncut.back()) {
                if (const auto c = covered_pixels(clip->bounds, scale_)) {
                    const CoveredPixels& o = *uncut.back();
                    inside = CoveredPixels{std::max(o.left, c->left), std::max(o.top, c->top),
                                           std::min(o.right, c->right), std::min(o.bottom, c->bottom)};
                }
            }
            uncut.push_back(inside);
            continue;
        }
        if (std::holds_alternative<PopClip>(item.op) || std::holds_alternative<PopOpacity>(item.op)) {
            const char kind = std::holds_alternative<PopOpacity>(item.op) ? 1 : 0;
            if (layers.empty() || layers.back() != kind) {
                nested = false;
            } else {
                layers.pop_back();
            }
            if (context.size() > 1) {
                context.pop_back();
                reach.pop_back();
                uncut.pop_back();
            }
            continue;
        }
        if (const auto* q = std::get_if<Quad>(&item.op); q != nullptr && uncut.back() && opaque_box(*q)) {
            if (const auto c = covered_pixels(q->bounds, scale_)) {
                const CoveredPixels& o = *uncut.back();
                cover_tiles({std::max(o.left, c->left), std::max(o.top, c->top), std::min(o.right, c->right),
                             std::min(o.bottom, c->bottom)},
                            index);
            }
        }
        // Layers and clips also change what lies beneath them when their ops change, which
        // the ops' own keys (holding the context) already cover.
        keys.push_back(h.h);
        ink.push_back(span_of(item_bounds.value_or(Bounds{}).intersect(reach.back())));
    }

    // Per tile of the surface, the damaged pixels inside it, taken from each damaged rectangle as
    // it is found (a pinch finds tens of thousands); emptied first, keeping what each tile's
    // lists hold room for (a scroll fills the same tiles).
    tile_pieces_.resize(tiles);
    tile_items_.resize(tiles);
    for (auto& p : tile_pieces_) p.clear();
    for (auto& i : tile_items_) i.clear();
    // The pixels from (l, t) to (r, btm), inside the surface and not empty, in each tile they
    // meet, up to one past the most a tile takes in pieces (it is then painted whole).
    const auto add_pieces = [&](int l, int t, int r, int btm) {
        const int first_row = t / kTileSize, last_row = (btm - 1) / kTileSize;
        const int first_col = l / kTileSize, last_col = (r - 1) / kTileSize;
        if (first_row == last_row && first_col == last_col) {
            // Inside one tile, as most are: the piece is the rectangle itself.
            auto& pieces =
                tile_pieces_[static_cast<std::size_t>(first_row) * static_cast<std::size_t>(columns) +
                             static_cast<std::size_t>(first_col)];
            if (pieces.size() <= kDamageTileMaxPieces) pieces.push_back({l, t, r - l, btm - t});
            return;
        }
        for (int row = first_row; row <= last_row; ++row) {
            const int ty = row * kTileSize;
            const int pt = std::max(ty, t), pb = std::min(std::min(kTileSize, height_ - ty) + ty, btm);
            for (int col = first_col; col <= last_col; ++col) {
                auto& pieces =
                    tile_pieces_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                 static_cast<std::size_t>(col)];
                if (pieces.size() > kDamageTileMaxPieces) continue;
                const int tx = col * kTileSize;
                const int pl = std::max(tx, l), pr = std::min(std::min(kTileSize, width_ - tx) + tx, r);
                if (pr > pl && pb > pt) pieces.push_back({pl, pt, pr - pl, pb - pt});
            }
        }
    };

    key_table_->next.fill(keys);
    damage_.clear();
    if (!valid_) {
        damage_.push_back({0, 0, width_, height_});
    } else {
        // Ops present in one list and not the other (as many times as they differ) damage
        // their ink; so does a change of paint order among equal ops.
        // Each key's slot, for the passes that take the counts down: last list's keys first.
        // A key the other list's filter shows absent is in one list only, every copy of it
        // damaging, and is left out of the table; so are all copies of such a key, as a key in
        // both lists passes both filters.
        std::vector<std::uint32_t>& slot = key_slots_;
        slot.resize(last_keys_.size() + keys.size());
        std::uint32_t* const new_slot = slot.data() + last_keys_.size();
        std::size_t shared = 0;
        for (std::size_t i = 0; i < last_keys_.size(); ++i) {
            const bool may = key_table_->next.may_hold(last_keys_[i]);
            slot[i] = may ? 0 : kDamageKeyAlone;
            shared += may ? 1 : 0;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const bool may = key_table_->last.may_hold(keys[i]);
            new_slot[i] = may ? 0 : kDamageKeyAlone;
            shared += may ? 1 : 0;
        }
        KeyCounts count(key_table_->slots, key_table_->round, shared);
        // Each pass asks for the slots of the keys far enough ahead for memory to answer: a
        // step of a pass is a few cycles, a slot from memory hundreds.
        constexpr std::size_t kAhead = 64;
        for (std::size_t i = 0; i < last_keys_.size(); ++i) {
            if (i + kAhead < last_keys_.size() && slot[i + kAhead] != kDamageKeyAlone)
                count.prefetch(last_keys_[i + kAhead]);
            if (slot[i] != kDamageKeyAlone) slot[i] = count.add(last_keys_[i], 1);
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + kAhead < keys.size() && new_slot[i + kAhead] != kDamageKeyAlone)
                count.prefetch(keys[i + kAhead]);
            if (new_slot[i] != kDamageKeyAlone) new_slot[i] = count.add(keys[i], -1);
        }
        auto add = [&](const InkSpan& b) {
            if (!b.damages) return;
            const int l = std::max(0, b.left);
            const int t = std::max(0, b.top);
            const int r = std::min(width_, b.right);
            const int btm = std::min(height_, b.bottom);
            if (r <= l || btm <= t) return;
            // Out to whole tiles.
            const int col = l / kTileSize, row = t / kTileSize;
            const int tl = col * kTileSize, tt = row * kTileSize;
            PixelRect rect;
            if ((r - 1) / kTileSize == col && (btm - 1) / kTileSize == row) {
                // Inside one tile, as most are: the piece is the ink itself, the rectangle
                // that tile.
                auto& pieces =
                    tile_pieces_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                 static_cast<std::size_t>(col)];
                if (pieces.size() <= kDamageTileMaxPieces) pieces.push_back({l, t, r - l, btm - t});
                rect = {tl, tt, std::min(kTileSize, width_ - tl), std::min(kTileSize, height_ - tt)};
            } else {
                add_pieces(l, t, r, btm);
                const int tr = std::min(width_, (r + kTileSize - 1) / kTileSize * kTileSize);
                const int tb = std::min(height_, (btm + kTileSize - 1) / kTileSize * kTileSize);
                rect = {tl, tt, tr - tl, tb - tt};
            }
            // Inside the rectangle added last (as most are once a large area changed): nothing
            // to merge.
            if (!damage_.empty()) {
                const PixelRect& last = damage_.back();
                if (rect.x >= last.x && rect.y >= last.y && rect.x + rect.width <= last.x + last.width &&
                    rect.y + rect.height <= last.y + last.height)
                    return;
            }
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
        if (count.any_differ() || shared < slot.size()) {
            // A key's count is above 0 (more in the last list) or below (more in this one), so
            // the two passes below take from disjoint keys of one table.
            for (std::size_t i = 0; i < last_keys_.size(); ++i) {
                if (i + kAhead < last_keys_.size() && slot[i + kAhead] != kDamageKeyAlone)
                    count.prefetch_slot(slot[i + kAhead]);
                if (slot[i] == kDamageKeyAlone) {
                    add(last_ink_[i]);
                } else if (int& n = count.count_at(slot[i]); n > 0) {
                    --n;
                    add(last_ink_[i]);
                }
            }
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (i + kAhead < keys.size() && new_slot[i + kAhead] != kDamageKeyAlone)
                    count.prefetch_slot(new_slot[i + kAhead]);
                if (new_slot[i] == kDamageKeyAlone) {
                    add(ink[i]);
                } else if (int& n = count.count_at(new_slot[i]); n < 0) {
                    ++n;
                    add(ink[i]);
                }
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
        // All of it: every tile whole.
        for (auto& p : tile_pieces_) p.clear();
        if (width_ > 0 && height_ > 0) add_pieces(0, 0, width_, height_);
    }

    // What each damaged tile needs: its damaged pixels (above), and the items that may meet them.
    std::vector<std::size_t> damaged;
    std::vector<char> is_damaged(tiles, 0);
    for (const auto& r : damage_) {
        for (int ty = r.y; ty < r.y + r.height; ty += kTileSize) {
            for (int tx = r.x; tx < r.x + r.width; tx += kTileSize) {
                const std::size_t t = tile_of(tx, ty);
                if (is_damaged[t] == 0) damaged.push_back(t);
                is_damaged[t] = 1;
            }
        }
    }
    // Pops the painter passes over were taken as pops above: the clips in force there are not
    // the painter's, nor is what an op covers.
    if (!nested) std::fill(tile_cover_.begin(), tile_cover_.end(), 0);
    if (!damaged.empty()) {
        const auto& all = list.items();
        const auto add_unit = [&](std::size_t first, std::size_t last, const InkSpan& b) {
            // Wholly clipped away: it draws nothing anywhere.
            if (!b.draws) return;
            // The tiles the ink may reach, a pixel wider all round than it can.
            const int l = std::max(0, b.left - 1);
            const int t = std::max(0, b.top - 1);
            const int r = std::min(width_ - 1, b.right + 1);
            const int btm = std::min(height_ - 1, b.bottom + 1);
            if (r < l || btm < t) return;
            const int first_row = t / kTileSize, last_row = btm / kTileSize;
            const int first_col = l / kTileSize, last_col = r / kTileSize;
            const auto add_to_tile = [&](int row, int col) {
                const std::size_t tile = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                         static_cast<std::size_t>(col);
                // Painted over wholly by an item after it.
                if (is_damaged[tile] == 0 || last + 1 < tile_cover_[tile]) return;
                for (std::size_t k = first; k <= last; ++k)
                    tile_items_[tile].push_back(static_cast<std::uint32_t>(k));
            };
            if (first_row == last_row && first_col == last_col) {
                // In one tile, as most are.
                add_to_tile(first_row, first_col);
                return;
            }
            for (int row = first_row; row <= last_row; ++row) {
                for (int col = first_col; col <= last_col; ++col) add_to_tile(row, col);
            }
        };
        // The tiles (columns and rows, inclusive; none when first > last) the ink may reach,
        // a pixel wider all round than it can, as add_unit takes them.
        struct TileRange {
            int first_col = 0;
            int last_col = -1;
            int first_row = 0;
            int last_row = -1;
        };
        const auto tiles_reached = [&](const InkSpan& b) {
            if (!b.draws) return TileRange{};
            const int l = std::max(0, b.left - 1);
            const int t = std::max(0, b.top - 1);
            const int r = std::min(width_ - 1, b.right + 1);
            const int btm = std::min(height_ - 1, b.bottom + 1);
            if (r < l || btm < t) return TileRange{};
            return TileRange{l / kTileSize, r / kTileSize, t / kTileSize, btm / kTileSize};
        };
        // The tiles each open push went to, and the clip in force inside it (as the first pass
        // had it, so that an op inside lies within it).
        std::vector<TileRange> open{{0, columns - 1, 0, rows - 1}};
        std::vector<Bounds> inside{{{-1e9f, -1e9f}, {2e9f, 2e9f}}};
        // The drawing ops' ink is in list order without the clips and opacity markers, the
        // items without ink: `op` counts the drawing ops passed.
        std::size_t op = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (std::holds_alternative<PushOpacity>(all[i].op) && i + 2 < all.size() &&
                std::holds_alternative<PopOpacity>(all[i + 2].op)) {
                // An opacity layer of one borderless quad: painted as that quad.
                if (const auto* q = std::get_if<Quad>(&all[i + 1].op);
                    q != nullptr &&
                    (q->border_color.a <= 0 || (q->border.top <= 0 && q->border.right <= 0 &&
                                                q->border.bottom <= 0 && q->border.left <= 0))) {
                    add_unit(i, i + 2, ink[op++]);
                    i += 2;
                    continue;
                }
            }
            if (!item_ink_[i]) {
                if (!nested) {
                    // A pop of the wrong kind or of nothing: the painter's clips are not
                    // followed here, so every tile takes every marker.
                    for (const std::size_t tile : damaged)
                        tile_items_[tile].push_back(static_cast<std::uint32_t>(i));
                    continue;
                }
                const TileRange range = open.back();
                if (const auto* clip = std::get_if<PushClip>(&all[i].op)) {
                    // Only the tiles its clip reaches: none of the ops inside it is added to
                    // another (their ink is cut to it), so there it would draw nothing.
                    inside.push_back(inside.back().intersect(clip->bounds));
                    const TileRange reached = tiles_reached(span_of(inside.back()));
                    open.push_back({std::max(range.first_col, reached.first_col),
                                    std::min(range.last_col, reached.last_col),
                                    std::max(range.first_row, reached.first_row),
                                    std::min(range.last_row, reached.last_row)});
                } else if (std::holds_alternative<PushOpacity>(all[i].op)) {
                    inside.push_back(inside.back());
                    open.push_back(range);
                } else if (open.size() > 1) {
                    // A pop goes where its push went.
                    inside.pop_back();
                    open.pop_back();
                }
                const TileRange& to = std::holds_alternative<PushClip>(all[i].op) ? open.back() : range;
                for (int row = to.first_row; row <= to.last_row; ++row) {
                    for (int col = to.first_col; col <= to.last_col; ++col) {
                        const std::size_t tile =
                            static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                            static_cast<std::size_t>(col);
                        if (is_damaged[tile] != 0) tile_items_[tile].push_back(static_cast<std::uint32_t>(i));
                    }
                }
                continue;
            }
            add_unit(i, i, ink[op++]);
        }
    }

    drawn_ = 0;
    for (const auto& r : damage_) {
        for (int ty = r.y; ty < r.y + r.height; ty += kTileSize) {
            for (int tx = r.x; tx < r.x + r.width; tx += kTileSize) paint_tile(list, tx, ty);
        }
    }
    valid_ = true;
    std::swap(key_table_->last, key_table_->next);
    spare_keys_ = std::move(last_keys_);
    spare_ink_ = std::move(last_ink_);
    last_keys_ = std::move(keys);
    last_ink_ = std::move(ink);
    return damage_;
}

}  // namespace velmora::gui::render
