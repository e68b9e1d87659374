/*
 * Builds old-map ADFS disc images for tests from a tree of AdfsObject, and reads images back with
 * consistency checks. Building copies the tree, lets Allocate give every object a start sector,
 * writes directories recursively into a logical Disc, fills the two map sectors with one free
 * space and their checksums, and finally reorders the sectors into image layout. Reading checks
 * both map checksums and the free space list, walks the directories with Reader to collect every
 * used run, and then requires each sector to be owned exactly once by the map, an object or a free
 * space. AdfsImageOffset is the one mapping between logical sectors and image bytes that both
 * sides use.
 */
#include "tests/adfs_image.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "tests/dfs_image.h"

namespace {

// The free space list holds up to 82 three-byte entries, starts in sector 0 and lengths in sector
// 1.
constexpr int MapEntries = 82;
constexpr int DirectoryBytes = AdfsDirectorySectors * AdfsSectorBytes;
constexpr int EntryBytes = 26;
constexpr int MaxEntries = 47;
// Offsets in the directory's tail: its name, parent sector, title, and the sequence byte followed
// by the second "Hugo".
constexpr int TailName = 0x4CC, TailParent = 0x4D6, TailTitle = 0x4D9, TailSequence = 0x4FA;
// The root directory follows the two map sectors.
constexpr long RootSector = 2;

uint32_t Get24(const uint8_t* p) { return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16; }
uint32_t Get32(const uint8_t* p) { return Get24(p) | static_cast<uint32_t>(p[3]) << 24; }
void Put24(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
}
void Put32(uint8_t* p, uint32_t v) {
  Put24(p, v);
  p[3] = (v >> 24) & 0xFF;
}

// Rounds up: AdfsSectorBytes + 1 bytes take 2 sectors.
long SectorsFor(size_t bytes) { return static_cast<long>((bytes + AdfsSectorBytes - 1) / AdfsSectorBytes); }

// A logical disc as the builder lays it out, sector by sector.
class Disc {
 public:
  // Zero-filled, in logical order; Image gives the order the image file uses.
  explicit Disc(long sectors) : bytes_(static_cast<size_t>(sectors) * AdfsSectorBytes, 0), sectors_(sectors) {}
  uint8_t* Sector(long s) { return bytes_.data() + s * AdfsSectorBytes; }
  void Put(long sector, const std::vector<uint8_t>& data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + sector * AdfsSectorBytes);
  }
  std::vector<uint8_t> Image() const {
    std::vector<uint8_t> image(bytes_.size(), 0);
    for (long s = 0; s < sectors_; ++s)
      std::copy_n(bytes_.begin() + s * AdfsSectorBytes, AdfsSectorBytes,
                  image.begin() + AdfsImageOffset(s, sectors_));
    return image;
  }

 private:
  std::vector<uint8_t> bytes_;
  long sectors_;
};

// The name, a 0x0D after it if it fits, then zeros: "SUB" in 10 bytes is S U B 0D 00 00 00 00 00
// 00. A name filling the field gets no 0x0D.
void PutName(uint8_t* field, const std::string& name, int size) {
  for (int i = 0; i < size; ++i)
    field[i] = i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[i]) : (i == static_cast<int>(name.size()) ? 0x0D : 0);
}

std::string GetName(const uint8_t* field, int size) {
  std::string name;
  for (int i = 0; i < size; ++i) {
    // The top bit is cleared because attributes live there; the name stops at any byte below 0x21,
    // such as 0x0D.
    const uint8_t c = field[i] & 0x7F;
    if (c < 0x21) break;
    name += static_cast<char>(c);
  }
  return name;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Places every object: `next` is the first free sector.
void Allocate(std::vector<AdfsObject>& objects, long& next) {
  for (AdfsObject& object : objects) {
    // Files take at least one sector even when empty; a directory takes AdfsDirectorySectors.
    const long size = object.directory ? AdfsDirectorySectors : std::max(1L, SectorsFor(object.data.size()));
    if (object.start < 0) {
      object.start = next;
      next += size;
    } else {
      // A preset start is kept and the next free sector is moved past it.
      next = std::max(next, object.start + size);
    }
    // Children are placed right after their directory, depth first.
    if (object.directory) Allocate(object.children, next);
  }
}

void WriteDirectory(Disc& disc, long sector, long parent, const std::string& name, const std::string& title,
                    std::vector<AdfsObject> objects) {
  uint8_t dir[DirectoryBytes] = {};
  std::copy_n("Hugo", 4, dir + 1);
  // Entries are sorted case-insensitively, the order the reader checks.
  std::sort(objects.begin(), objects.end(),
            [](const AdfsObject& a, const AdfsObject& b) { return Upper(a.name) < Upper(b.name); });
  // At most 47 entries are written; objects beyond that are left out.
  for (size_t i = 0; i < objects.size() && i < MaxEntries; ++i) {
    const AdfsObject& o = objects[i];
    uint8_t* entry = dir + 5 + i * EntryBytes;
    PutName(entry, o.name, 10);
    // Attributes in the names' top bits: R, W, L, D.
    entry[0] |= 0x80;
    if (o.directory) {
      entry[2] |= 0x80;
      entry[3] |= 0x80;
    } else {
      entry[1] |= 0x80;
    }
    Put32(entry + 10, o.load);
    Put32(entry + 14, o.exec);
    Put32(entry + 18, o.directory ? DirectoryBytes : static_cast<uint32_t>(o.data.size()));
    Put24(entry + 22, static_cast<uint32_t>(o.start));
    // The child directory's parent field is this directory's sector.
    if (o.directory) WriteDirectory(disc, o.start, sector, o.name, o.name, o.children);
    else disc.Put(o.start, o.data);
  }
  PutName(dir + TailName, name, 10);
  Put24(dir + TailParent, static_cast<uint32_t>(parent));
  PutName(dir + TailTitle, title, 19);
  dir[TailSequence] = 0;
  std::copy_n("Hugo", 4, dir + TailSequence + 1);
  // The directory's sectors are adjacent in the logical buffer, so one pointer covers all of them.
  for (int i = 0; i < DirectoryBytes; ++i) disc.Sector(sector)[i] = dir[i];
}

}  // namespace

long AdfsImageOffset(long sector, long discSectors) {
  // Smaller discs are laid out linearly.
  if (discSectors < 2560) return sector * AdfsSectorBytes;
  const long track = sector / 16, record = sector % 16;
  const long cylinder = track % 80, head = track / 80;
  // Tracks of 16 sectors, side 0 for tracks 0-79 and side 1 above, stored cylinder by cylinder:
  // sector 1300 is track 81, record 4, cylinder 1, head 1, at 3 * 4096 + 4 * AdfsSectorBytes.
  return (cylinder * 2 + head) * 4096 + record * AdfsSectorBytes;
}

uint8_t AdfsMapChecksum(const uint8_t* sector) {
  unsigned sum = 255;
  for (int i = 254; i >= 0; --i) {
    // The carry from each addition is folded back in before the next byte; the carry from byte 0
    // is dropped by the cast.
    if (sum > 255) sum = (sum & 0xFF) + 1;
    sum += sector[i];
  }
  return static_cast<uint8_t>(sum);
}

std::vector<uint8_t> AdfsBuildImage(const AdfsDisc& wanted) {
  // A copy, because Allocate writes start sectors into the objects.
  AdfsDisc layout = wanted;
  long next = RootSector + AdfsDirectorySectors;
  Allocate(layout.root, next);
  Disc disc(layout.sectors);
  WriteDirectory(disc, RootSector, RootSector, "$", layout.title, layout.root);
  uint8_t* map0 = disc.Sector(0);
  uint8_t* map1 = disc.Sector(1);
  // One free space, from the first unused sector to the end of the disc.
  Put24(map0, static_cast<uint32_t>(next));
  Put24(map1, static_cast<uint32_t>(layout.sectors - next));
  Put24(map0 + 0xFC, static_cast<uint32_t>(layout.sectors));
  map1[0xFB] = 0x34;
  map1[0xFC] = 0x12;
  map1[0xFD] = static_cast<uint8_t>(layout.bootOption);
  // The list end is 3, one entry.
  map1[0xFE] = 3;
  // Checksums are computed last, after every other map byte is in place.
  map0[0xFF] = AdfsMapChecksum(map0);
  map1[0xFF] = AdfsMapChecksum(map1);
  return disc.Image();
}

AdfsDisc AdfsSampleDisc() {
  AdfsDisc disc;
  disc.title = "VANTRY ADFS";
  disc.bootOption = 3;
  AdfsObject boot;
  boot.name = "!BOOT";
  boot.data = DfsExecText({"PRINT \"BOOTED FROM ADFS\""});
  // 10 PRINT "HELLO ADFS", tokenised, for &1900 (PAGE on the Master is &E00,
  // and LOAD takes the program wherever PAGE is).
  AdfsObject prog;
  prog.name = "PROG";
  prog.load = 0xFFFF0E00;
  prog.exec = 0xFFFF8023;
  prog.data = BasicPrintProgram("HELLO ADFS");
  AdfsObject inner;
  inner.name = "INNER";
  inner.load = 0xFFFF0E00;
  inner.exec = 0xFFFF8023;
  inner.data = BasicPrintProgram("INSIDE SUB");
  AdfsObject sub;
  sub.name = "SUB";
  sub.directory = true;
  sub.children = {inner};
  disc.root = {boot, prog, sub};
  return disc;
}

namespace {

struct Reader {
  const std::vector<uint8_t>& image;
  long sectors;
  AdfsReading& out;
  // Every run of sectors an object or directory occupies, for the ownership check.
  std::vector<std::pair<long, long>> used;  // start, length
  std::set<long> directoriesSeen;

  const uint8_t* Logical(long sector) const {
    const long offset = AdfsImageOffset(sector, sectors);
    // Null when the sector's bytes lie past the end of the image.
    if (offset < 0 || offset + AdfsSectorBytes > static_cast<long>(image.size())) return nullptr;
    return image.data() + offset;
  }

  bool Use(long start, long length, const std::string& what) {
    if (start < 0 || length <= 0 || start + length > sectors) {
      out.fault = what + " lies outside the disc";
      return false;
    }
    used.emplace_back(start, length);
    return true;
  }

  bool ReadDirectory(long sector, long parent, const std::string& path) {
    // Refuses a directory reached a second time, which also stops a loop of directories.
    if (!directoriesSeen.insert(sector).second) {
      out.fault = path + " is reached twice";
      return false;
    }
    if (!Use(sector, AdfsDirectorySectors, path)) return false;
    uint8_t dir[DirectoryBytes];
    for (int s = 0; s < AdfsDirectorySectors; ++s) {
      const uint8_t* p = Logical(sector + s);
      if (!p) {
        out.fault = path + " lies beyond the image";
        return false;
      }
      std::copy_n(p, AdfsSectorBytes, dir + s * AdfsSectorBytes);
    }
    if (!std::equal(dir + 1, dir + 5, "Hugo") || !std::equal(dir + TailSequence + 1, dir + TailSequence + 5, "Hugo")) {
      out.fault = path + " has no Hugo marks";
      return false;
    }
    if (dir[0] != dir[TailSequence]) {
      out.fault = path + "'s sequence numbers differ";
      return false;
    }
    if (static_cast<long>(Get24(dir + TailParent)) != parent) {
      out.fault = path + "'s parent is not the directory it is in";
      return false;
    }
    std::string previous;
    for (int i = 0; i < MaxEntries; ++i) {
      const uint8_t* entry = dir + 5 + i * EntryBytes;
      // Entries end at the first empty name or after 47.
      if (entry[0] == 0) break;
      AdfsEntry e;
      const std::string name = GetName(entry, 10);
      e.path = path + "." + name;
      // The directory flag is the D bit in the top of name byte 3.
      e.directory = (entry[3] & 0x80) != 0;
      e.load = Get32(entry + 10);
      e.exec = Get32(entry + 14);
      e.length = Get32(entry + 18);
      e.start = static_cast<long>(Get24(entry + 22));
      // Case-insensitive order is checked; equal names pass.
      if (Upper(name) < Upper(previous)) {
        out.fault = path + " is not in order at " + name;
        return false;
      }
      previous = name;
      out.entries.push_back(e);
      if (e.directory) {
        if (!ReadDirectory(e.start, sector, e.path)) return false;
      } else if (e.length > 0 && !Use(e.start, SectorsFor(e.length), e.path)) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

AdfsReading AdfsReadImage(const std::vector<uint8_t>& image) {
  AdfsReading out;
  if (image.size() < 2 * AdfsSectorBytes) {
    out.fault = "the image is too short for a map";
    return out;
  }
  // Sectors 0 and 1 lie at the image's start in either layout, so the map is read before the disc
  // size is known.
  const uint8_t* map0 = image.data();
  const uint8_t* map1 = image.data() + AdfsSectorBytes;
  if (AdfsMapChecksum(map0) != map0[0xFF] || AdfsMapChecksum(map1) != map1[0xFF]) {
    out.fault = "a map checksum is wrong";
    return out;
  }
  out.sectors = static_cast<long>(Get24(map0 + 0xFC));
  out.bootOption = map1[0xFD];
  if (out.sectors <= 7 ||
      AdfsImageOffset(out.sectors - 1, out.sectors) + AdfsSectorBytes > static_cast<long>(image.size())) {
    out.fault = "the disc size " + std::to_string(out.sectors) + " does not fit the image";
    return out;
  }
  const int end = map1[0xFE];
  // The list end counts bytes, 3 per entry: 9 means three entries.
  if (end % 3 != 0 || end / 3 > MapEntries) {
    out.fault = "the free space list's end is not a whole number of entries";
    return out;
  }
  std::vector<std::pair<long, long>> spaces;
  for (int i = 0; i < end; i += 3) spaces.emplace_back(Get24(map0 + i), Get24(map1 + i));
  for (size_t i = 0; i < spaces.size(); ++i) {
    if (spaces[i].second == 0 || spaces[i].first + spaces[i].second > out.sectors) {
      out.fault = "free space " + std::to_string(i) + " is empty or outside the disc";
      return out;
    }
    // Spaces must ascend with at least one used sector between them: (10, 5) and (15, 3) touch and
    // fail.
    if (i > 0 && spaces[i - 1].first + spaces[i - 1].second >= spaces[i].first) {
      out.fault = "free spaces " + std::to_string(i - 1) + " and " + std::to_string(i) +
                  " are out of order, overlap or touch";
      return out;
    }
    out.freeSectors += spaces[i].second;
  }

  Reader reader{image, out.sectors, out, {}, {}};
  // Sectors 0-1 belong to the map.
  reader.used.emplace_back(0, 2);  // the map
  if (!reader.ReadDirectory(RootSector, RootSector, "$")) return out;
  // Every sector is the map's, an object's or free, and only one of them.
  std::vector<int> owner(static_cast<size_t>(out.sectors), 0);
  auto mark = [&](long start, long length, const std::string& what) {
    for (long s = start; s < start + length; ++s) {
      // The first claim on a sector passes; any second claim is a fault.
      if (owner[static_cast<size_t>(s)]++) {
        out.fault = what + " shares sector " + std::to_string(s);
        return false;
      }
    }
    return true;
  };
  for (const auto& [start, length] : reader.used)
    if (!mark(start, length, "an object at " + std::to_string(start))) return out;
  for (const auto& [start, length] : spaces)
    if (!mark(start, length, "the free space at " + std::to_string(start))) return out;
  // A sector claimed by nothing is a fault too.
  for (long s = 0; s < out.sectors; ++s) {
    if (!owner[static_cast<size_t>(s)]) {
      out.fault = "sector " + std::to_string(s) + " is neither used nor free";
      return out;
    }
  }
  return out;
}

std::vector<uint8_t> AdfsFileData(const std::vector<uint8_t>& image, const AdfsEntry& entry, long discSectors) {
  std::vector<uint8_t> data;
  // Copied byte by byte through the image layout; reading stops at the image's end, so a cut-short
  // image gives a shorter file.
  for (uint32_t i = 0; i < entry.length; ++i) {
    const long sector = entry.start + static_cast<long>(i / AdfsSectorBytes);
    const long offset = AdfsImageOffset(sector, discSectors) + i % AdfsSectorBytes;
    if (offset >= static_cast<long>(image.size())) break;
    data.push_back(image[static_cast<size_t>(offset)]);
  }
  return data;
}
