// The 8271's in-memory discs and the DFS image files behind them.
//
// The Model B's 8271 controller (peripherals/disc8271) never reads an image
// file while it runs. A disc image is read whole into Disc8271Store when it
// is inserted: two drives, two heads (surfaces), 80 tracks per surface, each
// track ten 256-byte sectors with the IDs a DFS format gives them (cylinder =
// track, record 0-9, head). The controller's commands read and write those
// sectors; a track that a Write Data or Format command has filled is written
// back to its image file at once, one track per write, nothing cached.
//
// Image layouts (no header, 2560 bytes per track):
//   SSD  one surface:  track t at t * 2560
//   DSD  two surfaces: track t of head h at (2t + h) * 2560 (sides alternate)
// A file shorter than its tracks loads with the missing sectors zero; an
// empty file, or one longer than 80 tracks, is no floppy and is refused.
//
// Use:
//   Disc8271LoadSsd / Disc8271LoadDsd  insert an image (records the front
//       end's disc slot); they check the catalogue for a wrong layout.
//   Disc8271FreeDriveStore / Disc8271EjectDrive  empty a drive.
//   Disc8271SetWritable / Disc8271GetWritable  write protection. Every drive
//       starts write-protected. Writes are asked for by "TarnDiscWrites", a
//       state file or the write-protect toggle, and a drive accepts them only
//       while its image file opens for update, so that no write the DFS sees
//       succeed can miss the file; the reason is logged when it does not.
//   Disc8271WriteTrackBack  one track back to the file (called by the
//       controller).
//   Disc8271InitialiseStore  the first controller reset: clears the store and
//       reads "TarnDiscLoad" (or "TarnDiscLoad0"), "TarnDiscLoad1" and
//       "TarnDiscWrites" from the environment, once ("TarnDiscWrites" asks
//       for writes on the 1770's drives too).
//       The file name is the whole rest of a "TarnDiscLoad" value.
//   DfsCreateBlankImage  makes and inserts an empty DFS image.
//
// Image names are kept whole: a reset or a write-back always opens the very
// file that was loaded.
#pragma once

#include <cstdint>
#include <string>

constexpr int Disc8271Drives = 2;
constexpr int Disc8271Heads = 2;
constexpr int Disc8271Tracks = 80;
constexpr int Disc8271SectorsPerTrack = 10;
constexpr int Disc8271SectorBytes = 256;
constexpr int Disc8271TrackBytes = Disc8271SectorsPerTrack * Disc8271SectorBytes;

struct Disc8271SectorRecord {
  // ID word: bits 0-6 the cylinder the sector claims, 7-11 its record
  // number, bit 12 the head.
  uint16_t id;
  int32_t length;       // bytes in the sector: always 256
  unsigned char flags;  // bit 0 deleted data (cleared on load, never set)
  unsigned char* data;  // the sector's bytes, zero-filled when created
};

inline int Disc8271IdCylinder(const Disc8271SectorRecord& s) { return s.id & 0x7F; }
inline int Disc8271IdRecord(const Disc8271SectorRecord& s) { return (s.id >> 7) & 0x1F; }
inline int Disc8271IdHead(const Disc8271SectorRecord& s) { return (s.id >> 12) & 1; }

struct Disc8271TrackRecord {
  int32_t logicalSectors;  // 10 on load; read by nothing
  int32_t sectorCount;     // entries in sectors: the record searches scan this many
  Disc8271SectorRecord* sectors;  // record 0 first, or null: the track is empty
  int32_t gap1, gap3, gap5;       // 0 on load; read by nothing
};

// [drive][head][track]. A drive holds a disc while its track 0 of head 0 is
// not empty.
extern Disc8271TrackRecord Disc8271Store[Disc8271Drives][Disc8271Heads][Disc8271Tracks];
extern std::string Disc8271ImageName[Disc8271Drives];  // "" after eject
extern int Disc8271HeadCount[Disc8271Drives];  // 1 after an SSD, 2 after a DSD, 0 before any
// 1: the drive accepts Write Data and Format (writes are wanted and the
// image opens for update). The controller reads it.
extern int Disc8271Writable[Disc8271Drives];
// 1: writes are wanted for the drive, whatever image it holds.
extern int Disc8271WritesWanted[Disc8271Drives];
extern int Disc8271StoreInitialised;

bool Disc8271DriveHoldsDisc(int drive);

// False, with a message, for a file that cannot be opened or is no floppy
// (empty, or larger than 80 tracks of its sides): the drive keeps its disc.
bool Disc8271LoadSsd(const std::string& fileName, int drive, int head, int trackCount);
// Why an image of `heads` sides cannot be loaded (it is no regular file,
// does not open, is empty or too large), without a message; empty when it
// can.
std::string Disc8271ImageProblem(const std::string& fileName, int heads);
bool Disc8271LoadDsd(const std::string& fileName, int drive, int trackCount);
void Disc8271FreeDriveStore(int drive);
void Disc8271EjectDrive(int drive);
void Disc8271ClearTrackTable();
// Asks for writes (flag 1) or write protection (0); with 1 it also warns
// about a catalogue that writes would corrupt.
void Disc8271SetWritable(int drive, int flag);
// The same without the catalogue check (the state-file loader).
void Disc8271WantWrites(int drive, int flag);
int Disc8271GetWritable(int drive);
// Returns true when the whole track reached the file; when it did not, the
// track in the store is put back to what the file holds (the failed write
// left the file as it was), as a drive that faulted wrote nothing.
bool Disc8271WriteTrackBack(int drive, int head, int track);
// Whether the drive's image file can hold the whole disc (80 tracks of its
// sides), room reserved for it: a short image on a full host disc would
// take a catalogue and then not the data it lists. False, with the message
// box a failed write shows, when it cannot.
bool Disc8271ImageHasRoom(int drive);

// One environment value "D|S|A:tracks:filename" for a drive.
void DiscLoadFromEnvSpec(int drive, const std::string& text);
// The parsed form of that value: false when it is malformed (the letter is
// not checked here; tracks must be 1-80).
struct DiscEnvValue {
  char type;
  int tracks;
  std::string fileName;
};
bool DiscParseEnvValue(const std::string& text, DiscEnvValue* parsed);
// Whether a "TarnDiscWrites" value (null when unset) asks for writes: any
// value but "0", "no" and the empty one.
bool DiscWritesAskedFor(const char* value);

void DfsCreateBlankImage(const std::string& fileName, int drive, int sides, int trackCount);

// The DFS catalogue plausibility test on a catalogue's two sectors: true
// when they look like a catalogue; *files receives its file count.
bool DfsLooksLikeCatalogue(const unsigned char* sector0, const unsigned char* sector1, int* files);

// The first controller reset: empty store, environment read once.
void Disc8271InitialiseStore();
