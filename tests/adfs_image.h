// ADFS old-map floppy images for tests: a builder and an independent reader.
//
// The old map, in sectors 0 and 1: sector 0 holds the start sectors of up
// to 82 free spaces (3 bytes each) and at 0xFC-0xFE the disc's sector
// count; sector 1 holds their lengths, the disc identifier at 0xFB, the boot
// option at 0xFD and at 0xFE the end of the lists (3 x the number of free
// spaces). Byte 0xFF of each is its checksum. Directories are five sectors:
// a sequence number and "Hugo", up to 47 entries of 26 bytes (name with the
// attributes in the top bits, load, exec, length, start sector, sequence
// number), and a tail with the directory's name, its parent's sector, its
// title, the sequence number and "Hugo" again. The root, "$", is at sector 2.
//
// An .adl image holds 80 tracks of 16 sectors on each side, the sides
// interleaved track by track; ADFS numbers the sectors of side 0 first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AdfsObject {
  std::string name;                  // up to 10 characters
  bool directory = false;
  uint32_t load = 0, exec = 0;       // files
  std::vector<uint8_t> data;         // files
  std::vector<AdfsObject> children;  // directories
  long start = -1;                   // where the builder puts it; -1: next free
};

struct AdfsDisc {
  std::string title = "$";
  int bootOption = 0;  // *OPT 4,n
  long sectors = 2560; // 640K
  std::vector<AdfsObject> root;
};

constexpr int AdfsSectorBytes = 256;
constexpr int AdfsDirectorySectors = 5;

// Where logical sector `sector` of a disc of `discSectors` lies in its image
// file: interleaved sides for a two-sided disc (2560 sectors or more).
long AdfsImageOffset(long sector, long discSectors);

// The map sectors' checksum: the bytes from 254 down to 0 added into 255,
// each carry added back in.
uint8_t AdfsMapChecksum(const uint8_t* sector);

// The whole image; objects are stored in the order given, each directory
// before its children, from sector 7 on (or at their own start).
std::vector<uint8_t> AdfsBuildImage(const AdfsDisc& disc);

// A disc with "$" titled "VANTRY ADFS", *OPT 4,3, and !BOOT (an *EXEC text),
// PROG (a BASIC program printing "HELLO ADFS") and the directory SUB
// holding INNER (a BASIC program printing "INSIDE SUB").
AdfsDisc AdfsSampleDisc();

// The reader. Every object reached from "$", by its path ("$.SUB.INNER").
struct AdfsEntry {
  std::string path;
  bool directory = false;
  uint32_t load = 0, exec = 0, length = 0;
  long start = 0;
};

struct AdfsReading {
  std::string fault;  // empty when the image is consistent
  std::vector<AdfsEntry> entries;
  long sectors = 0;
  long freeSectors = 0;
  int bootOption = 0;
};

// Reads the map and the whole directory tree, and checks them against each
// other: both map checksums, the sector count, free spaces in order and
// apart, every directory's "Hugo" marks and sequence numbers, entries inside
// the disc, no two objects (or an object and a free space) sharing a
// sector, and every sector either used or free.
AdfsReading AdfsReadImage(const std::vector<uint8_t>& image);

// The bytes of a file found by the reader.
std::vector<uint8_t> AdfsFileData(const std::vector<uint8_t>& image, const AdfsEntry& entry, long discSectors);
