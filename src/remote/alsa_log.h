// ALSA's own error messages (the library prints them on the error stream by
// itself): routed into the trace, each distinct message once per run, so a
// device the unit retries a hundred times gives one line, not a hundred.
#pragma once

// Installs the handler (once; later calls do nothing). Called before the
// first ALSA call that may fail.
void AlsaLogOnce();
