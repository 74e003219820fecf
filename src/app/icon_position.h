// Where a minimised window draws its icon: centred in the client area, in signed integer
// arithmetic with division truncating toward zero (a 30-pixel-high client and a 32-pixel
// icon give 0, not -1).
#pragma once

#include "app/dialog_host.h"

namespace tolvane {

constexpr Point IconDrawPosition(Size client, Size icon) {
  return Point{(client.cx - icon.cx + 1) / 2, (client.cy - icon.cy + 1) / 2};
}

}  // namespace tolvane
