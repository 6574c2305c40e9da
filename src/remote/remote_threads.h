// The four threads of remote operation (audio out and in, CAT, spectrum),
// started and stopped together from the menus and at start-up.
#pragma once
#include "state/works.h"

// Starts the four remote threads whose flags are '0', saves the setup.
void StartThreadCommRemote(works* w);
// Stops the four remote threads, clears their errors, saves the setup.
void ExitThreadRemote(works* w);
