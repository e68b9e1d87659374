/*
 * Puts the machine's model, disc controller and Tube choices, its paging latches and its sound
 * settings back at their start values, so that a test in this process does not see what an earlier
 * test set.
 */
#include "tests/machine_globals.h"

#include "core/devices.h"
#include "core/tarnmem.h"
#include "core/tarnmem_state.h"
#include "tube/tube.h"
#include "video_sound/sound.h"

void ResetMachineGlobals() {
  MachineType = ModelB;
  Has8271Controller = 1;
  TubeEnabled = 0;
  Tube65C02Active = 0;
  Tube186Enabled = 0;
  TorchTube = 0;
  AcornZ80 = 0;
}

void ResetPagingState() {
  MappedBank = 0;
  ROMSEL = ACCON = 0;
  ShadowDisplayed = AllSeeShadow = VduSeesShadow = HazelPaged = AndyPaged = 0;
  RomselBit6 = RomselBit7 = BoardShadowEnable = BoardPrivate1K = BoardPrivate4K = BoardPrivate8K = 0;
  // Each of the 16 sideways banks is marked as not RAM.
  for (int bank = 0; bank < 16; ++bank) BankIsRam[bank] = 0;
}

void ResetSoundSettings() {
  SampleRate = 22050;
  Volume = 3;
  SoundChipEnabled = 1;
  PartSamples = 1;
  ExponentialVolume = 1;
  RelaySoundEnabled = 0;
  TapeSoundEnabled = 0;
  SoundEnabled = 0;
}
