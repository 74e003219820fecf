// Whether this program runs elevated (as administrator). Windows keeps the keys of a normally
// started program from elevated windows, an administrator's console among them; an elevated
// Tolvane types every barcode there too, so that is done on purpose and said at start.
#pragma once

#include <string>

namespace tolvane {

struct Win32ElevationCalls;

// The line said at start when this program runs elevated, or when that cannot be read (with
// the call and the reason); empty for a program started normally.
std::string ElevatedStartNotice();
std::string ElevatedStartNotice(const Win32ElevationCalls& calls);

// The safe way to type into an elevated window, for every line that says one takes no keys.
inline constexpr char kElevatedWindowWay[] =
    "Tolvane types there only when IT starts Tolvane as administrator on purpose";

}  // namespace tolvane
