// Entry points of modules that are not in the program yet.
//
// The application object's start-up and machine reset call into every
// device, the sound and screen back ends, the settings store and the desktop
// menu ticks. Where the module that owns such an entry point is not in the
// program yet, it is declared here and answered by core/placeholders.cpp,
// which lists the owner of each. When a module lands, its declarations move
// to its own header, its definitions replace the placeholders, and the
// includes of this header are pointed at the module's header instead.
#pragma once

#include <cstdint>
#include <string>

