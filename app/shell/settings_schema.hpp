// The JSON Schema (draft 2020-12) of the settings file, written beside it so that an editor
// offers its keys, allowed values, defaults and descriptions.
#pragma once

#include <string>

namespace velmora::settings {

// The pretty-printed schema text, without a final newline.
std::string schema_text();

}  // namespace velmora::settings
