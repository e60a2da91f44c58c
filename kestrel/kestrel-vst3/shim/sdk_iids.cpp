// Interface identifiers the SDK's helper sources use but do not define themselves.
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
}  // namespace Steinberg
