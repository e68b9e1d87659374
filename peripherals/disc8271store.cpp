#include "peripherals/disc8271store.h"

#include <sys/stat.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/devices.h"
#include "core/regularfile.h"
#include "core/safewrite.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "peripherals/discslots.h"
#include "peripherals/disc8271.h"

Disc8271TrackRecord Disc8271Store[Disc8271Drives][Disc8271Heads][Disc8271Tracks];
std::string Disc8271ImageName[Disc8271Drives];
int Disc8271HeadCount[Disc8271Drives];
int Disc8271Writable[Disc8271Drives];
int Disc8271WritesWanted[Disc8271Drives];
int Disc8271StoreInitialised = 0;

constexpr int ImageKindSsd = 0;
constexpr int ImageKindDsd = 1;
constexpr int ImageKindAdfs = 2;
// The longest file name an environment value may give.
constexpr size_t EnvNameLimit = 1023;

static void ShowBox(const std::string& text, const char* caption, int style) {
  MessageBoxStub(AppWindowHandle(), text.c_str(), caption, style);
}

static bool ValidDrive(int drive) { return drive >= 0 && drive < Disc8271Drives; }

bool Disc8271DriveHoldsDisc(int drive) {
  return ValidDrive(drive) && Disc8271Store[drive][0][0].sectors != nullptr;
}


// Whether the image can be written in place ("r+b"), as every write-back
// needs. On failure *reason says why.
static bool OpensForUpdate(const std::string& name, std::string* reason) {
  if (!IsRegularFile(name, reason)) return false;
  FILE* file = OpenRegularFile(name, "r+b");
  if (!file) {
    *reason = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// Writes are accepted only while the image in the drive opens for update,
// so that every write the DFS sees succeed can reach the file.
static void SettleWritable(int drive) {
  if (!Disc8271WritesWanted[drive]) {
    Disc8271Writable[drive] = 0;
    return;
  }
  if (!Disc8271DriveHoldsDisc(drive)) {
    Disc8271Writable[drive] = 0;
    LogInfo("%sDrive %d holds no disc: writes are enabled for the next image that opens for writing",
            LOG_POS, drive);
    return;
  }
  std::string reason;
  if (OpensForUpdate(Disc8271ImageName[drive], &reason)) {
    Disc8271Writable[drive] = 1;
  } else {
    Disc8271Writable[drive] = 0;
    LogWarn("%sDisc image %s cannot be opened for writing (%s): drive %d stays write-protected",
            LOG_POS, Disc8271ImageName[drive].c_str(), reason.c_str(), drive);
  }
}

void Disc8271FreeDriveStore(int drive) {
  if (!ValidDrive(drive)) return;
  // The controller finishes with the drive first: a track it has changed
  // goes to the file that is still named, and it drops its pointers.
  Disc8271ForgetDrive(drive);
  for (auto& head : Disc8271Store[drive]) {
    for (auto& track : head) {
      if (!track.sectors) continue;
      for (int i = 0; i < track.sectorCount; ++i) delete[] track.sectors[i].data;
      delete[] track.sectors;
      track.sectors = nullptr;
    }
  }
}

void Disc8271EjectDrive(int drive) {
  if (!ValidDrive(drive)) return;
  Disc8271FreeDriveStore(drive);
  Disc8271ImageName[drive].clear();
}

void Disc8271ClearTrackTable() {
  // Nothing may still be allocated behind a cleared record.
  for (int drive = 0; drive < Disc8271Drives; ++drive) Disc8271FreeDriveStore(drive);
  for (auto& drive : Disc8271Store)
    for (auto& head : drive)
      for (auto& track : head) track = Disc8271TrackRecord{};
}

bool DfsLooksLikeCatalogue(const unsigned char* sector0, const unsigned char* sector1, int* files) {
  *files = 0;
  int count = ((sector1[6] & 3) << 8) + sector1[7];
  if (count > 800 || (sector1[5] & 7) != 0) return false;
  int n = sector1[5] >> 3;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 8; ++j) {
      int c = sector0[8 + 8 * i + j];
      if (j == 7) c &= 0x7F;
      if (c < 32 || c > 127) return false;
    }
  }
  if (n <= 30) {
    for (int offset = 8 + 8 * n; offset < 256; ++offset)
      if (sector0[offset] != 0) return false;
  }
  *files = n;
  return true;
}

static const unsigned char* SectorData(int drive, int head, int track, int record) {
  const Disc8271TrackRecord& t = Disc8271Store[drive][head][track];
  if (!t.sectors || record >= t.sectorCount) return nullptr;
  return t.sectors[record].data;
}

// Fills one track of the store from its 2560 bytes of image.
static void FillTrack(int drive, int head, int track, const unsigned char* bytes) {
  Disc8271TrackRecord& t = Disc8271Store[drive][head][track];
  t.logicalSectors = Disc8271SectorsPerTrack;
  t.sectorCount = Disc8271SectorsPerTrack;
  t.gap1 = t.gap3 = t.gap5 = 0;
  t.sectors = new Disc8271SectorRecord[Disc8271SectorsPerTrack]();
  for (int r = 0; r < Disc8271SectorsPerTrack; ++r) {
    Disc8271SectorRecord& s = t.sectors[r];
    s.id = static_cast<uint16_t>((track & 0x7F) | (r << 7) | ((head & 1) << 12));
    s.flags = 0;
    s.length = Disc8271SectorBytes;
    s.data = new unsigned char[Disc8271SectorBytes];
    std::memcpy(s.data, bytes + r * Disc8271SectorBytes, Disc8271SectorBytes);
  }
}

// No floppy is empty or larger than 80 tracks of its sides: such a file is
// refused, and the drive keeps the disc it has.
static std::string SizeProblem(long fileSize, int heads) {
  const long capacity = static_cast<long>(Disc8271Tracks) * heads * Disc8271TrackBytes;
  if (fileSize == 0) return "it is empty";
  if (fileSize > capacity)
    return "it is " + std::to_string(fileSize) + " bytes, more than " + std::to_string(capacity) + " of " +
           (heads == 2 ? "a double-sided DFS disc" : "a single-sided DFS disc");
  return std::string();
}

std::string Disc8271ImageProblem(const std::string& fileName, int heads) {
  std::string reason;
  if (!IsRegularFile(fileName, &reason)) return reason;
  FILE* file = OpenRegularFile(fileName, "rb");
  if (!file) return std::string("it does not open: ") + std::strerror(errno);
  struct stat info;
  const long fileSize = fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : -1;
  std::fclose(file);
  return SizeProblem(fileSize, heads);
}

static bool LoadImage(const std::string& fileName, int drive, int head, int heads, int trackCount) {
  const int kind = heads == 2 ? ImageKindDsd : ImageKindSsd;
  if (!ValidDrive(drive) || head < 0 || head >= Disc8271Heads) {
    LogError("%sDisc image %s: there is no drive %d head %d", LOG_POS, fileName.c_str(), drive, head);
    return false;
  }
  if (trackCount < 1 || trackCount > Disc8271Tracks) {
    LogError("%sDisc image %s: %d tracks is outside 1-%d, not loaded", LOG_POS, fileName.c_str(),
             trackCount, Disc8271Tracks);
    return false;
  }
  std::string reason;
  FILE* file = nullptr;
  if (IsRegularFile(fileName, &reason)) {
    file = OpenRegularFile(fileName, "rb");
    if (!file) reason = std::strerror(errno);
  }
  if (!file) {
    LogWarn("%sDisc image %s: %s", LOG_POS, fileName.c_str(), reason.c_str());
    ShowBox("Could not open disc file:\n  " + fileName, ErrorCaption, MbIconError);
    return false;
  }
  struct stat info;
  long fileSize = fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : -1;
  const std::string problem = SizeProblem(fileSize, heads);
  if (!problem.empty()) {
    std::fclose(file);
    LogError("%sDisc image %s not loaded: %s", LOG_POS, fileName.c_str(), problem.c_str());
    ShowBox("Cannot use disc image:\n  " + fileName + "\n" + problem, ErrorCaption, MbIconError);
    return false;
  }
  // The whole image as the layout reads it; bytes the file lacks stay zero.
  std::vector<unsigned char> image(static_cast<size_t>(trackCount) * heads * Disc8271TrackBytes, 0);
  const size_t got = std::fread(image.data(), 1, image.size(), file);
  (void)got;  // a short file leaves the rest zero
  std::fclose(file);

  DiscSlotRecord(fileName, drive, kind);
  Disc8271FreeDriveStore(drive);
  Disc8271ImageName[drive] = fileName;
  Disc8271HeadCount[drive] = heads;
  for (int t = 0; t < trackCount; ++t) {
    for (int h = 0; h < heads; ++h) {
      int surface = heads == 2 ? h : head;
      FillTrack(drive, surface, t, image.data() + (static_cast<size_t>(t) * heads + h) * Disc8271TrackBytes);
    }
  }

  if (fileSize > 0 && fileSize % Disc8271SectorBytes != 0) {
    LogWarn("%sDisc image %s is %ld bytes, not a whole number of sectors: its last sector is padded with zeros",
            LOG_POS, fileName.c_str(), fileSize);
  }

  int files = 0;
  if (heads == 1) {
    // A DSD keeps side 1's catalogue in the second 2560-byte block, which is
    // track 1 of an SSD.
    if (trackCount >= 2 &&
        DfsLooksLikeCatalogue(SectorData(drive, head, 1, 0), SectorData(drive, head, 1, 1), &files) &&
        files >= 1) {
      ShowBox("WARNING - Incorrect disc type selected?\n\nThis disc file looks like a double sided\n"
              "disc image. Check files before copying them.\n",
              ErrorCaption, MbIconWarning);
    }
  } else if (!DfsLooksLikeCatalogue(SectorData(drive, 1, 0, 0), SectorData(drive, 1, 0, 1), &files)) {
    ShowBox("WARNING - Incorrect disc type selected?\n\nThis disc file looks like a single sided\n"
            "disc image. Check files before copying them.\n",
            ErrorCaption, MbIconWarning);
  }
  SettleWritable(drive);
  return true;
}

bool Disc8271LoadSsd(const std::string& fileName, int drive, int head, int trackCount) {
  return LoadImage(fileName, drive, head, 1, trackCount);
}

bool Disc8271LoadDsd(const std::string& fileName, int drive, int trackCount) {
  return LoadImage(fileName, drive, 0, 2, trackCount);
}

// The catalogue check of a drive that is made writable: a catalogue the DFS
// would corrupt on its next write earns one warning.
static void CheckCatalogueForWriting(int drive) {
  for (int head = 0; head < Disc8271HeadCount[drive] && head < Disc8271Heads; ++head) {
    if (!Disc8271Store[drive][head][0].sectors) return;
    const unsigned char* sector2 = SectorData(drive, head, 0, 2);
    int catalogues = 2;
    for (int i = 0; i < 8; ++i)
      if (sector2[i] != 0xAA) catalogues = 1;
    for (int k = 0; k < catalogues; ++k) {
      const unsigned char* cat = SectorData(drive, head, 0, 2 * k + 1);
      int count = ((cat[6] & 3) << 8) + cat[7];
      bool good = count == 400 || count == 800;
      int files = cat[5] >> 3;
      int previous = 800;
      for (int i = 0; good && i < files; ++i) {
        int start = ((cat[8 + 8 * i + 6] & 3) << 8) + cat[8 + 8 * i + 7];
        if (start > previous) good = false;
        previous = start;
      }
      if (!good) {
        ShowBox("WARNING - Invalid Disc Catalogue\n\nThis disc image will get corrupted if\n"
                "files are written to it.  Copy all the\nfiles to a new image to fix it.",
                ErrorCaption, MbIconWarning);
        return;
      }
    }
  }
}

void Disc8271WantWrites(int drive, int flag) {
  if (!ValidDrive(drive)) return;
  Disc8271WritesWanted[drive] = flag ? 1 : 0;
  SettleWritable(drive);
}

void Disc8271SetWritable(int drive, int flag) {
  if (!ValidDrive(drive)) return;
  Disc8271WantWrites(drive, flag);
  if (flag) CheckCatalogueForWriting(drive);
}

int Disc8271GetWritable(int drive) { return ValidDrive(drive) ? Disc8271Writable[drive] : 0; }

// After a write-back the file did not take: the track in the store goes
// back to what the file holds (a failed write leaves it as it was), zeros
// past its end, as on a drive that faulted and wrote nothing, so the
// machine never reads a catalogue or data that is not on the disc.
static void RestoreTrackFromFile(int drive, int head, int track, long offset) {
  FILE* file = OpenRegularFile(Disc8271ImageName[drive], "rb");
  if (!file) return;
  Disc8271TrackRecord& t = Disc8271Store[drive][head][track];
  for (int r = 0; r < t.sectorCount; ++r) {
    Disc8271SectorRecord& s = t.sectors[r];
    std::memset(s.data, 0, static_cast<size_t>(s.length));
    ReadAt(file, offset, s.data, static_cast<size_t>(s.length));
    offset += s.length;
  }
  std::fclose(file);
}

bool Disc8271WriteTrackBack(int drive, int head, int track) {
  if (!ValidDrive(drive) || head < 0 || head >= Disc8271Heads || track < 0 || track >= Disc8271Tracks)
    return false;
  const Disc8271TrackRecord& t = Disc8271Store[drive][head][track];
  if (!t.sectors) return false;
  const std::string& name = Disc8271ImageName[drive];
  FILE* file = OpenRegularFile(name, "r+b");
  if (!file) {
    LogError("%sTrack %d of drive %d not written: %s does not open for writing (%s)", LOG_POS, track, drive,
             name.c_str(), std::strerror(errno));
    ShowBox("Could not open disc file for write:\n  " + name, ErrorCaption, MbIconError);
    return false;
  }
  // An SSD file holds only the surface it was loaded into.
  const int heads = Disc8271HeadCount[drive] == 2 ? 2 : 1;
  const long offset = (static_cast<long>(track) * heads + (heads == 2 ? head : 0)) * Disc8271TrackBytes;
  struct stat info;
  bool ok = fstat(fileno(file), &info) == 0;
  int saved = errno;
  if (ok) {
    // One write: a short file grows with zeros up to the track's start, and
    // a write the file does not take (a full disc) leaves it as it was.
    const long size = static_cast<long>(info.st_size);
    const long start = size < offset ? size : offset;
    std::vector<unsigned char> block(static_cast<size_t>(offset - start), 0);
    for (int r = 0; r < t.sectorCount; ++r)
      block.insert(block.end(), t.sectors[r].data, t.sectors[r].data + t.sectors[r].length);
    ok = WriteAt(file, start, block.data(), block.size());
    saved = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    LogError("%sWriting track %d of drive %d to %s failed (%s)", LOG_POS, track, drive, name.c_str(),
             std::strerror(saved));
    ShowBox("Failed writing to disc file:\n  " + name, ErrorCaption, MbIconError);
    RestoreTrackFromFile(drive, head, track, offset);
  }
  return ok;
}

bool Disc8271ImageHasRoom(int drive) {
  if (!ValidDrive(drive)) return false;
  const std::string& name = Disc8271ImageName[drive];
  FILE* file = OpenRegularFile(name, "r+b");
  const long long disc = static_cast<long long>(Disc8271Tracks) * (Disc8271HeadCount[drive] == 2 ? 2 : 1) *
                         Disc8271TrackBytes;
  const bool room = file && ReserveFileSpace(file, disc);
  const int saved = errno;
  if (file) std::fclose(file);
  if (!room) {
    LogError("%sDisc image %s cannot take the writes of drive %d (%s)", LOG_POS, name.c_str(), drive,
             std::strerror(saved));
    ShowBox("Failed writing to disc file:\n  " + name, ErrorCaption, MbIconError);
  }
  return room;
}

bool DiscParseEnvValue(const std::string& text, DiscEnvValue* parsed) {
  size_t i = 0, n = text.size();
  if (n < 2 || text[1] != ':') return false;
  parsed->type = text[0];
  i = 2;
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // At most four digits are kept: anything longer is out of range anyway.
  int value = 0, digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (digits < 4) value = value * 10 + (text[i] - '0');
    else value = 10000;
    ++digits;
    ++i;
  }
  if (digits == 0 || negative || value < 1 || value > Disc8271Tracks) return false;
  if (i >= n || text[i] != ':') return false;
  ++i;
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The rest of the value is the name, blanks and all: a folder such as
  // "My Discs" is a name like any other. A name that does not fit is refused
  // rather than cut short, which would name a different file.
  const size_t start = i;
  if (start == n || n - start > EnvNameLimit) return false;
  parsed->tracks = value;
  parsed->fileName = text.substr(start);
  return true;
}


void DiscLoadFromEnvSpec(int drive, const std::string& text) {
  DiscEnvValue parsed;
  if (!DiscParseEnvValue(text, &parsed)) {
    ShowBox("Incorrect format for TarnDiscLoad, correct format is D|S|A:tracks:filename", ErrorCaption, MbIconError);
    return;
  }
  switch (std::toupper(static_cast<unsigned char>(parsed.type))) {
    case 'S':
      if (!Disc1770InUse()) Disc8271LoadSsd(parsed.fileName, drive, 0, parsed.tracks);
      else Disc1770OpenImage(parsed.fileName, drive, ImageKindSsd, AppMenuHandle());
      break;
    case 'D':
      if (!Disc1770InUse()) Disc8271LoadDsd(parsed.fileName, drive, parsed.tracks);
      else Disc1770OpenImage(parsed.fileName, drive, ImageKindDsd, AppMenuHandle());
      break;
    case 'A':
      if (!Disc1770InUse())
        ShowBox("The 8271 FDC Cannot load the ADFS disc image specified in the TarnDiscLoad environment variable",
                ProductCaption, MbIconError);
      else Disc1770OpenImage(parsed.fileName, drive, ImageKindAdfs, AppMenuHandle());
      break;
    default:
      ShowBox("TarnDiscLoad disc type incorrect, use S for single sided, D for double sided and A for ADFS",
              ErrorCaption, MbIconError);
      break;
  }
}

void DfsCreateBlankImage(const std::string& fileName, int drive, int sides, int trackCount) {
  if (trackCount < 1 || trackCount > Disc8271Tracks) {
    LogError("%sA blank disc of %d tracks cannot be made (1-%d)", LOG_POS, trackCount, Disc8271Tracks);
    return;
  }
  if (FILE* existing = OpenRegularFile(fileName, "rb")) {
    std::fclose(existing);
    if (MessageBoxStub(AppWindowHandle(), ("File already exists:\n  " + fileName + "\n\nOverwrite file?").c_str(),
                       ErrorCaption, (MbYesNo | MbIconQuestion)) != IdYes)
      return;
  }
  FILE* file = OpenRegularFile(fileName, "wb");
  if (!file) {
    ShowBox("Could not create disc file:\n  " + fileName, ErrorCaption, MbIconError);
    return;
  }
  const int sectorCount = sides == 1 ? 2 : 12;
  const int discSectors = trackCount * Disc8271SectorsPerTrack;
  bool ok = true;
  for (int s = 0; ok && s < sectorCount; ++s) {
    unsigned char sector[Disc8271SectorBytes] = {};
    if (s == 1 || s == 11) {
      sector[6] = static_cast<unsigned char>(discSectors >> 8);
      sector[7] = static_cast<unsigned char>(discSectors & 0xFF);
    }
    ok = std::fwrite(sector, 1, sizeof sector, file) == sizeof sector;
  }
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    ShowBox("Failed writing to disc file:\n  " + fileName, ErrorCaption, MbIconError);
    return;
  }
  if (!Disc1770InUse()) {
    if (sides == 1) Disc8271LoadSsd(fileName, drive, 0, trackCount);
    else Disc8271LoadDsd(fileName, drive, trackCount);
  } else {
    Disc1770OpenImage(fileName, drive, sides == 1 ? ImageKindSsd : ImageKindDsd, AppMenuHandle());
  }
}

bool DiscWritesAskedFor(const char* value) {
  if (!value) return false;
  const std::string v = value;
  return !(v.empty() || v == "0" || strcasecmp(v.c_str(), "no") == 0);
}

void Disc8271InitialiseStore() {
  Disc8271ClearTrackTable();
  Disc8271StoreInitialised = 1;
  const char* value = std::getenv("TarnDiscLoad");
  if (!value) value = std::getenv("TarnDiscLoad0");
  if (value) DiscLoadFromEnvSpec(0, value);
  value = std::getenv("TarnDiscLoad1");
  if (value) DiscLoadFromEnvSpec(1, value);
  if (DiscWritesAskedFor(std::getenv("TarnDiscWrites"))) {
    Disc8271SetWritable(0, 1);
    Disc8271SetWritable(1, 1);
    // The same for the 1770's drives, where the machine has one.
    Disc1770WantWrites(0, 1);
    Disc1770WantWrites(1, 1);
  }
}
