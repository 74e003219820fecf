// A connection of our own to a device's Serial Port: its SDP server names the channel, then
// an RFCOMM socket from the adapter that knows the device calls it. For when BlueZ cannot be
// asked to connect for us (another program holds the Serial Port profile).
#pragma once

#include <string>

namespace tolvane {

// Blocking (run off the main thread): the connected socket, or -1 with errno in *error.
int ConnectRfcomm(const std::string& local, const std::string& remote, int* error);

}  // namespace tolvane
