// The state of the open import sheet; its fields come with the sheet's own drawing.
#pragma once

namespace velmora::ui {

struct ImportSheetState {
    friend bool operator==(const ImportSheetState&, const ImportSheetState&) = default;
};

}  // namespace velmora::ui
