// Pango shaping, the shaped-line cache and line drawing through PangoCairo.
#include "gui/render/pango_text_system.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pango/pangocairo.h>

#include "gui/render/fonts.hpp"

namespace velmora::gui::render {

namespace {

// Applies to the line cache and the wrap ranges separately. A map that has reached it is emptied
// whole before the next entry goes in, so no order of use is tracked.
constexpr std::size_t kCacheLimit = 20000;

// Pango offsets are never negative.
std::size_t to_size(int v) { return static_cast<std::size_t>(std::max(0, v)); }

// Where a run of `len` bytes from `start` ends: at the text's end at most, and past the rest of
// a character it would end inside (its run takes the whole character, as in FixedAdvanceText).
// Pango is never given an attribute boundary inside a character: it shapes the pieces as
// characters of their own and reads past the end of its table of the text's characters.
std::size_t run_end(std::string_view text, std::size_t start, std::size_t len) {
    // Taking the minimum before adding keeps a huge `len` from overflowing. In a text that starts
    // with a two-byte character, start 0 and len 1 give 1, which is a continuation byte, so the
    // end moves on to 2.
    std::size_t end = start + std::min(len, text.size() - start);  // runs start within the text
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end;
}

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// The line handed to callers together with the layout it was measured from, so that drawing uses
// the same shaping as measuring.
struct CachedLine {
    ShapedLine line;
    LayoutPtr layout;
};

guint16 channel16(float v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)); }

// Pango counts in 1/1024 of a pixel here: 13.5 px becomes 13824.
int pango_units(float px) { return static_cast<int>(std::lround(static_cast<double>(px) * PANGO_SCALE)); }

// Values enter the key as raw bytes, so floats match by bit pattern and not by numeric comparison.
void append_bits(std::string& key, const void* p, std::size_t n) {
    key.append(static_cast<const char*>(p), n);
}

// Writes the key of the line cache into `key`, replacing what it held.
void write_cache_key(std::string& key, std::string_view text, float font_size,
                     std::span<const TextRun> runs) {
    key.clear();
    key.reserve(text.size() + 16 + runs.size() * 40);
    append_bits(key, &font_size, sizeof font_size);
    for (const auto& run : runs) {
        append_bits(key, &run.len, sizeof run.len);
        append_bits(key, &run.color, sizeof run.color);
        const std::size_t n = run.font.family.size();
        // The length in front of the name marks where the name ends and the bytes of the next run
        // or the text begin.
        append_bits(key, &n, sizeof n);
        key += run.font.family;
    }
    key += text;
}

std::string cache_key(std::string_view text, float font_size, std::span<const TextRun> runs) {
    std::string key;
    write_cache_key(key, text, font_size, runs);
    return key;
}

// The caller frees the result. The absolute size is in pixels, not points, so the font map's
// resolution does not scale it.
PangoFontDescription* describe(const Font& font, float font_size) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_absolute_size(desc, static_cast<double>(font_size) * PANGO_SCALE);
    return desc;
}

}  // namespace

// Owns the Pango objects and both caches. The caches are mutable, so even const calls write to
// them and must not run at the same time on one object.
struct PangoTextSystem::Impl {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    mutable std::unordered_map<std::string, CachedLine> cache;
    // The key of the last lookup, whose storage each lookup writes its own into: a line found in
    // the cache is found without making a string.
    mutable std::string lookup_key;
    // Where each wrapped paragraph's lines start and end, by text, runs and width.
    mutable std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> line_ranges;

    Impl() {
        // Comes before the font map is made, so that the map sees the aliases from its first font
        // lookup.
        install_font_aliases();
        font_map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(font_map);
        cairo_font_options_t* options = cairo_font_options_create();
        // With metric and outline hinting off, and glyph position rounding off below, advances
        // keep their fractions and do not snap to whole pixels.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    // The cached layouts are destroyed after this body. Each holds its own reference to the
    // context, which therefore lives until the last of them is gone.
    ~Impl() {
        g_object_unref(context);
        g_object_unref(font_map);
    }

    // Lays the runs end to end from byte 0 and gives each its family, size and colour. Text after
    // the last run keeps the context's defaults.
    LayoutPtr make_layout(std::string_view text, float font_size, std::span<const TextRun> runs) const {
        LayoutPtr layout(pango_layout_new(context));
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        PangoAttrList* attrs = pango_attr_list_new();
        std::size_t start = 0;
        for (const auto& run : runs) {
            const std::size_t end = run_end(text, start, run.len);
            // Offsets are bytes with the end exclusive. The list takes ownership of the attribute,
            // so it is not freed here.
            auto add = [&](PangoAttribute* a) {
                a->start_index = static_cast<guint>(start);
                a->end_index = static_cast<guint>(end);
                pango_attr_list_insert(attrs, a);
            };
            add(pango_attr_family_new(run.font.family.c_str()));
            add(pango_attr_size_new_absolute(pango_units(font_size)));
            add(pango_attr_foreground_new(channel16(run.color.r), channel16(run.color.g),
                                          channel16(run.color.b)));
            // Pango reads a foreground alpha of 0 as unset and would draw the text opaque, so a
            // fully transparent colour gets 1 of 65535.
            add(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel16(run.color.a))));
            start = end;
        }
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
        return layout;
    }

    // Reads the first line of a layout that make_layout built from the same text and runs, and
    // turns Pango units into pixels. Without runs, ascent and descent keep their defaults.
    ShapedLine shape(std::string_view text, float font_size, std::span<const TextRun> runs,
                     PangoLayout* layout) const {
        ShapedLine line;
        line.text = std::string(text);
        line.font_size = font_size;
        for (const auto& run : runs) {
            // Metrics come from the requested fonts, not from fallback fonts Pango picked for
            // single characters, so a fallback glyph does not change the line's height.
            const auto m = metrics(run.font, font_size);
            line.ascent = std::max(line.ascent, m.ascent);
            line.descent = std::max(line.descent, m.descent);
        }
        PangoLayoutLine* pl = pango_layout_get_line_readonly(layout, 0);
        if (pl == nullptr) return line;
        // The logical width is the sum of the advances, so it counts trailing spaces, which have
        // no ink.
        PangoRectangle logical{};
        pango_layout_line_get_extents(pl, nullptr, &logical);
        line.width = static_cast<float>(logical.width) / PANGO_SCALE;
        // Each Pango run becomes a shaped run of the text run it starts in.
        std::vector<std::size_t> run_starts;
        // The starts must come from run_end, as in make_layout, or a run that ends inside a
        // character would be placed differently from its attributes.
        std::size_t s = 0;
        for (const auto& run : runs) {
            run_starts.push_back(s);
            s = run_end(text, s, run.len);
        }
        int x = 0;
        for (GSList* it = pl->runs; it != nullptr; it = it->next) {
            auto* item = static_cast<PangoGlyphItem*>(it->data);
            const auto offset = to_size(item->item->offset);
            // Finds the last run that starts at or before the item. With starts 0, 5 and 9, offset
            // 7 passes 5, stops at 9 and gives run 1.
            std::size_t r = 0;
            while (r + 1 < run_starts.size() && run_starts[r + 1] <= offset) ++r;
            ShapedRun out;
            if (!runs.empty()) {
                out.font = runs[r].font;
                out.color = runs[r].color;
            }
            PangoGlyphString* glyphs = item->glyphs;
            for (int g = 0; g < glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& info = glyphs->glyphs[g];
                // Cluster offsets count from the item's start, so the item's offset is added to
                // get a byte index into the whole text. The position is the pen before this
                // glyph's advance.
                out.glyphs.push_back({info.glyph, offset + to_size(glyphs->log_clusters[g]),
                                      static_cast<float>(x) / PANGO_SCALE});
                // The pen is summed in whole Pango units across all items and converted per glyph,
                // so rounding does not build up along the line.
                x += info.geometry.width;
            }
            line.runs.push_back(std::move(out));
        }
        return line;
    }

    FontMetrics metrics(const Font& font, float font_size) const {
        PangoFontDescription* desc = describe(font, font_size);
        PangoFontMetrics* m = pango_context_get_metrics(context, desc, nullptr);
        FontMetrics out{static_cast<float>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE,
                        static_cast<float>(pango_font_metrics_get_descent(m)) / PANGO_SCALE};
        pango_font_metrics_unref(m);
        pango_font_description_free(desc);
        return out;
    }

    // Returns the cached line, shaping it on a miss. The reference survives later insertions but
    // not a clearing of the cache, so use it before the next lookup, which may empty a full cache.
    const CachedLine& lookup(std::string_view text, float font_size, std::span<const TextRun> runs) const {
        write_cache_key(lookup_key, text, font_size, runs);
        if (auto it = cache.find(lookup_key); it != cache.end()) return it->second;
        if (cache.size() >= kCacheLimit) cache.clear();
        LayoutPtr layout = make_layout(text, font_size, runs);
        ShapedLine line = shape(text, font_size, runs, layout.get());
        // The key is copied into the map, not moved, so `lookup_key` keeps its storage for the
        // next lookup.
        return cache.emplace(lookup_key, CachedLine{std::move(line), std::move(layout)}).first->second;
    }
};

namespace {

bool soft_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Splits at newlines first, then breaks each paragraph to the width. There is one line at least:
// empty text gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<ShapedLine> PangoTextSystem::wrap(std::string_view text, float font_size, const Font& font,
                                              Rgba color, std::optional<float> width) const {
    std::vector<ShapedLine> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (!width || para.empty()) {
            lines.push_back(shape_line(para, font_size, font, color));
        } else {
            const TextRun run{para.size(), font, color};
            const std::span<const TextRun> runs(&run, 1);
            std::string key = cache_key(para, font_size, runs);
            // The ranges depend on the width as well, so its bytes extend the line key. The shaped
            // lines themselves come from shape_line each time.
            const float w = *width;
            append_bits(key, &w, sizeof w);
            auto it = impl_->line_ranges.find(key);
            if (it == impl_->line_ranges.end()) {
                if (impl_->line_ranges.size() >= kCacheLimit) impl_->line_ranges.clear();
                LayoutPtr layout = impl_->make_layout(para, font_size, runs);
                // A width past Pango's range (or not a number) wraps nothing.
                const double units = static_cast<double>(w) * PANGO_SCALE;
                // The negated comparison also catches NaN, which compares false. Pango takes -1 as
                // no wrapping, so a negative width is raised to 0 to keep it from meaning that. A
                // width of 100 becomes 102400.
                pango_layout_set_width(layout.get(), !(units < INT_MAX) ? -1 : std::max(0, pango_units(w)));
                // Breaks fall between words only, so a word wider than the width stays whole and
                // overflows its line.
                pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
                // Offsets count from the paragraph's start, not the text's, so an equal paragraph
                // elsewhere can use the same entry.
                std::vector<std::pair<std::size_t, std::size_t>> ranges;
                for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l != nullptr; l = l->next) {
                    const auto* line = static_cast<const PangoLayoutLine*>(l->data);
                    const auto from = static_cast<std::size_t>(std::max(0, line->start_index));
                    const auto to =
                        std::min(para.size(), from + static_cast<std::size_t>(std::max(0, line->length)));
                    ranges.emplace_back(from, to);
                }
                // White space where a line was broken ends that line and is not part of it.
                for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
                    // If "ab cd" breaks after the space, the ranges [0,3) and [3,5) become [0,2)
                    // and [3,5). A line of spaces alone shrinks to empty and no further. The
                    // paragraph's last line keeps its trailing spaces.
                    while (ranges[i].second > ranges[i].first && soft_space(para[ranges[i].second - 1])) {
                        --ranges[i].second;
                    }
                }
                it = impl_->line_ranges.emplace(std::move(key), std::move(ranges)).first;
            }
            for (const auto& [from, to] : it->second) {
                lines.push_back(shape_line(para.substr(from, to - from), font_size, font, color));
            }
        }
        if (nl == std::string_view::npos) break;
        // After a final newline this equals the text's size, which substr accepts, and the next
        // pass adds the empty last line.
        start = nl + 1;
    }
    return lines;
}

PangoTextSystem::PangoTextSystem() : impl_(std::make_unique<Impl>()) {}
PangoTextSystem::~PangoTextSystem() = default;

FontMetrics PangoTextSystem::metrics(const Font& font, float font_size) const {
    return impl_->metrics(font, font_size);
}

ShapedLine PangoTextSystem::shape_line(std::string_view text, float font_size,
                                       std::span<const TextRun> runs) const {
    return impl_->lookup(text, font_size, runs).line;
}

// Draws from a cached layout, not from the glyphs in `line`. A line with glyphs, shaped from one
// run as long as its text, gives the same key again and finds its entry; a key that differs is
// shaped anew.
void PangoTextSystem::draw_line(_cairo* cr, const ShapedLine& line, float x, float baseline_y,
                                float alpha) const {
    // The text runs again, from where each shaped run starts.
    std::vector<TextRun> runs;
    std::size_t covered = 0;
    for (const auto& run : line.runs) {
        if (run.glyphs.empty()) continue;
        // In right-to-left text the glyphs come in visual order, so the first one need not have
        // the lowest byte index.
        std::size_t start = run.glyphs.front().index;
        for (const auto& g : run.glyphs) start = std::min(start, g.index);
        // Pango also splits items where the script or fallback font changes. Neighbours with equal
        // font and colour are joined again as one text run.
        if (!runs.empty() && runs.back().font == run.font && runs.back().color == run.color) continue;
        // A run's length is known only once the next one starts. For "abcde" with a colour change
        // at byte 2, the first run gets 2 here and the last gets 5 - 2 = 3 after the loop. The
        // first run is made to start at 0, so leading bytes without a glyph are covered.
        if (!runs.empty())
            runs.back().len = start - covered;
        else
            start = 0;
        covered = start;
        runs.push_back({0, run.font, run.color});
    }
    if (runs.empty()) return;
    runs.back().len = line.text.size() - covered;
    const CachedLine& cached = impl_->lookup(line.text, line.font_size, runs);
    PangoLayoutLine* pl = pango_layout_get_line_readonly(cached.layout.get(), 0);
    if (pl == nullptr) return;
    // Pango draws the line with its left end on the baseline at the current point.
    cairo_move_to(cr, static_cast<double>(x), static_cast<double>(baseline_y));
    // The line is composed in a group and faded once as a whole, so overlapping glyphs do not show
    // through each other. This alpha multiplies the one in the run colours. The group stays set as
    // the context's source afterwards.
    if (alpha < 1.0f) {
        cairo_push_group(cr);
        pango_cairo_show_layout_line(cr, pl);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, static_cast<double>(alpha));
    } else {
        pango_cairo_show_layout_line(cr, pl);
    }
}

// Counts glyphs, not characters: Pango sets this bit in the glyph id when it found no font for a
// character.
std::size_t PangoTextSystem::unknown_glyphs(const ShapedLine& line) {
    std::size_t n = 0;
    for (const auto& run : line.runs) {
        for (const auto& g : run.glyphs) {
            if ((g.id & PANGO_GLYPH_UNKNOWN_FLAG) != 0) ++n;
        }
    }
    return n;
}

// Gives the family of the font Pango really used at byte `index`, which may be a fallback. An
// index outside the text gives an empty string.
std::string PangoTextSystem::face_at(std::string_view text, float font_size, const Font& font,
                                     std::size_t index) const {
    // Colour does not affect the face but is part of the cache key. Opaque black lets the lookup
    // share the entry of a line drawn in that colour.
    const TextRun run{text.size(), font, {0, 0, 0, 1}};
    const CachedLine& cached = impl_->lookup(text, font_size, std::span(&run, 1));
    PangoLayoutLine* pl = pango_layout_get_line_readonly(cached.layout.get(), 0);
    for (GSList* it = pl != nullptr ? pl->runs : nullptr; it != nullptr; it = it->next) {
        auto* item = static_cast<PangoGlyphItem*>(it->data);
        const auto start = to_size(item->item->offset);
        const auto end = start + to_size(item->item->length);
        if (index < start || index >= end) continue;
        PangoFontDescription* desc = pango_font_describe(item->item->analysis.font);
        // The name belongs to the description, so it is copied before that is freed.
        std::string family = pango_font_description_get_family(desc);
        pango_font_description_free(desc);
        return family;
    }
    return {};
}

// Counts shaped lines only. The wrap ranges are left out here and are kept by clear_cache; they
// hold plain offsets and refer to no cached line.
std::size_t PangoTextSystem::cached_lines() const { return impl_->cache.size(); }
void PangoTextSystem::clear_cache() { impl_->cache.clear(); }

}  // namespace velmora::gui::render
