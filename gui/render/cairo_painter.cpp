// Cairo rasterisation of display lists.
#include "gui/render/cairo_painter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <cairo.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gui/core/text_system.hpp"
#include "gui/render/nibble_words.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"

namespace velmora::gui::render {

namespace {

double d(float v) { return static_cast<double>(v); }

void set_color(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, d(c.r), d(c.g), d(c.b), d(c.a)); }

constexpr double kArcPi = std::numbers::pi;

// A quarter of a circle from angle `a` to `b` with the sines, cosines and Bézier handle length
// Cairo works out for it.
struct QuarterArc {
    double a, b, cos_a, sin_a, cos_b, sin_b, handle;
};
QuarterArc quarter(double a, double b) {
    return {a, b, std::cos(a), std::sin(a), std::cos(b), std::sin(b), 4.0 / 3.0 * std::tan((b - a) / 4.0)};
}

// How far the user space is scaled onto the device: the larger axis, or a huge value for a
// rotated or skewed one (whose arcs always take Cairo's own path).
double device_scale_of(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0) return 1e9;
    return std::max(std::fabs(m.xx), std::fabs(m.yy));
}

// Where a quad's outline goes: a Cairo context (CairoOutline), or a record of the fixed-point
// points Cairo makes of it (FixedOutline). Both see the same calls with the same arguments.
struct CairoOutline {
    cairo_t* cr;
    double device_scale() const { return device_scale_of(cr); }
    void corner(int) {}
    void new_path() { cairo_new_path(cr); }
    void new_sub_path() { cairo_new_sub_path(cr); }
    void line_to(double x, double y) { cairo_line_to(cr, x, y); }
    void line_to_twice(double x, double y) {
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x, y);
    }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
    }
    void arc(double xc, double yc, double r, double a, double b) { cairo_arc(cr, xc, yc, r, a, b); }
    void close_path() { cairo_close_path(cr); }
    void fill(Rgba c, bool even_odd) {
        if (even_odd) cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        set_color(cr, c);
        cairo_fill(cr);
        if (even_odd) cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
};

// cairo_arc over a quarter circle. An arc of a few device pixels' radius is one Bézier segment at
// Cairo's default tolerance; it is built here from the precomputed values exactly as Cairo builds
// it (its line to the start, made twice, and its segment), so the path and the pixels are the
// same without the trigonometry and segment count of every call.
template <class Outline>
void quarter_arc(Outline& o, double xc, double yc, double r, const QuarterArc& q, double device_scale) {
    if (r <= 0 || !(r * device_scale <= 4.0)) {
        o.arc(xc, yc, r, q.a, q.b);
        return;
    }
    o.line_to_twice(xc + r * q.cos_a, yc + r * q.sin_a);
    const double r_sin_a = r * q.sin_a, r_cos_a = r * q.cos_a, r_sin_b = r * q.sin_b, r_cos_b = r * q.cos_b;
    o.curve_to(xc + r_cos_a - q.handle * r_sin_a, yc + r_sin_a + q.handle * r_cos_a,
               xc + r_cos_b + q.handle * r_sin_b, yc + r_sin_b - q.handle * r_cos_b, xc + r_cos_b,
               yc + r_sin_b);
}

// A rounded rectangle as one closed sub-path; radii are cut so adjacent corners never
// overlap (a radius of 9999 on a square makes a disc). Its corners in order: top right, bottom
// right, bottom left, top left.
template <class Outline>
void rounded_rect(Outline& o, double x, double y, double w, double h, Corners<double> r) {
    if (w <= 0 || h <= 0) return;
    const double limit = std::min(w, h) / 2;
    auto cut = [&](double v) { return std::clamp(v, 0.0, limit); };
    r = {cut(r.top_left), cut(r.top_right), cut(r.bottom_right), cut(r.bottom_left)};
    static const QuarterArc kTopRight = quarter(-kArcPi / 2, 0);
    static const QuarterArc kBottomRight = quarter(0, kArcPi / 2);
    static const QuarterArc kBottomLeft = quarter(kArcPi / 2, kArcPi);
    static const QuarterArc kTopLeft = quarter(kArcPi, 3 * kArcPi / 2);
    const double scale = o.device_scale();
    o.new_sub_path();
    o.corner(0);
    quarter_arc(o, x + w - r.top_right, y + r.top_right, r.top_right, kTopRight, scale);
    o.corner(1);
    quarter_arc(o, x + w - r.bottom_right, y + h - r.bottom_right, r.bottom_right, kBottomRight, scale);
    o.corner(2);
    quarter_arc(o, x + r.bottom_left, y + h - r.bottom_left, r.bottom_left, kBottomLeft, scale);
    o.corner(3);
    quarter_arc(o, x + r.top_left, y + r.top_left, r.top_left, kTopLeft, scale);
    o.close_path();
}

template <class Outline>
void draw_quad(Outline& o, const Quad& q) {
    const double x = d(q.bounds.left()), y = d(q.bounds.top());
    const double w = d(q.bounds.size.width), h = d(q.bounds.size.height);
    const Corners<double> r{d(q.radii.top_left), d(q.radii.top_right), d(q.radii.bottom_right),
                            d(q.radii.bottom_left)};
    if (q.fill.a > 0) {
        o.new_path();
        rounded_rect(o, x, y, w, h, r);
        o.fill(q.fill, false);
    }
    const Edges<double> b{d(q.border.top), d(q.border.right), d(q.border.bottom), d(q.border.left)};
    if (q.border_color.a <= 0 || (b.top <= 0 && b.right <= 0 && b.bottom <= 0 && b.left <= 0)) return;
    // The ring between the outer shape and the shape inset by each side's width; inner radii
    // shrink by the adjacent widths.
    const double limit = std::min(w, h) / 2;
    auto cut = [&](double v) { return std::clamp(v, 0.0, limit); };
    const Corners<double> outer{cut(r.top_left), cut(r.top_right), cut(r.bottom_right), cut(r.bottom_left)};
    o.new_path();
    rounded_rect(o, x, y, w, h, outer);
    const double iw = w - b.left - b.right, ih = h - b.top - b.bottom;
    if (iw > 0 && ih > 0) {
        const Corners<double> inner{std::max(0.0, outer.top_left - std::max(b.left, b.top)),
                                    std::max(0.0, outer.top_right - std::max(b.right, b.top)),
                                    std::max(0.0, outer.bottom_right - std::max(b.right, b.bottom)),
                                    std::max(0.0, outer.bottom_left - std::max(b.left, b.bottom))};
        rounded_rect(o, x + b.left, y + b.top, iw, ih, inner);
    }
    o.fill(q.border_color, true);
}

void draw_quad(cairo_t* cr, const Quad& q) {
    CairoOutline o{cr};
    draw_quad(o, q);
}

bool finite_path(const Path& p) {
    for (const auto& s : p.subpaths) {
        for (const auto& pt : s.points) {
            if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) return false;
        }
    }
    return true;
}

bool draw_path(cairo_t* cr, const PathOp& op) {
    // A path with a coordinate that is not finite is drawn as nothing: Cairo would put the
    // context into an error state that stops all later drawing.
    if (!finite_path(op.path)) return false;
    cairo_new_path(cr);
    for (const auto& s : op.path.subpaths) {
        if (s.points.empty()) continue;
        cairo_move_to(cr, d(s.points.front().x), d(s.points.front().y));
        for (std::size_t i = 1; i < s.points.size(); ++i)
            cairo_line_to(cr, d(s.points[i].x), d(s.points[i].y));
        if (s.closed) cairo_close_path(cr);
    }
    set_color(cr, op.color);
    if (const auto* stroke = std::get_if<Stroke>(&op.paint)) {
        if (!(stroke->width > 0) || !std::isfinite(stroke->width)) {
            cairo_new_path(cr);
            return false;
        }
        cairo_set_line_width(cr, d(stroke->width));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, 4);
        std::vector<double> dash;
        bool usable = stroke->dash.size() <= 64;
        double total = 0;
        for (float v : stroke->dash) {
            if (!(v >= 0) || !std::isfinite(v)) usable = false;
            dash.push_back(d(v));
            total += d(v);
        }
        if (usable && total > 0)
            cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), 0);
        else
            cairo_set_dash(cr, nullptr, 0, 0);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    } else {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
    return true;
}

bool meets(const Bounds& a, std::span<const Bounds> only) {
    if (only.empty()) return true;
    for (const auto& b : only) {
        if (a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom()) {
            return true;
        }
    }
    return false;
}

bool borderless(const Quad& q) {
    return q.border_color.a <= 0 ||
           (q.border.top <= 0 && q.border.right <= 0 && q.border.bottom <= 0 && q.border.left <= 0);
}

Bounds grow(Bounds b, float by) {
    return {{b.origin.x - by, b.origin.y - by}, {b.size.width + 2 * by, b.size.height + 2 * by}};
}

// ---- plain quads filled in place

// The whole device pixels a clip of pushed rectangles leaves wholly uncut, for a clip whose edges
// are off the pixel grid: within them every op's pixels are what they are unclipped.
struct ClipInterior {
    // The target's clip when the paint began, in device pixels (left, top, right, bottom); not
    // known when Cairo could not list it as whole-pixel rectangles.
    bool base_known = false;
    std::vector<std::array<int, 4>> base;
    // For each open clip push, the device pixels inside every pushed rectangle so far; none when
    // a push could not be followed (a transform that is not one positive scale per axis).
    std::vector<std::optional<std::array<int, 4>>> pushed;
    // For each open clip push, whether it and every push before it had all its edges on the
    // pixel grid, so that the clip in force is the target's cut to `pushed` exactly.
    std::vector<char> whole;
    int groups = 0;  // opacity groups open
};

// Where an unrounded quad is filled without Cairo (a bordered one where its border is on the
// grid): an ARGB32 image target whose clip is whole device pixels. The pixels are Cairo's own:
// the corners rounded to its 24.8 fixed point, each pixel's coverage the box's area in it, and
// the colour put OVER with the integer arithmetic of pixman (a thousand thin bars cost a
// thousand fills otherwise).
struct PlainTarget {
    bool known = false;  // worked out since the last clip or group change
    bool usable = false;
    bool on = true;  // off: everything through Cairo
    unsigned char* data = nullptr;
    int stride = 0;
    double dx = 0, dy = 0;  // the surface's device offset
    cairo_surface_t* surface = nullptr;
    std::vector<std::array<int, 4>> clip;  // device pixels: left, top, right, bottom
    // The clip is off the pixel grid and `clip` holds its uncut interior cut to the target's
    // whole-pixel clip: an op is drawn in place only when all the pixels it touches lie within
    // `interior_box`, the interior of the pushed clips alone (the target's clip then cuts whole
    // pixels, as on the grid).
    bool interior_only = false;
    std::array<int, 4> interior_box{};
    const ClipInterior* interior = nullptr;  // what the paint knows of its clips
};

// Whether the pixels [l, r) × [tp, b) of the surface may be drawn in place: all of them, under a
// whole-pixel clip (it cuts them itself); under an interior, only when it holds them.
bool in_place_box(const PlainTarget& t, int l, int tp, int r, int b) {
    if (!t.interior_only) return true;
    const auto& c = t.interior_box;
    return l >= c[0] && tp >= c[1] && r <= c[2] && b <= c[3];
}

// Takes the interior of the clip in force as the target's clip; false when it is not known.
bool know_interior(PlainTarget& t, int w, int h) {
    if (t.interior == nullptr || !t.interior->base_known || t.interior->pushed.empty() ||
        !t.interior->pushed.back())
        return false;
    const auto& in = *t.interior->pushed.back();
    const int dx = static_cast<int>(t.dx), dy = static_cast<int>(t.dy);
    for (const auto& b : t.interior->base) {
        const int cl = std::max({0, b[0] + dx, in[0] + dx}), ct = std::max({0, b[1] + dy, in[1] + dy});
        const int cr_ = std::min({w, b[2] + dx, in[2] + dx}), cb = std::min({h, b[3] + dy, in[3] + dy});
        if (cl < cr_ && ct < cb) t.clip.push_back({cl, ct, cr_, cb});
    }
    t.interior_box = {in[0] + dx, in[1] + dy, in[2] + dx, in[3] + dy};
    t.interior_only = true;
    return true;
}

void know_plain_target(cairo_t* cr, PlainTarget& t) {
    t.known = true;
    t.usable = false;
    t.interior_only = false;
    t.clip.clear();
    cairo_surface_t* s = cairo_get_group_target(cr);
    if (s == nullptr || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
        return;
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    cairo_surface_get_device_offset(s, &t.dx, &t.dy);
    if (sx != 1 || sy != 1 || t.dx != std::floor(t.dx) || t.dy != std::floor(t.dy)) return;
    cairo_surface_flush(s);
    t.data = cairo_image_surface_get_data(s);
    t.stride = cairo_image_surface_get_stride(s);
    if (t.data == nullptr) return;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (const ClipInterior* in = t.interior;
        in != nullptr && in->base_known && in->groups == 0 &&
        (in->pushed.empty() || (in->pushed.back() && in->whole.back()))) {
        // The target's clip with whole-pixel rectangles pushed onto it: the clip is their overlap,
        // as Cairo would list it.
        const int dx = static_cast<int>(t.dx), dy = static_cast<int>(t.dy);
        for (const auto& b : in->base) {
            std::array<int, 4> c{b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy};
            if (!in->pushed.empty()) {
                const auto& p = *in->pushed.back();
                c = {std::max(c[0], p[0] + dx), std::max(c[1], p[1] + dy), std::min(c[2], p[2] + dx),
                     std::min(c[3], p[3] + dy)};
            }
            const int cl = std::max(0, c[0]), ct = std::max(0, c[1]);
            const int cr_ = std::min(w, c[2]), cb = std::min(h, c[3]);
            if (cl < cr_ && ct < cb) t.clip.push_back({cl, ct, cr_, cb});
        }
        t.surface = s;
        t.usable = true;
        return;
    }
    // The clip in device space, as whole pixels of the surface.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    cairo_restore(cr);
    bool ok = list->status == CAIRO_STATUS_SUCCESS;
    if (!ok && list->status == CAIRO_STATUS_CLIP_NOT_REPRESENTABLE) ok = know_interior(t, w, h);
    if (list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            const double l = r.x + t.dx, tp = r.y + t.dy, rt = l + r.width, b = tp + r.height;
            if (l != std::floor(l) || tp != std::floor(tp) || rt != std::floor(rt) || b != std::floor(b)) {
                cairo_rectangle_list_destroy(list);
                return;
            }
            const int cl = std::max(0, static_cast<int>(l)), ct = std::max(0, static_cast<int>(tp));
            const int cr_ = std::min(w, static_cast<int>(rt)), cb = std::min(h, static_cast<int>(b));
            if (cl < cr_ && ct < cb) t.clip.push_back({cl, ct, cr_, cb});
        }
    }
    cairo_rectangle_list_destroy(list);
    if (!ok) return;
    t.surface = s;
    t.usable = true;
}

// A double to Cairo's 24.8 fixed point as Cairo makes it: to nearest, ties to even, by adding a
// number whose last place is one unit (exact while the scaled value stays under 2^51, far past
// the limits the callers check), without a call into the maths library.
std::int64_t to_fixed(double v) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 × 2^52
    return static_cast<std::int64_t>((v * 256.0 + kRound) - kRound);
}

// x × a / 255 on each byte of `x` at once, rounded as pixman rounds.
[[gnu::always_inline]] inline std::uint32_t mul_un8x4(std::uint32_t x, std::uint32_t a) {
    std::uint32_t rb = (x & 0x00FF00FFu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    std::uint32_t ag = ((x >> 8) & 0x00FF00FFu) * a + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

// `x` + `y` on each byte, saturating.
[[gnu::always_inline]] inline std::uint32_t add_un8x4(std::uint32_t x, std::uint32_t y) {
    std::uint32_t rb = (x & 0x00FF00FFu) + (y & 0x00FF00FFu);
    rb = (rb | (0x01000100u - ((rb >> 8) & 0x00010001u))) & 0x00FF00FFu;
    std::uint32_t ag = ((x >> 8) & 0x00FF00FFu) + ((y >> 8) & 0x00FF00FFu);
    ag = (ag | (0x01000100u - ((ag >> 8) & 0x00010001u))) & 0x00FF00FFu;
    return rb | (ag << 8);
}

#if defined(__SSE2__)
// Four pixels at once: `s` (premultiplied) OVER `dst`, each pixel's 255 − alpha of `s` given
// in `inv_lo` (pixels 0 and 1) and `inv_hi` (2 and 3) once per channel. The arithmetic of
// mul_un8x4 and add_un8x4 lane by lane: every product fits 16 bits, so the pixels are the same.
[[gnu::always_inline]] inline __m128i over4(__m128i dst, __m128i s, __m128i inv_lo, __m128i inv_hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dst, zero), inv_lo), half);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dst, zero), inv_hi), half);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    return _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
}

// 255 − alpha of each of the four pixels in `s`, once per channel: pixels 0 and 1, then 2 and 3.
[[gnu::always_inline]] inline void inverse_alphas(__m128i s, __m128i& inv_lo, __m128i& inv_hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const auto spread = [](__m128i v) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    };
    inv_lo = _mm_sub_epi16(full, spread(_mm_unpacklo_epi8(s, zero)));
    inv_hi = _mm_sub_epi16(full, spread(_mm_unpackhi_epi8(s, zero)));
}
#endif

// Puts the premultiplied colour `s`, of 255 − alpha `inv`, OVER `line[l..r)`: four pixels at a
// time where SSE2 is there, with the arithmetic of mul_un8x4 and add_un8x4.
[[gnu::always_inline]] inline void over_run(std::uint32_t* line, int l, int r, std::uint32_t s,
                                            std::uint32_t inv) {
    int col = l;
#if defined(__SSE2__)
    const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
    if (inv == 0) {
        // Sixteen at a time, then four; the last few by a store of the last four, over pixels
        // already set to the same colour.
        for (; col + 16 <= r; col += 16) {
            auto* at = reinterpret_cast<__m128i*>(line + col);
            _mm_storeu_si128(at, s4);
            _mm_storeu_si128(at + 1, s4);
            _mm_storeu_si128(at + 2, s4);
            _mm_storeu_si128(at + 3, s4);
        }
        for (; col + 4 <= r; col += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + col), s4);
        if (col < r && r - l >= 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + r - 4), s4);
            return;
        }
    } else {
        const __m128i inv8 = _mm_set1_epi16(static_cast<short>(inv));
        for (; col + 4 <= r; col += 4) {
            auto* at = reinterpret_cast<__m128i*>(line + col);
            _mm_storeu_si128(at, over4(_mm_loadu_si128(at), s4, inv8, inv8));
        }
    }
#endif
    if (inv == 0) {
        for (; col < r; ++col) line[col] = s;
    } else {
        for (; col < r; ++col) line[col] = add_un8x4(s, mul_un8x4(line[col], inv));
    }
}

// The widest run of columns (a thin bar's partly and wholly covered ones) filled four at a time.
constexpr int kNarrowFillColumns = 16;

// Whether plain fills may be made in place onto the target of `cr` now.
bool plain_ready(cairo_t* cr, PlainTarget& t) {
    if (!t.on) return false;
    if (!t.known) know_plain_target(cr, t);
    return t.usable && cairo_get_operator(cr) == CAIRO_OPERATOR_OVER &&
           cairo_get_antialias(cr) == CAIRO_ANTIALIAS_DEFAULT;
}

// The colour as Cairo hands it to pixman: premultiplied 16-bit values, their high bytes; none
// when a channel is not finite.
std::optional<std::uint32_t> pixman_colour(Rgba c) {
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
        return std::nullopt;
    const auto clamp01 = [](float v) { return std::clamp(d(v), 0.0, 1.0); };
    const double a = clamp01(c.a);
    const auto short_of = [](double v) { return static_cast<std::uint32_t>(v * 65535.0 + 0.5); };
    const std::uint32_t sa = short_of(a) >> 8, sr = short_of(clamp01(c.r) * a) >> 8;
    const std::uint32_t sg = short_of(clamp01(c.g) * a) >> 8, sb = short_of(clamp01(c.b) * a) >> 8;
    return sa << 24 | sr << 16 | sg << 8 | sb;
}

// A user-space point under `m` as Cairo transforms it: (xx·x + xy·y) + x0.
double device_x(const cairo_matrix_t& m, double x, double y) { return m.xx * x + m.xy * y + m.x0; }
double device_y(const cairo_matrix_t& m, double x, double y) { return m.yx * x + m.yy * y + m.y0; }

// Fills the box [fl, fr) × [ft, fb) of surface pixels (24.8 fixed point) with the pixman colour
// `src` in place, each pixel covered by the box's area in it; false when it must go through
// Cairo (nothing is drawn then).
bool fill_fixed_box(PlainTarget& t, std::int64_t fl, std::int64_t fr, std::int64_t ft, std::int64_t fb,
                    std::uint32_t src) {
    if (fl >= fr || ft >= fb) return true;
    const auto floor_px = [](std::int64_t f) { return static_cast<int>(f >> 8); };
    const auto ceil_px = [](std::int64_t f) { return static_cast<int>((f + 255) >> 8); };
    const int px_l = floor_px(fl), px_r = ceil_px(fr), px_t = floor_px(ft), px_b = ceil_px(fb);
    if (!in_place_box(t, px_l, px_t, px_r, px_b)) return false;
    // Anything Cairo keeps of the surface's pixels is dropped before they change under it.
    cairo_surface_flush(t.surface);
    // A pixel's share of the box in 1/256ths along one axis.
    const auto span = [](std::int64_t lo, std::int64_t hi, int p) {
        const std::int64_t a0 = std::max<std::int64_t>(lo, std::int64_t{p} * 256);
        const std::int64_t a1 = std::min<std::int64_t>(hi, std::int64_t{p + 1} * 256);
        return static_cast<std::uint32_t>(std::max<std::int64_t>(0, a1 - a0));
    };
    for (const auto& c : t.clip) {
        const int l = std::max(px_l, c[0]), r = std::min(px_r, c[2]);
        const int tp = std::max(px_t, c[1]), b = std::min(px_b, c[3]);
        if (l >= r || tp >= b) continue;
        // The columns the box covers wholly.
        const int whole_l = std::max(l, ceil_px(fl)), whole_r = std::min(r, floor_px(fr));
        const std::uint32_t src_inv = 255 - (src >> 24);
        // The colour its coverage leaves a pixel of a row the box covers whole in height, for
        // the columns it covers in part: the same in every such row, so worked out once (a
        // thin bar is mostly these). At most one each side of the whole columns, or two
        // without any.
        struct EdgePixel {
            int col;
            std::uint32_t s;
            std::uint32_t inv;
        };
        std::array<EdgePixel, 2> edges;  // the first edge_count of them are set
        std::size_t edge_count = 0;
        bool edges_known = true;
        const auto edge = [&](int col) {
            const std::uint32_t k = std::min<std::uint32_t>(255, span(fl, fr, col));
            if (k == 0) return;
            if (edge_count == edges.size()) {
                edges_known = false;
                return;
            }
            const std::uint32_t s = k == 255 ? src : mul_un8x4(src, k);
            edges[edge_count++] = {col, s, 255 - (s >> 24)};
        };
        if (whole_l < whole_r) {
            for (int col = l; col < whole_l; ++col) edge(col);
            for (int col = whole_r; col < r; ++col) edge(col);
        } else {
            for (int col = l; col < r; ++col) edge(col);
        }
#if defined(__SSE2__)
        // A narrow bar's rows covered whole in height, four columns at a time: each column's
        // colour and 255 − alpha are the same in every such row, and columns past the bar (up to
        // four more, inside the surface's row) are left as they are by a transparent colour.
        __m128i narrow_s[kNarrowFillColumns / 4], narrow_lo[kNarrowFillColumns / 4],
            narrow_hi[kNarrowFillColumns / 4];
        int narrow_chunks = 0;
        if (edges_known && r - l <= kNarrowFillColumns) {
            const int chunks = (r - l + 3) / 4;
            if (l + 4 * chunks <= t.stride / 4) {
                narrow_chunks = chunks;
                // A column's colour: the bar's, an edge's, or none past the bar (in registers:
                // four values stored apart and read as one stall the load).
                const auto lane = [&](int col) {
                    std::uint32_t v = 0;
                    if (col >= r) return v;
                    if (col >= whole_l && col < whole_r) v = src;
                    for (std::size_t i = 0; i < edge_count; ++i)
                        if (edges[i].col == col) v = edges[i].s;
                    return v;
                };
                for (int chunk = 0; chunk < chunks; ++chunk) {
                    const int col = l + 4 * chunk;
                    const __m128i v =
                        _mm_set_epi32(static_cast<int>(lane(col + 3)), static_cast<int>(lane(col + 2)),
                                      static_cast<int>(lane(col + 1)), static_cast<int>(lane(col)));
                    narrow_s[chunk] = v;
                    inverse_alphas(v, narrow_lo[chunk], narrow_hi[chunk]);
                }
            }
        }
#endif
        for (int row = tp; row < b; ++row) {
            const std::uint32_t cy = span(ft, fb, row);
#if defined(__SSE2__)
            if (cy == 256 && narrow_chunks > 0) {
                auto* at = reinterpret_cast<__m128i*>(t.data + static_cast<std::ptrdiff_t>(row) * t.stride +
                                                      static_cast<std::ptrdiff_t>(l) * 4);
                for (int chunk = 0; chunk < narrow_chunks; ++chunk)
                    _mm_storeu_si128(at + chunk, over4(_mm_loadu_si128(at + chunk), narrow_s[chunk],
                                                       narrow_lo[chunk], narrow_hi[chunk]));
                continue;
            }
#endif
            auto* line =
                reinterpret_cast<std::uint32_t*>(t.data + static_cast<std::ptrdiff_t>(row) * t.stride);
            const auto blend = [&](int col) {
                // Cairo's coverage: the area in 1/256ths, full coverage 255.
                const std::uint32_t k = std::min<std::uint32_t>(255, (cy * span(fl, fr, col)) >> 8);
                if (k == 0) return;
                const std::uint32_t s = k == 255 ? src : mul_un8x4(src, k);
                const std::uint32_t inv = 255 - (s >> 24);
                line[col] = inv == 0 ? s : add_un8x4(s, mul_un8x4(line[col], inv));
            };
            if (cy == 256 && edges_known) {
                for (std::size_t i = 0; i < edge_count; ++i) {
                    const EdgePixel& e = edges[i];
                    line[e.col] = e.inv == 0 ? e.s : add_un8x4(e.s, mul_un8x4(line[e.col], e.inv));
                }
                if (whole_l >= whole_r) continue;
            } else if (whole_l >= whole_r) {
                for (int col = l; col < r; ++col) blend(col);
                continue;
            } else {
                for (int col = l; col < whole_l; ++col) blend(col);
                for (int col = whole_r; col < r; ++col) blend(col);
                if (cy != 256) {
                    // A row the box covers in part of its height: each whole column's coverage
                    // is the row's, so they all take one colour (blend's, column by column).
                    const std::uint32_t k = std::min<std::uint32_t>(255, cy);
                    if (k == 0) continue;
                    const std::uint32_t s = k == 255 ? src : mul_un8x4(src, k);
                    over_run(line, whole_l, whole_r, s, 255 - (s >> 24));
                    continue;
                }
            }
            over_run(line, whole_l, whole_r, src, src_inv);
        }
        cairo_surface_mark_dirty_rectangle(t.surface, l - static_cast<int>(t.dx), tp - static_cast<int>(t.dy),
                                           r - l, b - tp);
    }
    return true;
}

// Fills `q` in place; false when it must go through Cairo.
bool fill_plain_quad(cairo_t* cr, const Quad& q, PlainTarget& t) {
    if (!plain_ready(cr, t)) return false;
    const double x = d(q.bounds.left()), y = d(q.bounds.top());
    const double w = d(q.bounds.size.width), h = d(q.bounds.size.height);
    if (!(w > 0) || !(h > 0)) return true;  // Cairo's path is empty too
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0) return false;
    const double x0 = device_x(m, x, y), x1 = device_x(m, x + w, y);
    const double y0 = device_y(m, x, y), y1 = device_y(m, x, y + h);
    const double lo_x = std::min(x0, x1), hi_x = std::max(x0, x1);
    const double lo_y = std::min(y0, y1), hi_y = std::max(y0, y1);
    constexpr double kLimit = 1 << 22;
    if (!(lo_x > -kLimit && hi_x < kLimit && lo_y > -kLimit && hi_y < kLimit)) return false;
    const auto src = pixman_colour(q.fill);
    if (!src) return false;
    // Surface pixels, in 24.8 fixed point.
    return fill_fixed_box(t, to_fixed(lo_x) + static_cast<std::int64_t>(t.dx) * 256,
                          to_fixed(hi_x) + static_cast<std::int64_t>(t.dx) * 256,
                          to_fixed(lo_y) + static_cast<std::int64_t>(t.dy) * 256,
                          to_fixed(hi_y) + static_cast<std::int64_t>(t.dy) * 256, *src);
}

// Draws a bordered quad without radii in place where its border ring's edges are whole pixels:
// its fill as a plain quad's, then the ring, every pixel of which is covered whole, so that the
// composite is the colour OVER each as Cairo's fill of the ring makes it. False when it must go
// through Cairo (nothing is drawn then).
bool fill_bordered_plain_quad(cairo_t* cr, const Quad& q, PlainTarget& t) {
    if (!plain_ready(cr, t)) return false;
    const double x = d(q.bounds.left()), y = d(q.bounds.top());
    const double w = d(q.bounds.size.width), h = d(q.bounds.size.height);
    const Edges<double> b{d(q.border.top), d(q.border.right), d(q.border.bottom), d(q.border.left)};
    if (!(w > 0) || !(h > 0) || !(b.top >= 0) || !(b.right >= 0) || !(b.bottom >= 0) || !(b.left >= 0))
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return false;
    const auto border = pixman_colour(q.border_color);
    if (!border) return false;
    // The ring's outer and inner rectangles as draw_quad puts them into Cairo's path, in surface
    // pixels (24.8 fixed point): the inner one only when it has a size.
    const double iw = w - b.left - b.right, ih = h - b.top - b.bottom;
    const bool inner = iw > 0 && ih > 0;
    const double xi = x + b.left, yi = y + b.top;
    const std::array<double, 8> corners{
        device_x(m, x, y),   device_y(m, x, y),   device_x(m, x + w, y),    device_y(m, x, y + h),
        device_x(m, xi, yi), device_y(m, xi, yi), device_x(m, xi + iw, yi), device_y(m, xi, yi + ih)};
    constexpr double kLimit = 1 << 22;
    std::array<std::int64_t, 8> f{};
    bool whole = true;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!(corners[i] > -kLimit && corners[i] < kLimit)) return false;
        f[i] = to_fixed(corners[i]) + static_cast<std::int64_t>(i % 2 == 0 ? t.dx : t.dy) * 256;
        if (i < 4 || inner) whole = whole && f[i] % 256 == 0;
    }
    const auto [ol, ot, or_, ob, il, it, ir, ib] = f;
    const bool ring_in_place =
        whole && (!inner || (ol <= il && il <= ir && ir <= or_ && ot <= it && it <= ib && ib <= ob)) &&
        in_place_box(t, static_cast<int>(ol >> 8), static_cast<int>(ot >> 8), static_cast<int>(or_ >> 8),
                     static_cast<int>(ob >> 8));
    if (!ring_in_place || (q.fill.a > 0 && !fill_plain_quad(cr, q, t))) return false;
    if (!inner) {
        fill_fixed_box(t, ol, or_, ot, ob, *border);
        return true;
    }
    // The ring's rows above and below the inner rectangle, and its columns either side of it.
    fill_fixed_box(t, ol, or_, ot, it, *border);
    fill_fixed_box(t, ol, or_, ib, ob, *border);
    fill_fixed_box(t, ol, il, it, ib, *border);
    fill_fixed_box(t, ir, or_, it, ib, *border);
    return true;
}

// Pictures of at most this many pixels are composited in place: past it, pixman's own loops
// are faster than ours and what a call through Cairo costs does not count.
constexpr int kInPlacePictureMaxPixels = 1024;

// Composites a small picture (premultiplied ARGB32) with its corner at device pixel (x, y) of the
// target in place, as Cairo's fill of that whole-pixel box with the picture as source does
// through pixman: OVER, pixel for pixel, within the clip. False when it must go through Cairo.
// The pixels of a kept picture, read once when it is made so that compositing it does not
// reach into its surface.
struct PicturePixels {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

PicturePixels pixels_of(cairo_surface_t* picture) {
    return {cairo_image_surface_get_data(picture), cairo_image_surface_get_width(picture),
            cairo_image_surface_get_height(picture), cairo_image_surface_get_stride(picture)};
}

// Composites premultiplied `from[l..r)` OVER `line[l..r)`.
[[gnu::always_inline]] inline void over_columns(std::uint32_t* line, const std::uint32_t* from, int l,
                                                int r) {
    int col = l;
#if defined(__SSE2__)
    for (; col + 4 <= r; col += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + col));
        __m128i inv_lo, inv_hi;
        inverse_alphas(s, inv_lo, inv_hi);
        auto* at = reinterpret_cast<__m128i*>(line + col);
        _mm_storeu_si128(at, over4(_mm_loadu_si128(at), s, inv_lo, inv_hi));
    }
#endif
    for (; col < r; ++col) {
        const std::uint32_t s = from[col];
        const std::uint32_t inv = 255 - (s >> 24);
        if (inv == 0) {
            line[col] = s;
        } else if (s != 0) {
            line[col] = add_un8x4(s, mul_un8x4(line[col], inv));
        }
    }
}

bool composite_in_place(cairo_t* cr, const PicturePixels& picture, double x, double y, PlainTarget& t) {
    if (!t.on || picture.width * picture.height > kInPlacePictureMaxPixels) return false;
    if (!t.known) know_plain_target(cr, t);
    if (!t.usable || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
    constexpr double kLimit = 1 << 22;
    if (!(x > -kLimit && x < kLimit && y > -kLimit && y < kLimit) || x != std::floor(x) || y != std::floor(y))
        return false;
    const int w = picture.width, h = picture.height;
    const unsigned char* src = picture.data;
    const int src_stride = picture.stride;
    if (src == nullptr) return false;
    const int left = static_cast<int>(x) + static_cast<int>(t.dx),
              top = static_cast<int>(y) + static_cast<int>(t.dy);
    if (!in_place_box(t, left, top, left + w, top + h)) return false;
    bool flushed = false;
    for (const auto& c : t.clip) {
        const int l = std::max(left, c[0]), r = std::min(left + w, c[2]);
        const int tp = std::max(top, c[1]), b = std::min(top + h, c[3]);
        if (l >= r || tp >= b) continue;
        // Anything Cairo keeps of the surface's pixels is dropped before they change under it.
        if (!flushed) cairo_surface_flush(t.surface);
        flushed = true;
        for (int row = tp; row < b; ++row) {
            const auto* from = reinterpret_cast<const std::uint32_t*>(
                                   src + static_cast<std::ptrdiff_t>(row - top) * src_stride) -
                               left;
            auto* line =
                reinterpret_cast<std::uint32_t*>(t.data + static_cast<std::ptrdiff_t>(row) * t.stride);
            over_columns(line, from, l, r);
        }
        cairo_surface_mark_dirty_rectangle(t.surface, l - static_cast<int>(t.dx), tp - static_cast<int>(t.dy),
                                           r - l, b - tp);
    }
    return true;
}

// in_place_box for a picture `w` × `h` with its corner at device pixel (x, y).
bool in_place_box_at(const PlainTarget& t, double x, double y, int w, int h) {
    if (!t.interior_only) return true;
    constexpr double kLimit = 1 << 22;
    if (!(x > -kLimit && x < kLimit && y > -kLimit && y < kLimit)) return false;
    const int l = static_cast<int>(x) + static_cast<int>(t.dx),
              tp = static_cast<int>(y) + static_cast<int>(t.dy);
    return in_place_box(t, l, tp, l + w, tp + h);
}

// Whether ops may be composited in place onto the target of `cr` now.
bool in_place_ready(cairo_t* cr, PlainTarget& t) {
    if (!t.on) return false;
    if (!t.known) know_plain_target(cr, t);
    return t.usable && cairo_get_operator(cr) == CAIRO_OPERATOR_OVER;
}

// Composites, as composite_in_place, a picture `width` pixels wide made of three: its columns
// before `a` are those of `left`, its columns from `a` to `b` repeat the last column of `left`,
// and its columns from `b` on are those of `right` after its first.
bool composite_split_in_place(cairo_t* cr, const PicturePixels& left, const PicturePixels& right, int a,
                              int b, int width, double x, double y, PlainTarget& t) {
    if (!in_place_ready(cr, t)) return false;
    constexpr double kLimit = 1 << 22;
    if (!(x > -kLimit && x < kLimit && y > -kLimit && y < kLimit) || x != std::floor(x) || y != std::floor(y))
        return false;
    if (left.data == nullptr || right.data == nullptr || left.width != a + 1 ||
        right.width != width - b + 1 || left.height != right.height)
        return false;
    const int h = left.height;
    const int x0 = static_cast<int>(x) + static_cast<int>(t.dx),
              y0 = static_cast<int>(y) + static_cast<int>(t.dy);
    if (!in_place_box(t, x0, y0, x0 + width, y0 + h)) return false;
    bool flushed = false;
    for (const auto& c : t.clip) {
        const int l = std::max(x0, c[0]), r = std::min(x0 + width, c[2]);
        const int tp = std::max(y0, c[1]), btm = std::min(y0 + h, c[3]);
        if (l >= r || tp >= btm) continue;
        if (!flushed) cairo_surface_flush(t.surface);
        flushed = true;
        // The target's columns where each part starts.
        const int mid = x0 + a, end = x0 + b;
        for (int row = tp; row < btm; ++row) {
            auto* line =
                reinterpret_cast<std::uint32_t*>(t.data + static_cast<std::ptrdiff_t>(row) * t.stride);
            const auto* from_left = reinterpret_cast<const std::uint32_t*>(
                left.data + static_cast<std::ptrdiff_t>(row - y0) * left.stride);
            const auto* from_right = reinterpret_cast<const std::uint32_t*>(
                right.data + static_cast<std::ptrdiff_t>(row - y0) * right.stride);
            over_columns(line, from_left - x0, l, std::min(r, mid));
            const std::uint32_t s = from_left[a];
            const int ml = std::max(l, mid), mr = std::min(r, end);
            if (s != 0) over_run(line, ml, mr, s, 255 - (s >> 24));
            over_columns(line, from_right - (end - 1), std::max(l, end), r);
        }
        cairo_surface_mark_dirty_rectangle(t.surface, l - static_cast<int>(t.dx), tp - static_cast<int>(t.dy),
                                           r - l, btm - tp);
    }
    return true;
}

// The outline of a quad as Cairo's path holds it: every point in 24.8 fixed point of the device,
// as Cairo transforms a user point by a matrix of one scale and a translation and rounds it, and
// marked with the side of the quad whose corner made it (the right corners come first).
struct FixedOutline {
    enum Kind : std::uint8_t { kNewPath, kNewSubPath, kLine, kCurve, kClose, kFill, kFillEvenOdd };
    struct Op {
        Kind kind;
        bool left;
        std::int32_t x, y;  // a fill's colour index in x
    };
    // The most parts a quad's outline has: a fill and a ring of two rounded rectangles, each a
    // sub-path of four arcs of five points; an outline that would have more is not followed.
    static constexpr std::size_t kMaxOps = 80;
    struct Ops {
        std::array<Op, kMaxOps> items;
        std::size_t count = 0;
        std::size_t size() const { return count; }
        const Op& operator[](std::size_t i) const { return items[i]; }
        const Op* begin() const { return items.data(); }
        const Op* end() const { return items.data() + count; }
    };
    double scale = 1, x0 = 0, y0 = 0;
    bool ok = true;
    bool left = false;
    Ops ops;
    std::vector<Rgba> colours;

    void reset(double s, double tx, double ty) {
        scale = s;
        x0 = tx;
        y0 = ty;
        ok = true;
        left = false;
        ops.count = 0;
        colours.clear();
    }
    double device_scale() const { return scale; }
    void corner(int c) { left = c >= 2; }
    void push(Op op) {
        if (ops.count == kMaxOps) {
            ok = false;
            return;
        }
        ops.items[ops.count++] = op;
    }
    // The point as Cairo's path holds it; `times` copies of it.
    void point(Kind k, double x, double y, int times = 1) {
        // cairo_matrix_transform_point: (xx·x + xy·y) + x0.
        const double dx = scale * x + 0.0 * y + x0, dy = 0.0 * x + scale * y + y0;
        constexpr double kLimit = 1 << 20;
        if (!(dx > -kLimit && dx < kLimit && dy > -kLimit && dy < kLimit)) {
            ok = false;
            return;
        }
        const Op op{k, left, static_cast<std::int32_t>(to_fixed(dx)),
                    static_cast<std::int32_t>(to_fixed(dy))};
        for (int i = 0; i < times; ++i) push(op);
    }
    void new_path() { push({kNewPath, false, 0, 0}); }
    void new_sub_path() { push({kNewSubPath, false, 0, 0}); }
    void line_to(double x, double y) { point(kLine, x, y); }
    void line_to_twice(double x, double y) { point(kLine, x, y, 2); }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        point(kCurve, x1, y1);
        point(kCurve, x2, y2);
        point(kCurve, x3, y3);
    }
    // Cairo makes an arc of no radius two lines to its centre; larger ones are not followed.
    void arc(double xc, double yc, double r, double, double) {
        if (r > 0) {
            ok = false;
            return;
        }
        point(kLine, xc, yc, 2);
    }
    void close_path() { push({kClose, false, 0, 0}); }
    void fill(Rgba c, bool even_odd) {
        push({even_odd ? kFillEvenOdd : kFill, false, static_cast<std::int32_t>(colours.size()), 0});
        colours.push_back(c);
    }
    static bool is_point(const Op& op) { return op.kind == kLine || op.kind == kCurve; }
};

// Draws the outline onto `cr` (its matrix the identity), the right side's points `shift` whole
// pixels to the left: each point given as its exact fixed-point value, so Cairo's path holds the
// same points.
void replay(cairo_t* cr, const FixedOutline& o, int shift) {
    const auto x_of = [&](const FixedOutline::Op& op) {
        return static_cast<double>(op.left ? op.x : op.x - shift * 256) / 256.0;
    };
    const auto y_of = [](const FixedOutline::Op& op) { return static_cast<double>(op.y) / 256.0; };
    for (std::size_t i = 0; i < o.ops.size(); ++i) {
        const FixedOutline::Op& op = o.ops[i];
        switch (op.kind) {
            case FixedOutline::kNewPath: cairo_new_path(cr); break;
            case FixedOutline::kNewSubPath: cairo_new_sub_path(cr); break;
            case FixedOutline::kLine: cairo_line_to(cr, x_of(op), y_of(op)); break;
            case FixedOutline::kCurve: {
                const auto& p2 = o.ops[i + 1];
                const auto& p3 = o.ops[i + 2];
                cairo_curve_to(cr, x_of(op), y_of(op), x_of(p2), y_of(p2), x_of(p3), y_of(p3));
                i += 2;
                break;
            }
            case FixedOutline::kClose: cairo_close_path(cr); break;
            case FixedOutline::kFill:
            case FixedOutline::kFillEvenOdd: {
                CairoOutline c{cr};
                c.fill(o.colours[static_cast<std::size_t>(op.x)], op.kind == FixedOutline::kFillEvenOdd);
                break;
            }
        }
    }
}

// Where a picture of an outline splits into its left end (columns before `a`), a middle that no
// edge crosses (columns from `a` to `b`, all alike) and its right end (columns from `b`). Cairo
// works out each pixel's coverage from the edges that cross it and the winding of those to its
// left, so the ends' pixels do not depend on how far apart they are: none when an edge that
// joins the two sides is not level (it would cross the middle) or no middle column is left.
struct OutlineSplit {
    int a = 0;
    int b = 0;
};

std::optional<OutlineSplit> split_of(const FixedOutline& o, int width) {
    if (!o.ok) return std::nullopt;
    std::int32_t left_max = INT32_MIN, right_min = INT32_MAX;
    const FixedOutline::Op* first = nullptr;
    const FixedOutline::Op* last = nullptr;
    for (const auto& op : o.ops) {
        if (FixedOutline::is_point(op)) {
            if (op.left) {
                left_max = std::max(left_max, op.x);
            } else {
                right_min = std::min(right_min, op.x);
            }
            if (last != nullptr && last->left != op.left && last->y != op.y) return std::nullopt;
            if (first == nullptr) first = &op;
            last = &op;
            continue;
        }
        if (op.kind == FixedOutline::kClose && first != nullptr && first->left != last->left &&
            first->y != last->y)
            return std::nullopt;
        first = last = nullptr;
    }
    if (left_max < 0 || right_min == INT32_MAX) return std::nullopt;
    const int a = (left_max >> 8) + 1, b = right_min >> 8;
    if (a >= b || b >= width) return std::nullopt;
    return OutlineSplit{a, b};
}

// ---- kept pictures

// Asks for the cache line at `p`. GCC drops a __builtin_prefetch whose address comes out of a
// loop (as a probe of the pictures' slots), so on x86 the instruction is written out.
[[gnu::always_inline]] inline void fetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Pictures larger than this many device pixels are not kept: they fill mostly by whole pixels,
// which Cairo does about as fast as it composites.
constexpr double kPictureMaxPixels = 128.0 * 1024.0;
// What a kept picture costs besides its pixels: Cairo's surface and pixman's image around them,
// and its entry.
constexpr std::size_t kPictureOverhead = 1024;
// Paths of fewer points are cheap to rasterise.
constexpr std::size_t kPicturePathPoints = 6;

// The device transform of `cr` when it is one scale on both axes and a whole-pixel offset.
struct PixelGrid {
    double scale = 1;
    double x0 = 0;
    double y0 = 0;
};

std::optional<PixelGrid> pixel_grid(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || m.xx != m.yy || !(m.xx > 0) || !std::isfinite(m.xx)) return std::nullopt;
    if (m.x0 != std::floor(m.x0) || m.y0 != std::floor(m.y0)) return std::nullopt;
    return PixelGrid{m.xx, m.x0, m.y0};
}

// The whole device pixels (before the grid's offset) that `ink` touches at `scale`.
struct PixelBox {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

std::optional<PixelBox> pixel_box(const Bounds& ink, double scale) {
    const double l = std::floor(d(ink.left()) * scale), t = std::floor(d(ink.top()) * scale);
    const double r = std::ceil(d(ink.right()) * scale), b = std::ceil(d(ink.bottom()) * scale);
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return std::nullopt;
    if (!(r > l) || !(b > t) || (r - l) * (b - t) > kPictureMaxPixels) return std::nullopt;
    return PixelBox{l, t, r - l, b - t};
}

// Whether drawing an op with ink `ink` from a picture equals drawing it directly under `clip`:
// every edge of the clip either leaves the ink whole or cuts it along a pixel edge.
bool clip_allows_picture(const std::optional<Bounds>& clip, const Bounds& ink, const PixelGrid& grid) {
    if (!clip) return true;
    const Bounds& c = *clip;
    auto whole = [&](float v) {
        const double device = d(v) * grid.scale;
        return device == std::floor(device);
    };
    return (ink.left() >= c.left() || whole(c.left())) && (ink.top() >= c.top() || whole(c.top())) &&
           (ink.right() <= c.right() || whole(c.right())) &&
           (ink.bottom() <= c.bottom() || whole(c.bottom()));
}

std::optional<Bounds> intersect(const std::optional<Bounds>& a, const Bounds& b) {
    if (!a) return b;
    const float l = std::max(a->left(), b.left()), t = std::max(a->top(), b.top());
    const float r = std::max(l, std::min(a->right(), b.right()));
    const float btm = std::max(t, std::min(a->bottom(), b.bottom()));
    return Bounds{{l, t}, {r - l, btm - t}};
}

struct PictureKeyHash {
    std::uint64_t operator()(const std::vector<std::uint64_t>& key) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t w : key) {
            h = (h ^ w) * 1099511628211ull;
            h ^= h >> 29;
        }
        // Mixed once more: the low bits pick a slot, the high ones tell slots apart.
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 32);
    }
};

void key_double(std::vector<std::uint64_t>& key, double v) { key.push_back(std::bit_cast<std::uint64_t>(v)); }
// Two floats to one word: shorter keys are hashed, compared and kept in less.
void key_floats(std::vector<std::uint64_t>& key, float a, float b) {
    key.push_back(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(a)) << 32 |
                  std::bit_cast<std::uint32_t>(b));
}
void key_rgba(std::vector<std::uint64_t>& key, Rgba c) {
    key_floats(key, c.r, c.g);
    key_floats(key, c.b, c.a);
}

}  // namespace

struct CairoPainter::Pictures {
    // A key of a rounded quad fits in the entry itself, after its hash at the entry's start: a
    // lookup that finds the entry reads both there first; longer keys (paths) are kept apart.
    static constexpr std::size_t kInlineKey = 14;
    // What finding a picture and compositing it read comes first, in the entry's first
    // kEntryHotBytes (three cache lines): a frame finds thousands of pictures at random, so a
    // lookup reads those lines alone; what keeps the picture alive follows.
    static constexpr std::size_t kEntryHotBytes = 192;
    struct EntryHot {
        std::uint64_t hash = 0;
        std::uint64_t used = 0;
        std::uint32_t key_size = 0;
        // A quad kept as its two ends: where the picture splits, and the right end's pixels.
        OutlineSplit split;
        bool two_ends = false;
        PicturePixels pixels;
        PicturePixels right_pixels;
        std::array<std::uint64_t, kInlineKey> short_key{};
    };
    static_assert(sizeof(EntryHot) <= kEntryHotBytes);
    struct alignas(64) Entry : EntryHot {
        cairo_surface_t* surface = nullptr;
        cairo_surface_t* right = nullptr;
        std::vector<std::uint64_t> long_key;
        std::size_t bytes = 0;
        void release() const {
            cairo_surface_destroy(surface);
            if (right != nullptr) cairo_surface_destroy(right);
        }
        bool holds(const std::vector<std::uint64_t>& k) const {
            if (k.size() != key_size) return false;
            const std::uint64_t* mine = key_size <= kInlineKey ? short_key.data() : long_key.data();
            return std::equal(k.begin(), k.end(), mine);
        }
    };
    // The pictures, found through a table of open addressing: a slot holds the high half of its
    // picture's hash and the picture's index + 1 (0: an empty slot); at most half are used.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = 0;
    };
    static constexpr std::size_t kFirstSlots = 1024;
    std::vector<Entry> entries;
    std::vector<Slot> slots = std::vector<Slot>(kFirstSlots);
    std::size_t bytes = 0;
    std::uint64_t clock = 0;
    bool on = true;
    bool split_ends = true;                   // wide rounded quads from pictures of their ends
    std::vector<std::uint64_t> key;           // reused between lookups
    std::vector<std::uint64_t> key_ahead;     // the key of a picture looked for ahead
    std::vector<std::uint64_t> outline_key_;  // the points of a quad's path
    std::vector<std::uint64_t> left_end, right_end;
    FixedOutline outline;

    ~Pictures() { clear(); }
    void clear() {
        for (auto& e : entries) e.release();
        entries.clear();
        slots.assign(kFirstSlots, Slot{});
        bytes = 0;
    }
    // The slot holding `key` (of `hash`), or the empty slot where it would go.
    std::size_t slot_of(std::uint64_t hash) const { return slot_of(hash, key); }
    std::size_t slot_of(std::uint64_t hash, const std::vector<std::uint64_t>& k) const {
        const std::size_t mask = slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.entry == 0) return i;
            if (s.tag != tag) continue;
            const Entry& e = entries[s.entry - 1];
            if (e.hash == hash && e.holds(k)) return i;
        }
    }
    // Asks for what finding the picture of `hash` reads, in three steps a few items apart, each
    // reading what the one before fetched: the slot it would take first, the entry that slot
    // names, and the entry's pixels. The pictures are far larger than the caches and a frame
    // reads them at random.
    void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots[hash & (slots.size() - 1)]); }
    // The entry of the first slot from the picture's own whose tag is the hash's (slots of
    // other pictures often come first); none past an empty slot or a few slots.
    const Entry* first_entry(std::uint64_t hash) const {
        constexpr std::size_t kProbes = 8;
        const std::size_t mask = slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask, n = 0; n < kProbes; i = (i + 1) & mask, ++n) {
            const Slot& s = slots[i];
            if (s.entry == 0) return nullptr;
            if (s.tag == tag) return &entries[s.entry - 1];
        }
        return nullptr;
    }
    void prefetch_entry(std::uint64_t hash) const {
        const Entry* e = first_entry(hash);
        if (e == nullptr) return;
        const auto* at = reinterpret_cast<const char*>(e);
        for (std::size_t offset = 0; offset < kEntryHotBytes; offset += 64) fetch_line(at + offset);
    }
    void prefetch_pixels(std::uint64_t hash) const {
        const Entry* e = first_entry(hash);
        if (e == nullptr || e->hash != hash) return;
        for (const PicturePixels* p : {&e->pixels, &e->right_pixels}) {
            // Larger pictures go through pixman, which reads them in order.
            if (p->data == nullptr || p->width * p->height > kInPlacePictureMaxPixels) continue;
            const std::size_t size =
                static_cast<std::size_t>(p->stride) * static_cast<std::size_t>(p->height);
            for (std::size_t offset = 0; offset < size; offset += 64) fetch_line(p->data + offset);
        }
    }
    // Every picture placed again in a table of `count` slots.
    void rehash(std::size_t count) {
        slots.assign(count, Slot{});
        const std::size_t mask = count - 1;
        for (std::size_t n = 0; n < entries.size(); ++n) {
            std::size_t i = static_cast<std::size_t>(entries[n].hash) & mask;
            while (slots[i].entry != 0) i = (i + 1) & mask;
            slots[i] = {static_cast<std::uint32_t>(entries[n].hash >> 32), static_cast<std::uint32_t>(n + 1)};
        }
    }
    // Past the limit, the least recently used pictures go until half of it is left.
    void trim() {
        if (bytes <= kPictureBytes) return;
        std::vector<std::pair<std::uint64_t, std::size_t>> order;
        order.reserve(entries.size());
        for (std::size_t n = 0; n < entries.size(); ++n) order.emplace_back(entries[n].used, n);
        std::sort(order.begin(), order.end());
        std::vector<char> gone(entries.size(), 0);
        for (const auto& [used, n] : order) {
            if (bytes <= kPictureBytes / 2) break;
            bytes -= entries[n].bytes;
            entries[n].release();
            gone[n] = 1;
        }
        std::size_t kept = 0;
        for (std::size_t n = 0; n < entries.size(); ++n) {
            if (gone[n] != 0) continue;
            // Not onto itself: a vector moved onto itself is left empty (and a long key lost).
            if (kept != n) entries[kept] = std::move(entries[n]);
            ++kept;
        }
        entries.resize(kept);
        rehash(slots.size());
    }
    // Keeps `surface` (flushed) under `k`, of `hash`, which no slot holds yet (`at` is where it
    // would go); gives its entry's index.
    std::size_t add(cairo_surface_t* surface, std::uint64_t hash, const std::vector<std::uint64_t>& k,
                    std::size_t at) {
        const std::size_t size = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                                     static_cast<std::size_t>(cairo_image_surface_get_height(surface)) +
                                 kPictureOverhead + k.size() * sizeof(std::uint64_t);
        Entry made;
        made.key_size = static_cast<std::uint32_t>(k.size());
        if (k.size() <= kInlineKey)
            std::copy(k.begin(), k.end(), made.short_key.begin());
        else
            made.long_key = k;
        made.hash = hash;
        made.surface = surface;
        made.pixels = pixels_of(surface);
        made.bytes = size;
        made.used = ++clock;
        entries.push_back(std::move(made));
        bytes += size;
        if (2 * entries.size() > slots.size()) {
            rehash(2 * slots.size());
        } else {
            slots[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(entries.size())};
        }
        return entries.size() - 1;
    }
    // The index of the entry under `k`, of `hash`, or none.
    std::optional<std::size_t> find(std::uint64_t hash, const std::vector<std::uint64_t>& k,
                                    std::size_t& at) {
        at = slot_of(hash, k);
        if (slots[at].entry == 0) return std::nullopt;
        Entry& e = entries[slots[at].entry - 1];
        e.used = ++clock;
        return slots[at].entry - 1;
    }
    // Composites the picture under `key` (made by `draw` on a transparent surface of the box's
    // size when missing) at the box, offset by the grid; false when no surface could be made.
    template <class Draw>
    bool composite(cairo_t* cr, const PixelGrid& grid, const PixelBox& box, PlainTarget& plain, Draw draw) {
        const std::uint64_t hash = PictureKeyHash{}(key);
        std::size_t at = 0;
        std::optional<std::size_t> index = find(hash, key, at);
        if (!index) {
            const int w = static_cast<int>(box.width), h = static_cast<int>(box.height);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(surface);
                return false;
            }
            cairo_t* pc = cairo_create(surface);
            draw(pc);
            cairo_destroy(pc);
            cairo_surface_flush(surface);
            index = add(surface, hash, key, at);
        }
        composite_entry(cr, grid, box, *index, plain);
        return true;
    }
    // Composites the picture of entry `index` at the box, offset by the grid.
    void composite_entry(cairo_t* cr, const PixelGrid& grid, const PixelBox& box, std::size_t index,
                         PlainTarget& plain) {
        Entry& entry = entries[index];
        if (composite_in_place(cr, entry.pixels, box.left + grid.x0, box.top + grid.y0, plain)) {
            trim();
            return;
        }
        cairo_surface_t* surface = entry.surface;
        cairo_save(cr);
        cairo_identity_matrix(cr);
        const double x = box.left + grid.x0, y = box.top + grid.y0;
        cairo_set_source_surface(cr, surface, x, y);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_new_path(cr);
        cairo_rectangle(cr, x, y, box.width, box.height);
        cairo_fill(cr);
        cairo_restore(cr);
        trim();
    }
    // A path part's kind and side, as a key holds them.
    static std::uint64_t kind_code(const FixedOutline::Op& op) {
        return static_cast<std::uint64_t>(op.kind) << 1 | (op.left ? 1u : 0u);
    }
    // The kinds of `outline`'s path parts, sixteen to a word, and its points.
    static void key_outline_ops(std::vector<std::uint64_t>& k, const FixedOutline& outline) {
        NibbleWords kinds;
        for (const auto& op : outline.ops) {
            if (kinds.add(kind_code(op))) k.push_back(kinds.word());
            if (!FixedOutline::is_point(op)) continue;
            k.push_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(op.x)) << 32 |
                        static_cast<std::uint32_t>(op.y));
        }
        k.push_back(kinds.tail());
    }
    // The key of the whole picture of `outline`: its points relative to the box, the kinds of
    // the path's parts, the colours, the scale and the box's size.
    static void outline_key(std::vector<std::uint64_t>& k, const FixedOutline& outline, int width,
                            int height) {
        k.clear();
        k.push_back(4);
        key_double(k, outline.scale);
        k.push_back(static_cast<std::uint64_t>(height) << 32 | static_cast<std::uint32_t>(width));
        for (const Rgba& c : outline.colours) key_rgba(k, c);
        key_outline_ops(k, outline);
    }
    // Composites a rounded quad, its corner `fx`, `fy` device pixels into the box, from a kept
    // picture; `key` holds the key of its measures. Missing, the picture is found by the points
    // Cairo's path of it holds: quads at other fractions of a pixel or of other sizes that round
    // to the same points give the same pixels. A quad wide enough is drawn from its two ends.
    bool composite_quad(cairo_t* cr, const PixelGrid& grid, const PixelBox& box, const Quad& q, double fx,
                        double fy, PlainTarget& plain) {
        const std::uint64_t hash = PictureKeyHash{}(key);
        std::size_t at = 0;
        const auto found = find(hash, key, at);
        if (found && !entries[*found].two_ends) {
            composite_entry(cr, grid, box, *found, plain);
            return true;
        }
        if (found) {
            const Entry& e = entries[*found];
            if (composite_split_in_place(cr, e.pixels, e.right_pixels, e.split.a, e.split.b,
                                         static_cast<int>(box.width), box.left + grid.x0, box.top + grid.y0,
                                         plain)) {
                trim();
                return true;
            }
            // Not in place here: the whole picture, found by its points.
        }
        Quad at_origin = q;
        at_origin.bounds.origin = {0, 0};
        const int w = static_cast<int>(box.width), h = static_cast<int>(box.height);
        outline.reset(grid.scale, fx, fy);
        draw_quad(outline, at_origin);
        if (!outline.ok) {
            // Arcs Cairo makes itself: the picture is drawn from the measures.
            const double scale = grid.scale;
            return composite(cr, grid, box, plain, [&](cairo_t* pc) {
                cairo_translate(pc, fx, fy);
                cairo_scale(pc, scale, scale);
                draw_quad(pc, at_origin);
            });
        }
        if (split_ends && w * h <= kInPlacePictureMaxPixels && in_place_ready(cr, plain) &&
            in_place_box_at(plain, box.left + grid.x0, box.top + grid.y0, w, h)) {
            // The ends of a rounded quad stay as they are when only its width changes (larger
            // pictures are composited faster by pixman whole).
            const auto split = split_of(outline, w);
            std::size_t ends[2] = {0, 0};
            if (split && composite_split(cr, grid, box, *split, plain, ends)) {
                if (!found) {
                    // Kept under the measures as well, so that the quad drawn again is found at once.
                    cairo_surface_t* left_end_surface = entries[ends[0]].surface;
                    cairo_surface_t* right_end_surface = entries[ends[1]].surface;
                    const PicturePixels right_end_pixels = entries[ends[1]].pixels;
                    const std::size_t right_end_bytes = entries[ends[1]].bytes;
                    const std::size_t index =
                        add(cairo_surface_reference(left_end_surface), hash, key, slot_of(hash, key));
                    Entry& both = entries[index];
                    both.right = cairo_surface_reference(right_end_surface);
                    both.two_ends = true;
                    both.right_pixels = right_end_pixels;
                    both.split = *split;
                    both.bytes += right_end_bytes;
                    bytes += right_end_bytes;
                }
                trim();
                return true;
            }
        }
        outline_key(outline_key_, outline, w, h);
        const std::uint64_t outline_hash = PictureKeyHash{}(outline_key_);
        std::size_t outline_at = 0;
        std::optional<std::size_t> index = find(outline_hash, outline_key_, outline_at);
        if (!index) {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(surface);
                return false;
            }
            cairo_t* pc = cairo_create(surface);
            replay(pc, outline, 0);
            cairo_destroy(pc);
            cairo_surface_flush(surface);
            index = add(surface, outline_hash, outline_key_, outline_at);
        }
        // Kept under the measures as well, so that the quad drawn again is found at once.
        if (!found)
            index = add(cairo_surface_reference(entries[*index].surface), hash, key, slot_of(hash, key));
        composite_entry(cr, grid, box, *index, plain);
        return true;
    }
    // The keys of the two ends of `outline`'s picture split at `split`, made in one pass over the
    // outline: each end's key holds the points of its side, relative to the end's first column,
    // the heights of the other side's, the kinds of the path's parts, the colours, the scale and
    // the end's size.
    static void end_keys(std::vector<std::uint64_t>& left_k, std::vector<std::uint64_t>& right_k,
                         const FixedOutline& outline, const OutlineSplit& split, int width, int height) {
        for (auto* k : {&left_k, &right_k}) {
            const bool left = k == &left_k;
            k->clear();
            k->push_back(left ? 2 : 3);
            key_double(*k, outline.scale);
            k->push_back(static_cast<std::uint64_t>(height) << 32 |
                         static_cast<std::uint32_t>(left ? split.a : width - split.b));
            for (const Rgba& c : outline.colours) key_rgba(*k, c);
        }
        // The parts' kinds as key_outline_ops packs them; each side's points, the other's heights.
        const std::int32_t right_origin = split.b * 256;
        NibbleWords kinds;
        for (const auto& op : outline.ops) {
            if (kinds.add(kind_code(op))) {
                left_k.push_back(kinds.word());
                right_k.push_back(kinds.word());
            }
            if (!FixedOutline::is_point(op)) continue;
            const std::uint64_t y = static_cast<std::uint32_t>(op.y);
            const std::uint64_t left_x = op.left ? static_cast<std::uint32_t>(op.x) : 0xFFFFFFFFu;
            const std::uint64_t right_x =
                op.left ? 0xFFFFFFFFu : static_cast<std::uint32_t>(op.x - right_origin);
            left_k.push_back(left_x << 32 | y);
            right_k.push_back(right_x << 32 | y);
        }
        left_k.push_back(kinds.tail());
        right_k.push_back(kinds.tail());
    }
    // Keeps the columns from `x`, `w` of them, of `from` as a picture of their own.
    static cairo_surface_t* columns_of(cairo_surface_t* from, int x, int w) {
        const int h = cairo_image_surface_get_height(from);
        cairo_surface_t* to = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(to) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(to);
            return nullptr;
        }
        cairo_surface_flush(to);
        const unsigned char* src = cairo_image_surface_get_data(from);
        unsigned char* dst = cairo_image_surface_get_data(to);
        const int src_stride = cairo_image_surface_get_stride(from),
                  dst_stride = cairo_image_surface_get_stride(to);
        for (int row = 0; row < h; ++row)
            std::copy_n(
                src + static_cast<std::ptrdiff_t>(row) * src_stride + static_cast<std::ptrdiff_t>(x) * 4,
                static_cast<std::size_t>(w) * 4, dst + static_cast<std::ptrdiff_t>(row) * dst_stride);
        cairo_surface_mark_dirty(to);
        return to;
    }
    // Composites the picture of `outline` (drawn in the box's pixels) in place from kept pictures
    // of its two ends, made when missing from one picture of the outline with its right end moved
    // next to its left; false when it must go another way.
    bool composite_split(cairo_t* cr, const PixelGrid& grid, const PixelBox& box, const OutlineSplit& split,
                         PlainTarget& plain, std::size_t (&ends)[2]) {
        const int w = static_cast<int>(box.width), h = static_cast<int>(box.height);
        end_keys(left_end, right_end, outline, split, w, h);
        const std::uint64_t left_hash = PictureKeyHash{}(left_end), right_hash = PictureKeyHash{}(right_end);
        std::size_t left_at = 0, right_at = 0;
        std::optional<std::size_t> left = find(left_hash, left_end, left_at);
        std::optional<std::size_t> right = find(right_hash, right_end, right_at);
        if (!left || !right) {
            const int shift = split.b - split.a - 1, narrow = w - shift;
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, narrow, h);
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(surface);
                return false;
            }
            cairo_t* pc = cairo_create(surface);
            replay(pc, outline, shift);
            cairo_destroy(pc);
            cairo_surface_flush(surface);
            cairo_surface_t* left_part = left ? nullptr : columns_of(surface, 0, split.a + 1);
            cairo_surface_t* right_part = right ? nullptr : columns_of(surface, split.a, narrow - split.a);
            cairo_surface_destroy(surface);
            if ((!left && left_part == nullptr) || (!right && right_part == nullptr)) {
                if (left_part != nullptr) cairo_surface_destroy(left_part);
                if (right_part != nullptr) cairo_surface_destroy(right_part);
                return false;
            }
            if (!left) left = add(left_part, left_hash, left_end, left_at);
            // The slot found for the right end may have moved with the left end's.
            if (!right) right = add(right_part, right_hash, right_end, slot_of(right_hash, right_end));
        }
        ends[0] = *left;
        ends[1] = *right;
        return composite_split_in_place(cr, entries[*left].pixels, entries[*right].pixels, split.a, split.b,
                                        w, box.left + grid.x0, box.top + grid.y0, plain);
    }
};

namespace {

bool rounded(const Quad& q) {
    return q.radii.top_left > 0 || q.radii.top_right > 0 || q.radii.bottom_right > 0 ||
           q.radii.bottom_left > 0;
}

std::size_t point_count(const Path& p) {
    std::size_t n = 0;
    for (const auto& s : p.subpaths) n += s.points.size();
    return n;
}

}  // namespace

std::optional<Bounds> op_ink_bounds(const DisplayOp& op) {
    if (const auto* q = std::get_if<Quad>(&op)) return grow(q->bounds, 1);
    if (const auto* t = std::get_if<TextLine>(&op)) {
        if (!t->line) return Bounds{};
        const float size = t->line->font_size;
        const float h = std::max(t->line_height, t->line->ascent + t->line->descent);
        return grow({t->origin, {t->line->width, h}}, size / 2 + 2);
    }
    if (const auto* p = std::get_if<PathOp>(&op)) {
        float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
        for (const auto& s : p->path.subpaths) {
            for (const auto& pt : s.points) {
                l = std::min(l, pt.x);
                t = std::min(t, pt.y);
                r = std::max(r, pt.x);
                b = std::max(b, pt.y);
            }
        }
        if (!(l <= r) || !std::isfinite(l) || !std::isfinite(r) || !std::isfinite(t) || !std::isfinite(b)) {
            return Bounds{};
        }
        float by = 1;
        if (const auto* s = std::get_if<Stroke>(&p->paint)) by += std::isfinite(s->width) ? 2 * s->width : 0;
        return grow({{l, t}, {r - l, b - t}}, by);
    }
    if (const auto* i = std::get_if<IconOp>(&op)) {
        const float half = std::hypot(i->bounds.size.width, i->bounds.size.height) / 2;
        const float cx = i->bounds.left() + i->bounds.size.width / 2;
        const float cy = i->bounds.top() + i->bounds.size.height / 2;
        return grow({{cx - half, cy - half}, {2 * half, 2 * half}}, 1);
    }
    return std::nullopt;
}

CairoPainter::CairoPainter(const PangoTextSystem& text, SvgIcons* icons)
    : text_(text), icons_(icons), pictures_(std::make_unique<Pictures>()) {}

CairoPainter::~CairoPainter() = default;

void CairoPainter::keep_pictures(bool on) const {
    pictures_->on = on;
    if (!on) pictures_->clear();
}

void CairoPainter::split_wide_pictures(bool on) const {
    pictures_->split_ends = on;
    pictures_->clear();
}

std::size_t CairoPainter::kept_pictures() const {
    // A picture may be kept under two keys.
    std::vector<const cairo_surface_t*> surfaces;
    surfaces.reserve(pictures_->entries.size());
    for (const auto& e : pictures_->entries) surfaces.push_back(e.surface);
    std::ranges::sort(surfaces);
    return static_cast<std::size_t>(std::ranges::unique(surfaces).begin() - surfaces.begin());
}

std::size_t CairoPainter::kept_picture_bytes() const { return pictures_->bytes; }

namespace {

// Rounded quads and filled paths of many points.
bool picture_candidate(const DisplayOp& op) {
    if (const auto* q = std::get_if<Quad>(&op)) return rounded(*q);
    const auto* p = std::get_if<PathOp>(&op);
    return p != nullptr && std::holds_alternative<Fill>(p->paint) &&
           point_count(p->path) >= kPicturePathPoints;
}

// The key of a rounded quad's picture in `box` at `scale`, and the quad's corner relative to
// the box in device pixels (`fx`, `fy`): the picture is drawn from what the key holds alone, so
// equal keys give equal pixels.
void quad_picture_key(std::vector<std::uint64_t>& key, const Quad& q, const PixelBox& box, double scale,
                      double& fx, double& fy) {
    key.clear();
    key_double(key, scale);
    // Whole pixels, at most kPictureMaxPixels each.
    key.push_back(static_cast<std::uint64_t>(box.width) << 32 | static_cast<std::uint64_t>(box.height));
    fx = d(q.bounds.left()) * scale - box.left;
    fy = d(q.bounds.top()) * scale - box.top;
    key.push_back(0);
    key_double(key, fx);
    key_double(key, fy);
    key_floats(key, q.bounds.size.width, q.bounds.size.height);
    key_floats(key, q.border.top, q.border.right);
    key_floats(key, q.border.bottom, q.border.left);
    key_floats(key, q.radii.top_left, q.radii.top_right);
    key_floats(key, q.radii.bottom_right, q.radii.bottom_left);
    key_rgba(key, q.fill);
    key_rgba(key, q.border_color);
}

// The device pixels inside `bounds` pushed as a clip under the transform of `cr` and inside
// every clip pushed before it: the rectangle's corners in 24.8 fixed point as Cairo's path holds
// them (the first corner transformed, the sides added as transformed distances).
std::optional<std::array<int, 4>> clip_interior(cairo_t* cr, const Bounds& bounds, const ClipInterior& in,
                                                bool& whole) {
    whole = false;
    if (!in.pushed.empty() && !in.pushed.back()) return std::nullopt;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double x = d(bounds.left()), y = d(bounds.top());
    const double w = d(bounds.size.width), h = d(bounds.size.height);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0) || !(w >= 0) || !(h >= 0)) return std::nullopt;
    const double dl = m.xx * x + m.x0, dt = m.yy * y + m.y0, dw = m.xx * w, dh = m.yy * h;
    constexpr double kLimit = 1 << 22;
    if (!(dl > -kLimit && dl + dw < kLimit && dt > -kLimit && dt + dh < kLimit && dw < kLimit && dh < kLimit))
        return std::nullopt;
    const std::int64_t fl = to_fixed(dl), ft = to_fixed(dt);
    // The far sides both ways Cairo might have them, the nearer taken.
    const std::int64_t fr = std::min(fl + to_fixed(dw), to_fixed(m.xx * (x + w) + m.x0));
    const std::int64_t fb = std::min(ft + to_fixed(dh), to_fixed(m.yy * (y + h) + m.y0));
    std::array<int, 4> box{static_cast<int>((fl + 255) >> 8), static_cast<int>((ft + 255) >> 8),
                           static_cast<int>(fr >> 8), static_cast<int>(fb >> 8)};
    // On the grid both ways, the rectangle clips whole pixels: Cairo keeps it as a region.
    whole = fl % 256 == 0 && ft % 256 == 0 && fr % 256 == 0 && fb % 256 == 0 &&
            fl + to_fixed(dw) == to_fixed(m.xx * (x + w) + m.x0) &&
            ft + to_fixed(dh) == to_fixed(m.yy * (y + h) + m.y0) &&
            (in.whole.empty() || in.whole.back() != 0);
    if (!in.pushed.empty()) {
        const auto& outer = *in.pushed.back();
        box = {std::max(box[0], outer[0]), std::max(box[1], outer[1]), std::min(box[2], outer[2]),
               std::min(box[3], outer[3])};
    }
    return box;
}

// Draws a rounded quad or a filled path of many points from its kept picture; false when it
// must be drawn directly (a transform off the pixel grid, a clip edge across it off the grid,
// a picture too large, a coordinate that is not finite).
bool draw_from_picture(CairoPainter::Pictures& pictures, cairo_t* cr, const DisplayOp& op,
                       const std::optional<Bounds>& ink, const std::optional<Bounds>& clip,
                       PlainTarget& plain) {
    if (!pictures.on || !ink || !picture_candidate(op)) return false;
    const auto* q = std::get_if<Quad>(&op);
    const auto* p = std::get_if<PathOp>(&op);
    if (p != nullptr && !finite_path(p->path)) return false;
    const auto grid = pixel_grid(cr);
    if (!grid || !clip_allows_picture(clip, *ink, *grid)) return false;
    const auto box = pixel_box(*ink, grid->scale);
    if (!box) return false;
    auto& key = pictures.key;
    if (q != nullptr) {
        double fx = 0, fy = 0;
        quad_picture_key(key, *q, *box, grid->scale, fx, fy);
        if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
        return pictures.composite_quad(cr, *grid, *box, *q, fx, fy, plain);
    }
    key.clear();
    key_double(key, grid->scale);
    key.push_back(static_cast<std::uint64_t>(box->width) << 32 | static_cast<std::uint64_t>(box->height));
    // The points in device pixels relative to the box: exact, as the direct fill computes
    // them (scale × coordinate + a whole offset).
    key.push_back(1);
    key_rgba(key, p->color);
    for (const auto& sp : p->path.subpaths) {
        key.push_back(sp.points.size() * 2 + (sp.closed ? 1 : 0));
        for (const auto& pt : sp.points) {
            key_double(key, d(pt.x) * grid->scale - box->left);
            key_double(key, d(pt.y) * grid->scale - box->top);
        }
    }
    const double scale = grid->scale, left = box->left, top = box->top;
    return pictures.composite(cr, *grid, *box, plain, [&](cairo_t* pc) {
        cairo_new_path(pc);
        for (const auto& sp : p->path.subpaths) {
            if (sp.points.empty()) continue;
            cairo_move_to(pc, d(sp.points.front().x) * scale - left, d(sp.points.front().y) * scale - top);
            for (std::size_t i = 1; i < sp.points.size(); ++i)
                cairo_line_to(pc, d(sp.points[i].x) * scale - left, d(sp.points[i].y) * scale - top);
            if (sp.closed) cairo_close_path(pc);
        }
        set_color(pc, p->color);
        cairo_set_fill_rule(pc, CAIRO_FILL_RULE_WINDING);
        cairo_fill(pc);
    });
}

}  // namespace

void CairoPainter::paint(_cairo* cr, const DisplayList& list, std::span<const Bounds> only,
                         std::span<const std::optional<Bounds>> ink,
                         std::span<const std::uint32_t> items) const {
    drawn_ = 0;
    // What each open push is, so a stray pop never closes the wrong kind (or the caller's).
    std::vector<bool> open;            // true: opacity group, false: clip
    std::vector<bool> skipped_layers;  // the same, of a clip's contents passed over, deep inside
    std::vector<float> alphas;
    // The clip in force (logical pixels) before each open push; none: only the target's edges.
    std::vector<std::optional<Bounds>> clips;
    std::optional<Bounds> in_force;
    PlainTarget plain;  // worked out again after every clip or group change
    plain.on = pictures_->on;
    ClipInterior interior;
    plain.interior = &interior;
    if (plain.on) {
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_rectangle_list_t* base = cairo_copy_clip_rectangle_list(cr);
        cairo_restore(cr);
        interior.base_known = base->status == CAIRO_STATUS_SUCCESS;
        for (int i = 0; interior.base_known && i < base->num_rectangles; ++i) {
            const cairo_rectangle_t& r = base->rectangles[i];
            const double l = r.x, tp = r.y, rt = l + r.width, b = tp + r.height;
            constexpr double kLimit = 1 << 22;
            if (l != std::floor(l) || tp != std::floor(tp) || rt != std::floor(rt) || b != std::floor(b) ||
                !(l > -kLimit && rt < kLimit && tp > -kLimit && b < kLimit)) {
                interior.base_known = false;
                break;
            }
            interior.base.push_back(
                {static_cast<int>(l), static_cast<int>(tp), static_cast<int>(rt), static_cast<int>(b)});
        }
        cairo_rectangle_list_destroy(base);
    }
    const bool have_ink = ink.size() == list.size();
    const bool subset = !items.empty();
    const std::size_t count = subset ? items.size() : list.size();
    const auto item_at = [&](std::size_t pos) -> std::size_t { return subset ? items[pos] : pos; };
    auto ink_of = [&](std::size_t index, const DisplayOp& op) {
        return have_ink ? ink[index] : op_ink_bounds(op);
    };
    // A tile's items lie apart in a list far larger than the caches: each is asked for a few
    // items ahead of its turn, with its ink; a rounded quad's picture is looked for ahead of
    // that in steps (Pictures::prefetch_slot). The transform stays the same through a paint, so
    // the key worked out ahead is the one its turn finds.
    constexpr std::size_t kPaintAhead = 16, kSlotAhead = 10, kEntryAhead = 6, kPixelsAhead = 2;
    std::array<std::uint64_t, kPaintAhead> ahead_hash{};
    // 0: no pictures, or a transform they cannot follow.
    double scale_ahead = 0;
    if (pictures_->on && have_ink) {
        if (const auto grid = pixel_grid(cr)) scale_ahead = grid->scale;
    }
    std::vector<std::uint64_t>& key_ahead = pictures_->key_ahead;
    for (std::size_t pos = 0; pos < count; ++pos) {
        if (pos + kPaintAhead < count) {
            const std::size_t ahead = item_at(pos + kPaintAhead);
            const auto* item = reinterpret_cast<const char*>(&list.items()[ahead]);
            __builtin_prefetch(item);
            __builtin_prefetch(item + sizeof(DisplayList::Item) - 1);
            if (have_ink) __builtin_prefetch(&ink[ahead]);
        }
        if (scale_ahead > 0) {
            std::uint64_t& hash = ahead_hash[(pos + kSlotAhead) % kPaintAhead];
            hash = 0;
            if (pos + kSlotAhead < count) {
                const std::size_t ahead = item_at(pos + kSlotAhead);
                const auto* q = std::get_if<Quad>(&list.items()[ahead].op);
                if (q != nullptr && rounded(*q) && ink[ahead]) {
                    if (const auto box = pixel_box(*ink[ahead], scale_ahead)) {
                        double fx = 0, fy = 0;
                        quad_picture_key(key_ahead, *q, *box, scale_ahead, fx, fy);
                        hash = PictureKeyHash{}(key_ahead);
                        pictures_->prefetch_slot(hash);
                    }
                }
            }
            if (const std::uint64_t h = ahead_hash[(pos + kEntryAhead) % kPaintAhead]; h != 0)
                pictures_->prefetch_entry(h);
            if (const std::uint64_t h = ahead_hash[(pos + kPixelsAhead) % kPaintAhead]; h != 0)
                pictures_->prefetch_pixels(h);
        }
        const std::size_t index = item_at(pos);
        const DisplayOp& op = list.items()[index].op;
        if (const auto* clip = std::get_if<PushClip>(&op)) {
            if (!only.empty() && !meets(clip->bounds, only)) {
                // Nothing inside can show: skip to the matching pop, which is the pop of its kind
                // that closes it (a pop of the other kind closes nothing, as below).
                // The kinds of the pushes open inside it, the innermost in the low bit (1: opacity);
                // past 64 deep, in `skipped_layers`.
                std::uint64_t kinds = 0;
                std::size_t depth = 0;
                skipped_layers.clear();
                for (; pos < count; ++pos) {
                    const DisplayOp& inner = list.items()[item_at(pos)].op;
                    if (std::holds_alternative<PushClip>(inner) ||
                        std::holds_alternative<PushOpacity>(inner)) {
                        if (depth >= 64) skipped_layers.push_back((kinds >> 63) != 0);
                        kinds = kinds << 1 | (std::holds_alternative<PushOpacity>(inner) ? 1u : 0u);
                        ++depth;
                    } else if (std::holds_alternative<PopClip>(inner) ||
                               std::holds_alternative<PopOpacity>(inner)) {
                        if ((kinds & 1) == (std::holds_alternative<PopOpacity>(inner) ? 1u : 0u)) {
                            kinds >>= 1;
                            --depth;
                            if (depth >= 64) {
                                kinds |= std::uint64_t{skipped_layers.back() ? 1u : 0u} << 63;
                                skipped_layers.pop_back();
                            }
                        }
                    }
                    if (depth == 0) break;
                }
                continue;
            }
            cairo_save(cr);
            cairo_new_path(cr);
            cairo_rectangle(cr, d(clip->bounds.left()), d(clip->bounds.top()), d(clip->bounds.size.width),
                            d(clip->bounds.size.height));
            cairo_clip(cr);
            plain.known = false;
            if (plain.on) {
                bool whole = false;
                interior.pushed.push_back(clip_interior(cr, clip->bounds, interior, whole));
                interior.whole.push_back(whole ? 1 : 0);
            }
            open.push_back(false);
            clips.push_back(in_force);
            in_force = intersect(in_force, clip->bounds);
        } else if (std::holds_alternative<PopClip>(op)) {
            if (!open.empty() && !open.back()) {
                cairo_restore(cr);
                plain.known = false;
                if (!interior.pushed.empty()) {
                    interior.pushed.pop_back();
                    interior.whole.pop_back();
                }
                open.pop_back();
                in_force = clips.back();
                clips.pop_back();
            }
        } else if (const auto* o = std::get_if<PushOpacity>(&op)) {
            // A layer holding one borderless quad is that quad with its alpha scaled: no group
            // surface to make and composite (a dense strip of translucent bars has thousands).
            if (index + 2 < list.size() && std::holds_alternative<PopOpacity>(list.items()[index + 2].op)) {
                if (const auto* q = std::get_if<Quad>(&list.items()[index + 1].op);
                    q != nullptr && borderless(*q)) {
                    const std::size_t quad = index + 1;
                    pos += 2;
                    const auto bounds = ink_of(quad, list.items()[quad].op);
                    if (!only.empty() && bounds && !meets(*bounds, only)) continue;
                    Quad faded = *q;
                    faded.fill.a *= std::clamp(o->opacity, 0.0f, 1.0f);
                    if (!draw_from_picture(*pictures_, cr, faded, bounds, in_force, plain) &&
                        (faded.fill.a <= 0 || rounded(faded) || !fill_plain_quad(cr, faded, plain)))
                        draw_quad(cr, faded);
                    ++drawn_;
                    continue;
                }
            }
            cairo_push_group(cr);
            plain.known = false;
            ++interior.groups;
            alphas.push_back(std::clamp(o->opacity, 0.0f, 1.0f));
            open.push_back(true);
        } else if (std::holds_alternative<PopOpacity>(op)) {
            if (!open.empty() && open.back()) {
                cairo_pop_group_to_source(cr);
                plain.known = false;
                --interior.groups;
                cairo_paint_with_alpha(cr, d(alphas.back()));
                alphas.pop_back();
                open.pop_back();
            }
        } else {
            const bool candidate = pictures_->on && picture_candidate(op);
            std::optional<Bounds> bounds;
            if (!only.empty() || candidate) bounds = ink_of(index, op);
            if (!only.empty() && bounds && !meets(*bounds, only)) continue;
            bool drew = false;
            if (candidate && draw_from_picture(*pictures_, cr, op, bounds, in_force, plain)) {
                drew = true;
            } else if (const auto* q = std::get_if<Quad>(&op)) {
                if (rounded(*q) || (borderless(*q) ? q->fill.a <= 0 || !fill_plain_quad(cr, *q, plain)
                                                   : !fill_bordered_plain_quad(cr, *q, plain)))
                    draw_quad(cr, *q);
                drew = true;
            } else if (const auto* t = std::get_if<TextLine>(&op)) {
                if (t->line) {
                    // The shaped runs carry their own colours.
                    text_.draw_line(cr, *t->line, t->origin.x,
                                    t->origin.y + t->line->baseline(t->line_height), 1.0f);
                    drew = true;
                }
            } else if (const auto* p = std::get_if<PathOp>(&op)) {
                drew = draw_path(cr, *p);
            } else if (const auto* i = std::get_if<IconOp>(&op)) {
                drew = icons_ != nullptr && icons_->draw(cr, *i);
            }
            if (drew) ++drawn_;
        }
    }
    // Close what the list left open.
    while (!open.empty()) {
        if (open.back()) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, d(alphas.back()));
            alphas.pop_back();
        } else {
            cairo_restore(cr);
        }
        open.pop_back();
    }
}

}  // namespace velmora::gui::render
