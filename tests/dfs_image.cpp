/*
 * Builds DFS disc images in memory for tests. DfsBuildSide lays out one side: the catalogue in
 * sectors 0 and 1, then the file data from sector 2. DfsInterleave merges two such sides track by
 * track into a double-sided image. DfsExecText and BasicPrintProgram make file contents, and
 * DfsSampleDisc combines them into a three-file boot disc. DfsSignatureImage fills every sector
 * with bytes computed from the sector's position, so a test can tell from the data which track,
 * head and record a read returned.
 */
#include "tests/dfs_image.h"

#include <algorithm>

std::vector<uint8_t> DfsBuildSide(const DfsDisc& disc, int tracks) {
  // Ten sectors a track. The sector count written to the catalogue covers the whole side, even if
  // the image is trimmed later.
  const int discSectors = disc.tracks * 10;
  std::vector<uint8_t> image(static_cast<size_t>(discSectors) * DfsSectorBytes, 0);
  uint8_t* sector0 = image.data();
  uint8_t* sector1 = image.data() + DfsSectorBytes;
  // The title takes up to 12 characters: the first 8 go in sector 0 and the rest at the start of
  // sector 1. Longer titles are cut.
  for (size_t i = 0; i < disc.title.size() && i < 12; ++i) {
    if (i < 8) sector0[i] = static_cast<uint8_t>(disc.title[i]);
    else sector1[i - 8] = static_cast<uint8_t>(disc.title[i]);
  }
  const int count = static_cast<int>(disc.files.size());
  sector1[4] = static_cast<uint8_t>(disc.cycle);
  // The file count is stored as eight bytes per entry, so 3 files store 24.
  sector1[5] = static_cast<uint8_t>(count * 8);
  // The boot option goes in bits 4-5 and the top two bits of the sector count in bits 0-1. For
  // example, 80 tracks give 800 sectors = 0x320, storing 3 here and 0x20 below.
  sector1[6] = static_cast<uint8_t>(((disc.bootOption & 3) << 4) | ((discSectors >> 8) & 3));
  sector1[7] = static_cast<uint8_t>(discSectors & 0xFF);

  // Files are laid out back to back from sector 2, in the order given.
  int next = 2;
  int lastUsed = 1;
  for (int f = 0; f < count; ++f) {
    const DfsFile& file = disc.files[f];
    const int start = next;
    const uint32_t length = static_cast<uint32_t>(file.data.size());
    std::copy(file.data.begin(), file.data.end(), image.begin() + static_cast<long>(start) * DfsSectorBytes);
    // Rounds up: the 600-byte DATA file takes 3 sectors. An empty file takes none and shares its
    // start with the next file.
    const int used = static_cast<int>((length + DfsSectorBytes - 1) / DfsSectorBytes);
    next += used;
    lastUsed = std::max(lastUsed, start + used - 1);
    // The catalogue lists the file with the highest start sector first.
    const int entry = count - 1 - f;
    uint8_t* name = sector0 + 8 + 8 * entry;
    // Names are padded to 7 characters with spaces; longer names are cut.
    for (int i = 0; i < 7; ++i)
      name[i] = i < static_cast<int>(file.name.size()) ? static_cast<uint8_t>(file.name[i]) : ' ';
    // The directory letter, with bit 7 set for a locked file.
    name[7] = static_cast<uint8_t>(file.directory | (file.locked ? 0x80 : 0));
    uint8_t* info = sector1 + 8 + 8 * entry;
    info[0] = file.load & 0xFF;
    info[1] = (file.load >> 8) & 0xFF;
    info[2] = file.exec & 0xFF;
    info[3] = (file.exec >> 8) & 0xFF;
    info[4] = length & 0xFF;
    info[5] = (length >> 8) & 0xFF;
    // Packs bits 16-17 of exec, length and load, plus bits 8-9 of the start sector. For PROG, load
    // 0x31900 and exec 0x38023 put 3 in both the load and exec fields.
    info[6] = static_cast<uint8_t>(((file.exec >> 16) & 3) << 6 | ((length >> 16) & 3) << 4 |
                                   ((file.load >> 16) & 3) << 2 | ((start >> 8) & 3));
    info[7] = start & 0xFF;
  }
  // A positive tracks value fixes the size, padding with zeros if needed. Otherwise the image is
  // cut after the last used track: a last used sector of 5 keeps one track.
  int keepTracks = tracks > 0 ? tracks : (lastUsed / 10) + 1;
  image.resize(static_cast<size_t>(keepTracks) * DfsTrackBytes, 0);
  return image;
}

// Track t of head h goes to slot 2t+h. A side shorter than tracks leaves its missing slots zero.
std::vector<uint8_t> DfsInterleave(const std::vector<uint8_t>& side0, const std::vector<uint8_t>& side1, int tracks) {
  std::vector<uint8_t> image(static_cast<size_t>(tracks) * 2 * DfsTrackBytes, 0);
  for (int t = 0; t < tracks; ++t) {
    for (int h = 0; h < 2; ++h) {
      const std::vector<uint8_t>& side = h ? side1 : side0;
      size_t from = static_cast<size_t>(t) * DfsTrackBytes;
      size_t to = (static_cast<size_t>(t) * 2 + h) * DfsTrackBytes;
      for (size_t i = 0; i < DfsTrackBytes && from + i < side.size(); ++i) image[to + i] = side[from + i];
    }
  }
  return image;
}

// Each line ends with a carriage return.
std::vector<uint8_t> DfsExecText(const std::vector<std::string>& lines) {
  std::vector<uint8_t> text;
  for (const std::string& line : lines) {
    text.insert(text.end(), line.begin(), line.end());
    text.push_back('\r');
  }
  return text;
}

std::vector<uint8_t> BasicPrintProgram(const std::string& text, bool typed) {
  // The line header: a carriage return, line number 10 as high and low bytes, and a length byte
  // that is filled in below.
  std::vector<uint8_t> line = {0x0D, 0x00, 0x0A, 0x00};
  // When typed is set, a space follows the line number.
  if (typed) line.push_back(0x20);
  for (uint8_t byte : {0xF1, 0x20, 0x22}) line.push_back(byte);  // PRINT "
  for (char c : text) line.push_back(static_cast<uint8_t>(c));
  line.push_back(0x22);
  // The length covers the line up to and including the closing quote: for "HELLO" with typed false
  // that is 4 + 3 + 5 + 1 = 13.
  line[3] = static_cast<uint8_t>(line.size());  // the line's length
  line.push_back(0x0D);
  line.push_back(0xFF);  // the end of the program
  return line;
}

DfsDisc DfsSampleDisc() {
  DfsDisc disc;
  disc.title = "VANTRY TEST";
  // Boot option 3 sits in bits 4-5 of catalogue byte 6, as set in DfsBuildSide.
  disc.bootOption = 3;
  DfsFile boot;
  boot.name = "!BOOT";
  boot.load = 0;
  boot.exec = 0;
  boot.data = DfsExecText({"PRINT \"BOOTED FROM DISC\""});
  // 10 PRINT "HELLO": a tokenised BASIC program at &1900.
  DfsFile prog;
  prog.name = "PROG";
  prog.load = 0x31900;
  prog.exec = 0x38023;
  prog.data = BasicPrintProgram("HELLO");
  DfsFile data;
  data.name = "DATA";
  data.directory = 'B';
  data.locked = true;
  data.load = 0x3000;
  data.exec = 0x3000;
  // 600 bytes of pattern, each value cut to a byte, filling three sectors.
  for (int i = 0; i < 600; ++i) data.data.push_back(static_cast<uint8_t>(i * 7 + 3));
  disc.files = {boot, prog, data};
  return disc;
}

uint8_t DfsSignatureByte(int track, int head, int record, int index) {
  // Values wrap modulo 256. For example, track 1, head 0, record 2, index 0 gives 7 + 26 = 33.
  return static_cast<uint8_t>(track * 7 + head * 101 + record * 13 + index);
}

// Sectors are written track by track, and within each track head by head, in the same slot order
// DfsInterleave uses.
std::vector<uint8_t> DfsSignatureImage(int tracks, int heads) {
  std::vector<uint8_t> image;
  for (int t = 0; t < tracks; ++t)
    for (int h = 0; h < heads; ++h)
      for (int r = 0; r < 10; ++r)
        for (int i = 0; i < DfsSectorBytes; ++i) image.push_back(DfsSignatureByte(t, h, r, i));
  return image;
}
