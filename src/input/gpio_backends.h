// What the GPIO back-ends share behind GpioOpenPort: the mapping of the
// simulated block file and its lockstep with the board monitor, and the
// character-device back-end's entry.
#pragma once
#include <string>

#include "input/gpio_port.h"
#include "input/gpio_sim_block.h"

// Maps the simulated block file (made when missing; an absolute path lies
// under the root). Returns 0, 8 when it cannot be opened, -1 when mapping fails.
int GpioSimMap(const std::string& path, gpiosim::Block** block);
// Unmaps a block GpioSimMap mapped.
void GpioSimUnmap(gpiosim::Block* block);
// Waits until the attached board monitor has handled every write so far.
void GpioSimSync(gpiosim::Block* block);

// Opens the GPIO character device NAME ("gpiochip0", a chip label, a path
// under the root, or "sim:PATH" for its lines on the simulated block).
// Returns 0, 8 when the chip cannot be opened or has too few lines.
int GpioChipOpen(const std::string& name, GpioPort* port);
