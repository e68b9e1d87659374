// The headless runner: the program's own start-up without a window or menu,
// then a list of actions carried out as fast as the host allows.
//
//   vantry-headless [--dir DIR] [-Model N] [-Tube N] [FILE] ACTION...
//
// Start-up is the program's: SDL with its dummy video and audio drivers,
// the application object's SetUp (defaults, the command line "-Model N",
// "-Tube N" and FILE, the machine reset with the ROM set read, then FILE
// opened), with DIR as the working directory (config/, roms/, discs/ ...).
// The actions, in the order given:
//   --run S          emulate S seconds of machine time (2,000,000 host
//                    cycles a second; decimals allowed)
//   --type TEXT      type TEXT on the BBC keyboard, each character held
//                    40 ms of machine time and released for 40 ms, with
//                    SHIFT where the keyboard needs it; letters go without
//                    SHIFT (capitals while CAPS LOCK is on); "\n" is
//                    RETURN, "\e" ESCAPE, "\\" a backslash
//   --down KEY       press one BBC key by name (SHIFT, CTRL, RETURN, F0 ...,
//   --up KEY         or a single character); BREAK is the reset line, as
//                    the front end's BREAK button: the processor is held
//                    in reset from --down BREAK (the rest of the machine
//                    runs on) and starts at --up BREAK
//   --text           print the teletext screen: 25 lines of 40 characters
//                    from the screen start the CRTC gives
//   --memory ADDR LEN  print LEN bytes from ADDR as the processor sees them
//                    (numbers decimal, or hexadecimal after "0x" or "&")
//   --command ID     carry out desktop menu command ID between slices, as a
//                    desktop front end would (TarnWin::OnMenuCommand)
//   --buffer FILE.png  save the 800 x 600 picture buffer as it stands, each
//                    pixel's byte a grey level (frontend/screenshot.h)
//   --save-state FILE  write the machine's state to FILE (a UEF state file)
//   --load-state FILE  read the machine's state from FILE
//   --bench          after each --run print "run K: " and its own figures, and
//                    at the end the whole run's emulated_cycles=N host_seconds=S mhz=M
//   --frames WHICH   from here on, all: every frame is drawn; none: no
//                    frame is drawn; paced (at start): about 25 a second of
//                    host time, as the fixed frame rate the runner uses
//                    decides (so which frames are drawn depends on the host)
// Exit status: 0 when every action ran; 2 for a bad option, 1 for a failed
// start-up (a FILE that cannot be opened among them) or action (a save to
// something that is not a regular file, a state file refused), each with the
// reason on standard error. SIGTERM or SIGINT stops the run within the
// action under way: the program shuts down as at the end of a run, then the
// signal ends it.
//
// The tool's main only calls HeadlessMain; tests drive the same functions
// in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/tarnwin.h"

// One key stroke of typed text: a matrix position, with or without SHIFT.
struct HeadlessKeystroke {
  int row;
  int column;
  bool shift;
};

struct HeadlessAction {
  enum Kind { Run, Type, Down, Up, Text, Memory, Screenshot, Buffer, Command, SaveState, LoadState, Frames };
  Kind kind = Run;
  double seconds = 0;                     // Run
  std::vector<HeadlessKeystroke> strokes; // Type
  std::string key;                        // Down, Up: the key's name
  int address = 0;                        // Memory
  int length = 0;                         // Memory
  std::string path;                       // Screenshot, Buffer: the PNG file; SaveState, LoadState
  int command = 0;                        // Command: the menu identifier
  FrameDrawing frames = FrameDrawing::Paced;  // Frames
};

struct HeadlessOptions {
  std::string dir;                       // empty: the current directory
  std::vector<std::string> programArgs;  // handed to the program's command line
  std::string file;                      // FILE, also among programArgs
  std::vector<HeadlessAction> actions;
  bool bench = false;
  std::string audioPath;                 // --audio: the WAV file sound goes to
};

// Reads the runner's words (without the program name); false with the
// reason for a bad option.
bool HeadlessParseArguments(const std::vector<std::string>& args, HeadlessOptions& options, std::string& error);

// The key strokes that type TEXT (escapes as for --type); false with the
// reason when a character has no key.
bool HeadlessTextToKeystrokes(const std::string& text, std::vector<HeadlessKeystroke>& strokes, std::string& error);

// The program's start-up in DIR with the given command line; false with the
// reason when it cannot start.
bool HeadlessStart(const HeadlessOptions& options, std::string& error);
// Destroys the application object and closes SDL and the log.
bool HeadlessStop();  // false when the audio file could not be written

// The actions. Emulation adds to the benchmark counters.
void HeadlessRunSeconds(double seconds);
void HeadlessType(const std::vector<HeadlessKeystroke>& strokes);
bool HeadlessKey(const std::string& name, bool down, std::string& error);
std::string HeadlessScreenText();
std::string HeadlessMemoryHex(int address, int length);
// Draws the next two frames (every frame due meanwhile, 40 ms of machine
// time) so the screen shows the machine as it stands, then saves it as PNG.
bool HeadlessScreenshot(const std::string& path, std::string& error);
// The state-file writer and reader on FILE; false with the reason when the
// file could not be written, or is not a state file that can be read.
bool HeadlessSaveState(const std::string& path, std::string& error);
bool HeadlessLoadState(const std::string& path, std::string& error);
// Carries out one action; its printed output is appended to output.
bool HeadlessPerform(const HeadlessAction& action, std::string& output, std::string& error);

int64_t HeadlessEmulatedCycles();
std::string HeadlessBenchLine();

// The whole tool: parse, start, act, report; returns the exit status.
int HeadlessMain(int argc, char** argv);
