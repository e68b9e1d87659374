// The console's platform on this host: see platform.h.
#include "frontend/platform.h"

#include <unistd.h>

namespace {

// The console's system-on-chip registers, 64 KB of 16-bit registers.
uint16_t ConsoleRegisters[ConsoleRegisterSize / 2];

// The descriptor the memory device hands out (any value but -1 does).
const int MemoryDeviceDescriptor = 3;

void (*DelayFunction)(Uint32) = nullptr;

void SetRegister(uint32_t offset, uint16_t value) { ConsoleRegisters[offset / 2] = value; }

struct KeyButton {
  int key;
  int button;
};

// Desktop keys standing for the console's buttons.
const KeyButton KeyButtons[] = {
    {SDLK_UP, Gp2xUp},     {SDLK_DOWN, Gp2xDown}, {SDLK_LEFT, Gp2xLeft},
    {SDLK_RIGHT, Gp2xRight}, {SDLK_RETURN, Gp2xStart}, {SDLK_a, Gp2xA},
    {SDLK_b, Gp2xB},       {SDLK_x, Gp2xX},       {SDLK_y, Gp2xY},
    {SDLK_s, Gp2xSelect},
};

// The power-on state: PLL value 0x4904 (M 73, P 1, S 0) and divider 0, the
// console's 200 MHz setting, which runs at 199,065,600 Hz.
struct RegisterInit {
  RegisterInit() { PlatformResetConsoleRegisters(); }
} RegisterInitAtStart;

}  // namespace

bool PlatformMemoryDevicePresent = true;

void PlatformResetConsoleRegisters() {
  for (uint16_t& r : ConsoleRegisters) r = 0;
  SetRegister(0x910, 0x4904);
  SetRegister(0x912, 0x4904);
  SetRegister(0x91C, 0x0000);
  SetRegister(0x28E4, 0x0000);
  SetRegister(0x290C, 0x0140);
}

uint16_t* PlatformConsoleRegisters() { return ConsoleRegisters; }

int PlatformOpenMemoryDevice() { return PlatformMemoryDevicePresent ? MemoryDeviceDescriptor : -1; }

void PlatformCloseMemoryDevice(int) {}

void* PlatformMapPhysical(int descriptor, uint32_t address, uint32_t length) {
  if (descriptor == -1) return nullptr;
  if (address == ConsoleRegisterBase && length <= ConsoleRegisterSize) return ConsoleRegisters;
  return nullptr;
}

bool PlatformOpenMmuPatch() { return false; }

void PlatformLoadMmuPatchModule() {}

int PlatformOpenMixer() { return -1; }

void PlatformCloseMixer(int) {}

bool PlatformMixerWritePcm(int descriptor, int) { return descriptor != -1; }

void PlatformFlushFileSystems() { ::sync(); }

int PlatformStartLauncher(const std::string&, const std::string&) { return -1; }

int PlatformKeyToButton(int key) {
  for (const KeyButton& k : KeyButtons)
    if (k.key == key) return k.button;
  return -1;
}

int PlatformPollEvent(SDL_Event* event) {
  if (!SDL_PollEvent(event)) return 0;
  if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) {
    int button = PlatformKeyToButton(event->key.keysym.sym);
    if (button >= 0) {
      bool down = event->type == SDL_KEYDOWN;
      SDL_Event joy;
      joy.jbutton.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
      joy.jbutton.which = 0;
      joy.jbutton.button = static_cast<Uint8>(button);
      joy.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
      *event = joy;
    }
  }
  return 1;
}

#ifdef VANTRY_CONSOLE
Uint32 PlatformVideoFlags() { return SDL_FULLSCREEN | SDL_HWPALETTE | SDL_HWSURFACE; }
#else
Uint32 PlatformVideoFlags() { return SDL_HWPALETTE | SDL_HWSURFACE; }
#endif

void PlatformDelay(Uint32 milliseconds) {
  if (DelayFunction)
    DelayFunction(milliseconds);
  else
    SDL_Delay(milliseconds);
}

void PlatformSetDelayFunction(void (*delay)(Uint32)) { DelayFunction = delay; }
