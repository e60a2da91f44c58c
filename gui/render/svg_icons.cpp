// Icon drawing through librsvg.
#include "gui/render/svg_icons.hpp"

#include <cmath>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "gui/render/fonts.hpp"

namespace velmora::gui::render {

// Owns one reference to a parsed document. A null `handle` records an asset that could not be
// loaded or parsed.
struct SvgIcons::Handle {
    RsvgHandle* handle = nullptr;
    ~Handle() {
        if (handle != nullptr) g_object_unref(handle);
    }
};

// Only a reference to `assets` is kept, so the source must outlive this object.
SvgIcons::SvgIcons(const AssetSource& assets) : assets_(assets) { install_font_aliases(); }
SvgIcons::~SvgIcons() = default;

bool SvgIcons::draw(_cairo* cr, const IconOp& icon) {
    auto it = handles_.find(icon.asset);
    // The entry is stored even when loading or parsing failed, so a bad asset is tried once and
    // later draws return false straight away.
    if (it == handles_.end()) {
        auto h = std::make_shared<Handle>();
        if (const auto bytes = assets_.load(icon.asset)) {
            GError* error = nullptr;
            h->handle = rsvg_handle_new_from_data(bytes->data(), bytes->size(), &error);
            if (error != nullptr) g_error_free(error);
        }
        it = handles_.emplace(icon.asset, std::move(h)).first;
    }
    RsvgHandle* handle = it->second->handle;
    if (handle == nullptr || icon.bounds.size.width <= 0 || icon.bounds.size.height <= 0) return false;

    const double cx = static_cast<double>(icon.bounds.left() + icon.bounds.size.width / 2);
    const double cy = static_cast<double>(icon.bounds.top() + icon.bounds.size.height / 2);
    cairo_save(cr);
    // The icon is rendered into a group of its own, since only its alpha is wanted and its colours
    // must not reach `cr`.
    cairo_push_group(cr);
    // Points go through these calls last to first: centre to the origin, rotate (in radians), then
    // back. Bounds with left 10 and width 20 turn about x = 20.
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, static_cast<double>(icon.rotation));
    cairo_translate(cr, -cx, -cy);
    const RsvgRectangle viewport{
        static_cast<double>(icon.bounds.left()), static_cast<double>(icon.bounds.top()),
        static_cast<double>(icon.bounds.size.width), static_cast<double>(icon.bounds.size.height)};
    GError* error = nullptr;
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    // The group is popped even when rendering failed, to keep Cairo's group stack balanced.
    // Popping also undoes the rotation, which the mask already contains.
    cairo_pattern_t* mask = cairo_pop_group(cr);
    if (ok) {
        cairo_set_source_rgba(cr, static_cast<double>(icon.tint.r), static_cast<double>(icon.tint.g),
                              static_cast<double>(icon.tint.b), static_cast<double>(icon.tint.a));
        cairo_mask(cr, mask);
    }
    cairo_pattern_destroy(mask);
    cairo_restore(cr);
    return ok;
}

}  // namespace velmora::gui::render
