// Builds Acorn DFS disc images in memory for tests: a catalogue in sectors 0
// and 1 of track 0 (title, boot option, file entries with their load and
// execution addresses) and the files' data from sector 2 on, as the DFS
// itself lays them out. SSD images are one side; DSD images interleave two
// sides track by track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DfsFile {
  std::string name;  // up to 7 characters
  char directory = '$';
  bool locked = false;
  uint32_t load = 0x1900;  // 18-bit addresses, as the catalogue holds them
  uint32_t exec = 0x8023;
  std::vector<uint8_t> data;
};

struct DfsDisc {
  std::string title;   // up to 12 characters
  int bootOption = 0;  // *OPT 4,n
  int tracks = 80;     // the disc size the catalogue claims: 40 or 80
  int cycle = 0;       // the catalogue's write count
  std::vector<DfsFile> files;  // stored from sector 2 in this order
};

constexpr int DfsSectorBytes = 256;
constexpr int DfsTrackBytes = 2560;

// One side: the catalogue and the files, padded to whole tracks. With
// `tracks` > 0 the image is that many tracks long (zeros after the files);
// with 0 it ends at the last track that holds data.
std::vector<uint8_t> DfsBuildSide(const DfsDisc& disc, int tracks = 0);

// Two sides of `tracks` tracks each, interleaved: side 0 track 0, side 1
// track 0, side 0 track 1, ...
std::vector<uint8_t> DfsInterleave(const std::vector<uint8_t>& side0, const std::vector<uint8_t>& side1, int tracks);

// A small disc: title "VANTRY TEST", *OPT 4,3 and the files !BOOT (a text
// file of commands), PROG (a BASIC program) and DATA (binary).
DfsDisc DfsSampleDisc();

// Text lines as the DFS stores a file that *EXEC reads: each line ends in
// a carriage return.
std::vector<uint8_t> DfsExecText(const std::vector<std::string>& lines);

// A tokenised BASIC program of one line, 10 PRINT "<text>", as SAVE stores
// it; `typed` keeps the space BASIC leaves after the line number when the
// line was typed as "10 PRINT".
std::vector<uint8_t> BasicPrintProgram(const std::string& text, bool typed = false);

// An image in which every byte tells where it is: byte i of sector r of track
// t on head h is (t * 7 + h * 101 + r * 13 + i) & 0xFF.
uint8_t DfsSignatureByte(int track, int head, int record, int index);
std::vector<uint8_t> DfsSignatureImage(int tracks, int heads);
