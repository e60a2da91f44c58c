// SvgIcons: the App's icons drawn through librsvg, tinted (the icon's alpha is the mask the
// tint fills) and rotated about their centre. Parsed documents are kept by asset path.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "gui/core/assets.hpp"
#include "gui/core/display_list.hpp"

struct _cairo;

namespace velmora::gui::render {

class SvgIcons {
public:
    // Installs the font aliases first, so an icon's text uses the pinned faces.
    explicit SvgIcons(const AssetSource& assets);
    ~SvgIcons();
    SvgIcons(const SvgIcons&) = delete;
    SvgIcons& operator=(const SvgIcons&) = delete;

    // Draws the icon into its bounds; an asset that is missing or no SVG draws nothing.
    // Returns whether it drew.
    bool draw(_cairo* cr, const IconOp& icon);

private:
    struct Handle;
    const AssetSource& assets_;
    std::map<std::string, std::shared_ptr<Handle>, std::less<>> handles_;
};

}  // namespace velmora::gui::render
