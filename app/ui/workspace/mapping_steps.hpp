// What the mappings panel's row keys step a binding to: the next glue mode and the next
// controller encoding, and the encodings' labels.
#pragma once

#include <string>
#include <string_view>

#include "model/control/project_binding.hpp"

namespace velmora::ui {

// "absolute", "relative", "relative (offset)", "relative (signed)".
std::string_view encoding_label(control::encoding::Encoding encoding);
// The learn chip's encoding key: the label, then " (assumed)" while the encoding is a guess.
std::string learn_encoding_text(control::encoding::Encoding encoding, bool certain);
// 0 → 1 → 2 → 3 → 0.
control::encoding::Encoding next_encoding(control::encoding::Encoding encoding);
// absolute · scaled → pickup → jump → relative ×0.02 → toggle → increment → absolute · scaled;
// the reverse flag is kept.
control::Glue next_glue_mode(const control::Glue& glue);

}  // namespace velmora::ui
