// The controller's protection thresholds taken from the band configuration
// rows, and the start-up list that sends them at their place.
#pragma once
#include "state/works.h"

// Band thresholds: queues "TS" when the frequency enters another configuration row
// (or, without rows, the built-in quadruple once).
void SearchCambioSoglie_TS(works* w);
// Queues the controller start-up commands, in their fixed order.
void InitMicroCmd(works* w);
