// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process's memo of scale searches, shared by the bodies that search an image
// the editor works on: detection, the downscale, the preview and Save.
#include "engine/scale/search_memo.h"

namespace quarvel {

// One for the process, made at first use; it lives until the process ends.
ScaleSearchMemo& scale_search_memo();

}  // namespace quarvel
