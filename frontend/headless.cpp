// The headless runner: start-up, actions and their output.
#include "frontend/headless.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "frontend/sdlscreen.h"
#include "video_sound/video.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/regularfile.h"
#include "frontend/audiocapture.h"
#include "frontend/bbckeyboard.h"
#include "frontend/deskmenu.h"
#include "frontend/menu.h"
#include "frontend/platform.h"
#include "frontend/programfiles.h"
#include "frontend/screenshot.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "video_sound/sound.h"

namespace {

constexpr double HostCyclesPerSecond = 2000000.0;
// Long enough for the OS's keyboard scan (every 10 ms) to see each edge.
constexpr double KeyDownSeconds = 0.040;
constexpr double KeyUpSeconds = 0.040;
// Beyond this the run would take hours even at full speed.
constexpr double MaxRunSeconds = 100000.0;

int64_t EmulatedCycles = 0;
double HostSeconds = 0;

// The command line handed to the program; its file word must outlive the
// application object, which keeps a pointer to it.
std::vector<std::string> ProgramWords;
std::vector<char*> ProgramWordPointers;

const char* const Usage =
    "usage: vantry-headless [--dir DIR] [-Model N] [-Tube N] [FILE] ACTION...\n"
    "actions: --run S, --type TEXT, --down KEY, --up KEY, --text, --memory ADDR LEN, --bench,\n"
    "         --screenshot FILE.png, --buffer FILE.png (the picture buffer),\n"
    "         --audio FILE.wav (sound on for the whole run, written to the file),\n"
    "         --command ID, --save-state FILE, --load-state FILE,\n"
    "         --frames all|none|paced (which frames are drawn from here on)\n";

// Decimal, or hexadecimal after "0x" or "&"; the whole word must be read.
bool ParseNumber(const std::string& word, long& value) {
  const char* text = word.c_str();
  int base = 10;
  if (word.size() > 1 && word[0] == '&') {
    text += 1;
    base = 16;
  } else if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    text += 2;
    base = 16;
  }
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, base);
  return errno == 0 && *end == '\0';
}

bool IsKeyName(const std::string& name) { return name == "BREAK" || BbcKeyByName(name) != nullptr; }

// One UTF-8 character from position i.
std::string NextCharacter(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (i + length > text.size()) length = 1;
  return text.substr(i, length);
}

void AddNamedKey(const char* name, std::vector<HeadlessKeystroke>& strokes) {
  const BbcKey* key = BbcKeyByName(name);
  strokes.push_back({BbcKeyRow(*key), BbcKeyColumn(*key), false});
}

// The signal that asked the runner to stop (SIGTERM, SIGINT), 0 for none:
// every slice looks at it, so a long action ends within one.
volatile std::sig_atomic_t StopSignal = 0;

void NoteStopSignal(int signal) { StopSignal = signal; }

// Runs whole slices until at least `cycles` host cycles have passed, or a
// stop is asked for.
void RunCycles(int64_t cycles) {
  const auto start = std::chrono::steady_clock::now();
  int64_t done = 0;
  while (done < cycles && !StopSignal) {
    const int before = ClockCycles;
    CpuExecuteSlice();
    int64_t delta = static_cast<int64_t>(ClockCycles) - before;
    if (delta < 0) delta += ClockWrapLimit;  // the counter wrapped in this slice
    if (delta == 0) break;                   // a processor that does not advance
    done += delta;
  }
  EmulatedCycles += done;
  HostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool HeadlessTextToKeystrokes(const std::string& text, std::vector<HeadlessKeystroke>& strokes, std::string& error) {
  strokes.clear();
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      if (i + 1 >= text.size()) {
        error = "--type: a lone backslash ends the text (write \\\\ for a backslash)";
        return false;
      }
      const char escape = text[i + 1];
      if (escape == 'n') {
        AddNamedKey("RETURN", strokes);
      } else if (escape == 'e') {
        AddNamedKey("ESCAPE", strokes);
      } else if (escape == '\\') {
        AddNamedKey("\\", strokes);
      } else {
        error = std::string("--type: unknown escape \\") + escape + " (\\n, \\e and \\\\ are known)";
        return false;
      }
      i += 2;
      continue;
    }
    if (text[i] == '\n') {
      AddNamedKey("RETURN", strokes);
      ++i;
      continue;
    }
    const std::string character = NextCharacter(text, i);
    const BbcKey* key = nullptr;
    bool shift = false;
    if (!BbcKeyForCharacter(character, key, shift)) {
      error = "--type: no key of the BBC keyboard types '" + character + "'";
      return false;
    }
    strokes.push_back({BbcKeyRow(*key), BbcKeyColumn(*key), shift});
    i += character.size();
  }
  return true;
}

bool HeadlessParseArguments(const std::vector<std::string>& args, HeadlessOptions& options, std::string& error) {
  options = HeadlessOptions();
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    auto needValue = [&](const char* what) {
      error = word + " needs " + what;
      return false;
    };

    if (word == "--dir") {
      if (!hasValue) return needValue("a directory");
      options.dir = value;
      ++i;
    } else if (strcasecmp(word.c_str(), "-Model") == 0 || strcasecmp(word.c_str(), "-Tube") == 0) {
      if (!hasValue) return needValue("a number");
      long n = 0;
      const bool model = strcasecmp(word.c_str(), "-Model") == 0;
      if (!ParseNumber(value, n) || (model && (n < 0 || n > 3))) {
        error = word + " " + value + ": " + (model ? "the model is 0, 1, 2 or 3" : "the value is a number");
        return false;
      }
      options.programArgs.push_back(word);
      options.programArgs.push_back(value);
      ++i;
    } else if (word == "--run") {
      if (!hasValue) return needValue("a number of seconds");
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > MaxRunSeconds) {
        error = "--run " + value + ": the time is a number of seconds from 0 to 100000";
        return false;
      }
      HeadlessAction action;
      action.kind = HeadlessAction::Run;
      action.seconds = seconds;
      options.actions.push_back(action);
      ++i;
    } else if (word == "--type") {
      if (!hasValue) return needValue("the text to type");
      HeadlessAction action;
      action.kind = HeadlessAction::Type;
      if (!HeadlessTextToKeystrokes(value, action.strokes, error)) return false;
      options.actions.push_back(action);
      ++i;
    } else if (word == "--down" || word == "--up") {
      if (!hasValue) return needValue("a key name");
      if (!IsKeyName(value)) {
        error = word + " " + value + ": no such key (SHIFT, CTRL, BREAK, RETURN, ESCAPE, COPY, TAB, CAPSLOCK, "
                "SHIFTLOCK, DELETE, UP, DOWN, LEFT, RIGHT, F0-F9 or a single character)";
        return false;
      }
      HeadlessAction action;
      action.kind = word == "--down" ? HeadlessAction::Down : HeadlessAction::Up;
      action.key = value;
      options.actions.push_back(action);
      ++i;
    } else if (word == "--text") {
      HeadlessAction action;
      action.kind = HeadlessAction::Text;
      options.actions.push_back(action);
    } else if (word == "--memory") {
      if (i + 2 >= args.size()) return needValue("an address and a length");
      long address = 0, length = 0;
      if (!ParseNumber(args[i + 1], address) || !ParseNumber(args[i + 2], length) || address < 0 ||
          address > 0xFFFF || length < 1 || length > 0x10000 - address) {
        error = "--memory " + args[i + 1] + " " + args[i + 2] + ": the range must lie within 0-0xFFFF";
        return false;
      }
      HeadlessAction action;
      action.kind = HeadlessAction::Memory;
      action.address = static_cast<int>(address);
      action.length = static_cast<int>(length);
      options.actions.push_back(action);
      i += 2;
    } else if (word == "--bench") {
      options.bench = true;
    } else if (word == "--frames") {
      if (!hasValue) return needValue("all, none or paced");
      HeadlessAction action;
      action.kind = HeadlessAction::Frames;
      if (value == "all") action.frames = FrameDrawing::EveryFrame;
      else if (value == "none") action.frames = FrameDrawing::NoFrame;
      else if (value == "paced") action.frames = FrameDrawing::Paced;
      else {
        error = "--frames " + value + ": all, none or paced";
        return false;
      }
      options.actions.push_back(action);
      ++i;
    } else if (word == "--screenshot" || word == "--buffer") {
      if (!hasValue) return needValue("a PNG file name");
      HeadlessAction action;
      action.kind = word == "--buffer" ? HeadlessAction::Buffer : HeadlessAction::Screenshot;
      action.path = value;
      options.actions.push_back(action);
      ++i;
    } else if (word == "--command") {
      if (!hasValue) return needValue("a menu identifier");
      long id = 0;
      if (!ParseNumber(value, id) || id < 0 || id > 0x7FFFFFFF) {
        error = "--command " + value + ": the menu identifier is a number";
        return false;
      }
      if (!MenuCommandKnown(static_cast<int>(id))) {
        error = "--command " + value + ": no desktop menu command has that identifier";
        return false;
      }
      HeadlessAction action;
      action.kind = HeadlessAction::Command;
      action.command = static_cast<int>(id);
      options.actions.push_back(action);
      ++i;
    } else if (word == "--save-state" || word == "--load-state") {
      if (!hasValue) return needValue("a state file name");
      HeadlessAction action;
      action.kind = word == "--save-state" ? HeadlessAction::SaveState : HeadlessAction::LoadState;
      action.path = value;
      options.actions.push_back(action);
      ++i;
    } else if (word == "--audio") {
      if (!hasValue) return needValue("a WAV file name");
      options.audioPath = value;
      ++i;
    // The picture and sound captures (--screenshot FILE.png, --audio
    // FILE.wav) join this table with the modules that make them.
    } else if (!word.empty() && word[0] == '-') {
      error = "unknown option " + word;
      return false;
    } else {
      if (haveFile) {
        error = "only one FILE may be given (" + word + ")";
        return false;
      }
      haveFile = true;
      options.file = word;
      options.programArgs.push_back(word);
    }
  }
  return true;
}

bool HeadlessStart(const HeadlessOptions& options, std::string& error) {
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) {
    error = "cannot use " + options.dir + " as the working directory: " + std::strerror(errno);
    return false;
  }
  if (access("config/roms.cfg", R_OK) != 0) {
    error = "no ROM set here: config/roms.cfg cannot be read (" + std::string(std::strerror(errno)) + ")";
    return false;
  }

  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A test tool, also where it is built for the console and run under an
  // emulator of its processor: the console's devices are never touched.
  PlatformUseStandIn();
  LogOpen();

  ProgramWords.assign(1, "vantry-headless");
  ProgramWords.insert(ProgramWords.end(), options.programArgs.begin(), options.programArgs.end());
  ProgramWordPointers.clear();
  for (std::string& w : ProgramWords) ProgramWordPointers.push_back(&w[0]);
  ProgramWordPointers.push_back(nullptr);
  ProgramArgc = static_cast<int>(ProgramWords.size());
  ProgramArgv = ProgramWordPointers.data();

  if (!SdlStartUp(ProgramArgc, ProgramArgv)) {
    error = "SDL could not be set up";
    return false;
  }
  CreateAppObject();
  const int fileLoaded = AppObject->SetUp();
  FrameSkipReset();
  // A test tool runs flat out: the fixed frame rate, never sleeping,
  // whatever the program's own timing is.
  AppObject->timingMenuId = FixedFrameRateTimingMenuId;
  FixedRateHoldsRealTime = false;
  AppObject->ApplySpeedMenu();
  FrameDrawingRule = FrameDrawing::Paced;
  // The program carries on without a FILE it cannot open; a run meant for
  // that file would only measure the wrong machine.
  if (!options.file.empty() &&
      ProgramFileLocate(AppObject->appDirectory, options.file, ProgramFileKindOf(options.file)).empty()) {
    error = options.file + " cannot be opened";
    return false;
  }
  // Nor one it refuses (the log says why: an ADFS image for the Model B's
  // 8271, a file that is no disc image).
  if (!options.file.empty() && !fileLoaded) {
    error = options.file + " was not loaded";
    return false;
  }
  if (!options.audioPath.empty()) {
    // Sound on as the menu's Sound row turns it on, into the file instead of
    // a device: every sample in machine time.
    if (!AudioCaptureStart(options.audioPath)) {
      error = "cannot write " + options.audioPath;
      return false;
    }
    FrontEndSoundMode = 1;
    WantLowLatencySound = 0;
    AppObject->EnableSound(1);
    if (!SoundRunning) {
      error = "sound output did not start";
      return false;
    }
  }
  EmulatedCycles = 0;
  HostSeconds = 0;
  return true;
}

bool HeadlessStop() {
  bool ok = true;
  if (AudioCaptureActive()) {
    AppObject->EnableSound(0);
    ok = AudioCaptureFinish();
  }
  DestroyAppObject();
  SdlShutDown();
  ProgramArgc = 0;
  ProgramArgv = nullptr;
  LogClose();
  return ok;
}

void HeadlessRunSeconds(double seconds) { RunCycles(std::llround(seconds * HostCyclesPerSecond)); }

void HeadlessType(const std::vector<HeadlessKeystroke>& strokes) {
  for (const HeadlessKeystroke& stroke : strokes) {
    if (StopSignal) return;
    if (stroke.shift) KeyMatrixPress(0, 0);
    KeyMatrixPress(stroke.row, stroke.column);
    HeadlessRunSeconds(KeyDownSeconds);
    KeyMatrixRelease(stroke.row, stroke.column);
    if (stroke.shift) KeyMatrixRelease(0, 0);
    HeadlessRunSeconds(KeyUpSeconds);
  }
}

bool HeadlessKey(const std::string& name, bool down, std::string& error) {
  if (name == "BREAK") {
    BreakKey(down);
    return true;
  }
  const BbcKey* key = BbcKeyByName(name);
  if (!key) {
    error = "no such key: " + name;
    return false;
  }
  if (down) {
    KeyMatrixPress(BbcKeyRow(*key), BbcKeyColumn(*key));
  } else {
    KeyMatrixRelease(BbcKeyRow(*key), BbcKeyColumn(*key));
  }
  return true;
}

std::string HeadlessScreenText() {
  // The teletext start address the CRTC's R12 and R13 give (&7C00 for the
  // OS's mode 7).
  const int start = ((((CRTC_ScreenStartHigh ^ 0x20) + 0x74) & 0xFF) << 8) | CRTC_ScreenStartLow;
  std::string text;
  for (int row = 0; row < 25; ++row) {
    int address = start + row * 40;
    while (address >= 0x8000) address -= 0x400;  // the teletext screen wraps
    const unsigned char* line = TeletextScreenPointer(address, 40);
    for (int column = 0; column < 40; ++column) {
      const int c = line ? line[column] & 0x7F : ' ';
      text += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    text += '\n';
  }
  return text;
}

std::string HeadlessMemoryHex(int address, int length) {
  std::string text;
  char cell[8];
  for (int i = 0; i < length; ++i) {
    const int a = (address + i) & 0xFFFF;
    if (i % 16 == 0) {
      if (i) text += '\n';
      std::snprintf(cell, sizeof cell, "%04X:", a);
      text += cell;
    }
    std::snprintf(cell, sizeof cell, " %02X", ReadMemory(a) & 0xFF);
    text += cell;
  }
  text += '\n';
  return text;
}

bool HeadlessScreenshot(const std::string& path, std::string& error) {
  // The pacing draws about 25 frames a second of host time, which may be
  // many seconds of machine time apart: draw the next frames whatever it says.
  const FrameDrawing savedRule = FrameDrawingRule;
  FrameDrawingRule = FrameDrawing::EveryFrame;
  HeadlessRunSeconds(0.04);
  FrameDrawingRule = savedRule;
  std::string why;
  if (!SaveScreenPng(path, &why)) {
    error = "cannot save the screen to " + path + ": " + why;
    return false;
  }
  return true;
}

// The header every state file begins with: "UEF File!" and its NUL.
static bool IsStateFile(const std::string& path) {
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) return false;
  char header[10] = {0};
  const bool ok = std::fread(header, 1, sizeof header, file) == sizeof header &&
                  std::memcmp(header, "UEF File!", sizeof header) == 0;
  std::fclose(file);
  return ok;
}

bool HeadlessSaveState(const std::string& path, std::string& error) {
  std::string why;
  if (!UefWriteStateFile(path, &why)) {
    error = "cannot write the state file " + path + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  return true;
}

bool HeadlessLoadState(const std::string& path, std::string& error) {
  if (!IsStateFile(path)) {
    error = path + " cannot be read as a state file";
    return false;
  }
  // A file the machine cannot take (a model that does not exist, or whose
  // ROM set is incomplete) is refused with a message: the run fails with it.
  const unsigned messages = MessageBoxCount();
  if (!UefReadStateFile(path)) {
    // The message names the first fault.
    error = MessageBoxCount() != messages ? LastMessageBoxText() : path + " was refused: it cannot be used";
    return false;
  }
  return true;
}

bool HeadlessPerform(const HeadlessAction& action, std::string& output, std::string& error) {
  // The SHIFT held for a disc's autoboot is let go by the first key action,
  // as the front end lets it go at the first button.
  const bool keyAction = action.kind == HeadlessAction::Type || action.kind == HeadlessAction::Down ||
                         action.kind == HeadlessAction::Up;
  if (keyAction && AppObject && AppObject->autobootShift) {
    AppObject->autobootShift = 0;
    KeyMatrixRelease(0, 0);
  }
  switch (action.kind) {
    case HeadlessAction::Run: HeadlessRunSeconds(action.seconds); return true;
    case HeadlessAction::Type: HeadlessType(action.strokes); return true;
    case HeadlessAction::Down: return HeadlessKey(action.key, true, error);
    case HeadlessAction::Up: return HeadlessKey(action.key, false, error);
    case HeadlessAction::Text: output += HeadlessScreenText(); return true;
    case HeadlessAction::Memory: output += HeadlessMemoryHex(action.address, action.length); return true;
    case HeadlessAction::Screenshot: return HeadlessScreenshot(action.path, error);
    case HeadlessAction::Buffer: {
      std::string why;
      if (SavePictureBufferPng(action.path, &why)) return true;
      error = "cannot save the picture buffer to " + action.path + ": " + why;
      return false;
    }
    case HeadlessAction::Command: AppObject->OnMenuCommand(action.command); return true;
    case HeadlessAction::SaveState: return HeadlessSaveState(action.path, error);
    case HeadlessAction::LoadState: return HeadlessLoadState(action.path, error);
    case HeadlessAction::Frames: FrameDrawingRule = action.frames; return true;
  }
  error = "unknown action";
  return false;
}

int64_t HeadlessEmulatedCycles() { return EmulatedCycles; }

// Emulated cycles, the host time they took and the emulated MHz.
static std::string BenchFigures(int64_t cycles, double seconds) {
  const double mhz = seconds > 0 ? cycles / seconds / 1e6 : 0.0;
  char line[128];
  std::snprintf(line, sizeof line, "emulated_cycles=%lld host_seconds=%.3f mhz=%.1f\n",
                static_cast<long long>(cycles), seconds, mhz);
  return line;
}

std::string HeadlessBenchLine() { return BenchFigures(EmulatedCycles, HostSeconds); }

int HeadlessMain(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) fails with EFBIG and is
  // reported as a full disc is, the file it would replace kept whole: the
  // signal's own action would end the runner part-way through a save.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  HeadlessOptions options;
  std::string error;
  if (!HeadlessParseArguments(args, options, error)) {
    std::fprintf(stderr, "vantry-headless: %s\n%s", error.c_str(), Usage);
    return 2;
  }
  if (!HeadlessStart(options, error)) {
    std::fprintf(stderr, "vantry-headless: %s\n", error.c_str());
    return 1;
  }
  // SIGTERM and SIGINT stop the run at once (SDL's own handlers would only
  // queue a quit event that nothing here reads): the action under way ends
  // within a slice, the program shuts down as at the end of the run (disc
  // writes and captures complete), and the signal then ends it as it would
  // have.
  struct sigaction stop = {};
  stop.sa_handler = NoteStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  int runs = 0;
  for (const HeadlessAction& action : options.actions) {
    if (StopSignal) break;
    std::string output;
    const int64_t cyclesBefore = EmulatedCycles;
    const double secondsBefore = HostSeconds;
    const bool ok = HeadlessPerform(action, output, error);
    // Each --run on its own, so a benchmark can leave out the boot and the typing.
    if (ok && options.bench && action.kind == HeadlessAction::Run) {
      output += "run " + std::to_string(++runs) + ": " +
                BenchFigures(EmulatedCycles - cyclesBefore, HostSeconds - secondsBefore);
    }
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    if (!ok) {
      std::fprintf(stderr, "vantry-headless: %s\n", error.c_str());
      HeadlessStop();
      return 1;
    }
  }
  if (StopSignal) {
    const int signal = StopSignal;
    std::fprintf(stderr, "vantry-headless: stopped by signal %d\n", signal);
    HeadlessStop();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
  }
  if (options.bench) std::fputs(HeadlessBenchLine().c_str(), stdout);
  if (!HeadlessStop()) {
    std::fprintf(stderr, "vantry-headless: writing %s failed\n", options.audioPath.c_str());
    return 1;
  }
  return 0;
}
