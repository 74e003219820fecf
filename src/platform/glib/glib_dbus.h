// GDBus pieces every D-Bus user shares: a failed call's text for the user, and the process's
// shared buses opened the one way.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tolvane {

// The error's own text without GDBus's "GDBus.Error:NAME: " before it; "unknown error" for
// none. The error is left to the caller, unchanged.
std::string DbusErrorText(const GError* error);

// The same, and the error is freed.
std::string TakeDbusErrorText(GError* error);

// The D-Bus name of a remote error ("org.freedesktop.login1.NoSuchSession"); empty for others.
std::string RemoteErrorName(const GError* error);

// The process's shared system or session bus, waited for (only at start, before the loop runs),
// or null with *problem saying why. A bus that goes away does not end the program, which is
// GLib's default for shared buses. The caller owns the reference.
GDBusConnection* OpenSharedBus(GBusType type, std::string* problem);

}  // namespace tolvane
