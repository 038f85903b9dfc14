// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/search_memo.h"

namespace quarvel {

ScaleSearchMemo& scale_search_memo() {
  static ScaleSearchMemo memo;
  return memo;
}

}  // namespace quarvel
