// Defaults of the shared context and the controller start-up commands.
#pragma once
#include "core/works.h"

// Writes the defaults of the context fields that start-up and a factory
// reset restore; every other field keeps its value.
void InitGlobalVar(works* w);
// Queues the controller start-up commands, in their fixed order.
void InitMicroCmd(works* w);
