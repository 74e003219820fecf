// The callback that hands one line to whoever tells the user (stderr, the tray tip, a
// notification): one line per call, without "tolvane: " before it.
#pragma once

#include <functional>
#include <string>

namespace tolvane {

using Say = std::function<void(const std::string& line)>;

}  // namespace tolvane
