// The service shell, opened from the keyboard's service key and from the
// remote-service menu.
#pragma once

constexpr const char* kServiceShellCmd = "/opt/sshshell";

// Launches the service shell ("/opt/sshshell") and waits for it; a command
// on the machine itself, so off the unit it is only recorded.
void RemoteConnection();
