#include "tests/machine_globals.h"

#include "core/devices.h"
#include "core/tarnmem.h"
#include "tube/tube.h"

void ResetMachineGlobals() {
  MachineType = ModelB;
  Has8271Controller = 1;
  TubeEnabled = 0;
  Tube65C02Active = 0;
  Tube186Enabled = 0;
  TorchTube = 0;
  AcornZ80 = 0;
}
