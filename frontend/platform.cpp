// The console's platform: see platform.h.
#include "frontend/platform.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

extern char** environ;

static_assert(SOUND_MIXER_WRITE_PCM == 0xC0044D04u, "the OSS request that sets the PCM volume");

namespace {

// Which devices are in use: the console's own (under DeviceRoot) or the
// stand-in. The console build starts on its own devices.
#ifdef VANTRY_CONSOLE
bool OnConsoleDevices = true;
#else
bool OnConsoleDevices = false;
#endif
std::string DeviceRoot;

int DefaultDeviceRequest(int descriptor, unsigned long code, void* argument) {
  return ::ioctl(descriptor, code, argument);
}
int (*DeviceRequest)(int, unsigned long, void*) = DefaultDeviceRequest;

std::string DevicePath(const std::string& path) { return DeviceRoot + path; }

int OpenDevice(const char* path) {
  int descriptor;
  do {
    descriptor = ::open(DevicePath(path).c_str(), O_RDWR | O_CLOEXEC);
  } while (descriptor == -1 && errno == EINTR);
  return descriptor;
}

// The stand-in: the console's system-on-chip registers, 64 KB of 16-bit
// registers.
uint16_t ConsoleRegisters[ConsoleRegisterSize / 2];

// The descriptor the stand-in's memory device hands out (any value but -1).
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

void PlatformUseConsoleDevices(const std::string& root) {
  OnConsoleDevices = true;
  DeviceRoot = root;
}

void PlatformUseStandIn() {
  OnConsoleDevices = false;
  DeviceRoot.clear();
}

bool PlatformApplyDeviceRootVariable() {
  const char* value = std::getenv("VANTRY_DEVICE_ROOT");
  if (!OnConsoleDevices || !value) return true;
  // Set, the variable is meant to keep the program off the console's own
  // devices: a value that names no folder must not fall back to them (on a
  // desktop, /dev/mem is the host's physical memory).
  std::string problem;
  char* real = nullptr;
  struct stat info;
  if (value[0] != '/') {
    problem = *value ? "a relative path" : "empty";
  } else if (!(real = ::realpath(value, nullptr))) {
    problem = std::strerror(errno);
  } else if (::stat(real, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    problem = "not a folder";
  }
  if (!problem.empty()) {
    std::free(real);
    LogFatal("%sVANTRY_DEVICE_ROOT=%s is not the absolute path of a folder (%s): the program stops before it "
             "opens any device",
             LOG_POS, value, problem.c_str());
    return false;
  }
  // The root's own "/" would make every path the console's own again.
  DeviceRoot = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
  LogInfo("%sThe console's devices, module loader and launcher are looked for beneath %s", LOG_POS, real);
  std::free(real);
  return true;
}

const std::string& PlatformDeviceRoot() { return DeviceRoot; }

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

int PlatformOpenMemoryDevice() {
  if (OnConsoleDevices) return OpenDevice("/dev/mem");
  return PlatformMemoryDevicePresent ? MemoryDeviceDescriptor : -1;
}

void PlatformCloseMemoryDevice(int descriptor) {
  if (OnConsoleDevices && descriptor != -1) ::close(descriptor);
}

void* PlatformMapPhysical(int descriptor, uint32_t address, uint32_t length) {
  if (descriptor == -1) return nullptr;
  if (!OnConsoleDevices) {
    if (address == ConsoleRegisterBase && length <= ConsoleRegisterSize) return ConsoleRegisters;
    return nullptr;
  }
  // /dev/mem itself is a character device of no size; a regular file stands
  // in for it in tests, and must hold the whole range.
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return nullptr;
  if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) < 0ull + address + length)
    return nullptr;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, static_cast<off_t>(address));
  return mapping == MAP_FAILED ? nullptr : mapping;
}

bool PlatformOpenMmuPatch() {
  if (!OnConsoleDevices) return false;
  int descriptor = OpenDevice("/dev/mmuhack");
  if (descriptor == -1) return false;
  ::close(descriptor);
  return true;
}

void PlatformLoadMmuPatchModule() {
  if (!OnConsoleDevices) return;
  std::string loader = DevicePath("/sbin/insmod");
  char force[] = "-f";
  char module[] = "mmuhack.o";
  char* const arguments[] = {&loader[0], force, module, nullptr};
  pid_t child;
  if (posix_spawn(&child, loader.c_str(), nullptr, nullptr, arguments, environ) != 0) return;
  int status;
  while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
}

int PlatformOpenMixer() { return OnConsoleDevices ? OpenDevice("/dev/mixer") : -1; }

void PlatformCloseMixer(int descriptor) {
  if (OnConsoleDevices && descriptor != -1) ::close(descriptor);
}

bool PlatformMixerWritePcm(int descriptor, int value) {
  if (descriptor == -1) return false;
  if (!OnConsoleDevices) return true;
  int volume = value;
  return DeviceRequest(descriptor, SOUND_MIXER_WRITE_PCM, &volume) != -1;
}

void PlatformSetDeviceRequestFunction(int (*request)(int, unsigned long, void*)) {
  DeviceRequest = request ? request : DefaultDeviceRequest;
}

void PlatformFlushFileSystems() { ::sync(); }

int PlatformStartLauncher(const std::string& directory, const std::string& program) {
  if (!OnConsoleDevices) return -1;
  // Without its directory there is no launcher to start either.
  if (::chdir(DevicePath(directory).c_str()) != 0) return -1;
  const std::string path = DevicePath(program);
  // The launcher starts with the signal actions a program normally has.
  std::signal(SIGXFSZ, SIG_DFL);
  ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  return -1;
}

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
