// ADFS on a SCSI hard disc of a whole Master 128: the real MOS and ADFS in
// the shared ROM set drive SCSI unit 0 through the headless runner, as a user
// at the keyboard would. The Master's ADFS uses the hard disc as drive 0 when
// the interface answers at &FC40 and the configuration says HARD, so each
// fresh machine is configured first and restarted with CTRL-BREAK.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// The ADFS old map, written and read back independently of the ROM.
// Sector 0 holds the start sectors of the free spaces (3 bytes each) and at
// 0xFC-0xFE the disc's sector count; sector 1 their lengths, the disc
// identifier at 0xFB, the boot option at 0xFD and at 0xFE three times the
// number of free spaces. Byte 0xFF of each is its checksum. The root
// directory "$" fills sectors 2-6: a sequence number and "Hugo", entries of
// 26 bytes (name with the access bits in the top bits, load, exec, length,
// start sector, sequence number), and a tail with its name, its parent, its
// title, the sequence number and "Hugo" again.
constexpr int SectorBytes = 256;
constexpr long RootSector = 2, RootSectors = 5;
constexpr int EntryBytes = 26, MaxEntries = 47, TailOffset = 0x4CB;

uint32_t Get(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

void Put(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes 254 down to 0 added into 255, each carry added in with the next.
uint8_t MapChecksum(const uint8_t* sector) {
  unsigned sum = 255;
  for (int i = 254; i >= 0; --i) {
    if (sum > 255) sum = (sum & 0xFF) + 1;
    sum += sector[i];
  }
  return static_cast<uint8_t>(sum);
}

void PutName(uint8_t* field, const std::string& name) {
  for (size_t i = 0; i < 10; ++i) field[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : i == name.size() ? 0x0D : 0;
}

struct AdfsFile {
  std::string name;
  uint32_t load = 0, exec = 0, length = 0;
  long start = 0;
  std::vector<uint8_t> data;
};

// A disc of `sectors` holding `files` (readable and writable) in "$" from
// sector 7 on, one free space after them.
std::vector<uint8_t> BuildDisc(long sectors, const std::string& title, std::vector<AdfsFile> files) {
  std::vector<uint8_t> image(static_cast<size_t>(sectors) * SectorBytes, 0);
  uint8_t* root = &image[RootSector * SectorBytes];
  long next = RootSector + RootSectors;
  for (size_t i = 0; i < files.size(); ++i) {
    AdfsFile& f = files[i];
    uint8_t* entry = root + 5 + EntryBytes * i;
    PutName(entry, f.name);
    entry[0] |= 0x80;  // R
    entry[1] |= 0x80;  // W
    Put(entry + 10, f.load, 4);
    Put(entry + 14, f.exec, 4);
    Put(entry + 18, static_cast<uint32_t>(f.data.size()), 4);
    Put(entry + 22, static_cast<uint32_t>(next), 3);
    std::copy(f.data.begin(), f.data.end(), image.begin() + next * SectorBytes);
    next += static_cast<long>((f.data.size() + SectorBytes - 1) / SectorBytes);
  }
  for (uint8_t* hugo : {root + 1, root + 0x4FB}) std::copy_n("Hugo", 4, hugo);
  PutName(root + TailOffset + 1, "$");
  Put(root + TailOffset + 11, RootSector, 3);
  for (size_t i = 0; i < 19; ++i) root[TailOffset + 14 + i] = i < title.size() ? title[i] : i == title.size() ? 0x0D : 0;
  uint8_t* map0 = &image[0];
  uint8_t* map1 = &image[SectorBytes];
  Put(map0, static_cast<uint32_t>(next), 3);
  Put(map1, static_cast<uint32_t>(sectors - next), 3);
  Put(map0 + 0xFC, static_cast<uint32_t>(sectors), 3);
  map1[0xFB] = 0x34;
  map1[0xFC] = 0x12;
  map1[0xFE] = 3;
  map0[0xFF] = MapChecksum(map0);
  map1[0xFF] = MapChecksum(map1);
  return image;
}

struct DiscReading {
  std::string fault;  // empty when the map and "$" agree
  long sectors = 0, freeSectors = 0;
  std::vector<AdfsFile> files;
};

// Reads the map and "$" and checks them against each other: both checksums,
// the free spaces in order and apart, the directory's marks and sequence
// numbers, and every sector of the disc in exactly one of the maps, the
// directory, a file or a free space.
DiscReading ReadDisc(const std::vector<uint8_t>& image) {
  DiscReading out;
  if (image.size() < (RootSector + RootSectors) * SectorBytes) return {"too short for a map and \"$\"", 0, 0, {}};
  const uint8_t* map0 = &image[0];
  const uint8_t* map1 = &image[SectorBytes];
  if (MapChecksum(map0) != map0[0xFF] || MapChecksum(map1) != map1[0xFF]) return {"map checksum", 0, 0, {}};
  out.sectors = Get(map0 + 0xFC, 3);
  if (out.sectors * SectorBytes > static_cast<long>(image.size())) return {"image shorter than its map says", 0, 0, {}};
  std::vector<int> owners(static_cast<size_t>(out.sectors), 0);
  auto use = [&](long start, long length) {
    if (start < 0 || length < 0 || start + length > out.sectors) return false;
    for (long s = start; s < start + length; ++s)
      if (owners[s]++) return false;
    return true;
  };
  if (!use(0, RootSector) || !use(RootSector, RootSectors)) return {"map or \"$\" outside the disc", 0, 0, {}};
  if (map1[0xFE] % 3 || map1[0xFE] > 82 * 3) return {"free space count", 0, 0, {}};
  long previousEnd = -1;
  for (int at = 0; at < map1[0xFE]; at += 3) {
    const long start = Get(map0 + at, 3), length = Get(map1 + at, 3);
    if (length == 0 || start <= previousEnd || !use(start, length)) return {"free space " + std::to_string(at / 3), 0, 0, {}};
    previousEnd = start + length;
    out.freeSectors += length;
  }
  const uint8_t* root = &image[RootSector * SectorBytes];
  if (!std::equal(root + 1, root + 5, "Hugo") || !std::equal(root + 0x4FB, root + 0x4FF, "Hugo") || root[0] != root[0x4FA])
    return {"\"$\" marks", 0, 0, {}};
  for (int i = 0; i < MaxEntries && root[5 + EntryBytes * i]; ++i) {
    const uint8_t* entry = root + 5 + EntryBytes * i;
    AdfsFile f;
    for (int c = 0; c < 10 && (entry[c] & 0x7F) > 0x20; ++c) f.name += static_cast<char>(entry[c] & 0x7F);
    f.load = Get(entry + 10, 4);
    f.exec = Get(entry + 14, 4);
    f.length = Get(entry + 18, 4);
    f.start = Get(entry + 22, 3);
    if (!use(f.start, (f.length + SectorBytes - 1) / SectorBytes)) return {f.name + " overlaps or lies outside", 0, 0, {}};
    f.data.assign(image.begin() + f.start * SectorBytes, image.begin() + f.start * SectorBytes + f.length);
    out.files.push_back(f);
  }
  if (std::count(owners.begin(), owners.end(), 0)) return {"sectors neither used nor free", 0, 0, {}};
  return out;
}

const AdfsFile* Find(const DiscReading& reading, const std::string& name) {
  auto at = std::find_if(reading.files.begin(), reading.files.end(), [&](const AdfsFile& f) { return f.name == name; });
  return at == reading.files.end() ? nullptr : &*at;
}

// 10 cylinders of 4 heads of 33 sectors: 1320 sectors of 256 bytes.
constexpr int Cylinders = 10, Heads = 4;
constexpr long DiscSectors = Cylinders * Heads * 33;

// Line 10 of a tokenised BASIC program: PRINT "<text>", with the space
// BASIC keeps when the line was typed as "10 PRINT".
std::vector<uint8_t> PrintProgram(const std::string& text, bool typed = false) {
  std::vector<uint8_t> line = {0x0D, 0x00, 0x0A, 0x00};
  if (typed) line.push_back(0x20);
  for (uint8_t byte : {0xF1, 0x20, 0x22}) line.push_back(byte);
  for (char c : text) line.push_back(static_cast<uint8_t>(c));
  line.push_back(0x22);
  line[3] = static_cast<uint8_t>(line.size());
  line.push_back(0x0D);
  line.push_back(0xFF);
  return line;
}

// The 22-byte geometry record: a Mode Select header and block descriptor
// for 256-byte blocks, then the cylinder and head counts at 13-15.
std::vector<uint8_t> GeometryRecord() {
  std::vector<uint8_t> record(22, 0);
  record[3] = 8;
  record[10] = 1;  // block length 0x000100
  record[13] = Cylinders >> 8;
  record[14] = Cylinders & 0xFF;
  record[15] = Heads;
  return record;
}

// Typed at the BASIC prompt of a Master just switched on with hard discs:
// HARD configured, CTRL-BREAK, then *ADFS.
const std::string StartAdfsOnTheHardDisc =
    "-Model 3 --command 40200 --run 4 --type '*CONFIGURE HARD\\n' --run 1 "
    "--down CTRL --down BREAK --run 0.2 --up BREAK --up CTRL --run 3 --type '*ADFS\\n' --run 2 ";

struct ScreenRun {
  int status;
  std::string screen, err;
};

class HardDiscMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
    AdfsFile hello;
    hello.name = "HELLO";
    hello.load = 0xFFFF0E00;
    hello.exec = 0xFFFF802B;
    hello.data = PrintProgram("HELLO FROM HD");
    image_ = dir_.path() + "/harddiscs/scsi0.dat";
    original_ = BuildDisc(DiscSectors, "VANTRYHD", {hello});
    dir_.WriteFile("harddiscs/scsi0.dat", std::string(original_.begin(), original_.end()));
    const std::vector<uint8_t> geometry = GeometryRecord();
    dir_.WriteFile("harddiscs/scsi0.dsc", std::string(geometry.begin(), geometry.end()));
  }

  // The runner in its own process on `words`, then a last --text: the screen.
  ScreenRun Machine(const std::string& words) {
    const std::string out = dir_.path() + "/run.out", err = dir_.path() + "/run.err";
    const std::string command =
        VANTRY_BUILD_DIR "/vantry-headless --dir " + dir_.path() + " " + words + " --text >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    return ScreenRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
  }

  TempWorkingDir dir_;
  std::string image_;
  std::vector<uint8_t> original_;
};

TEST_F(HardDiscMachine, CatalogueLoadRunSaveAndTheNextStartReadsItBack) {
  const ScreenRun first = Machine(StartAdfsOnTheHardDisc +
                                   "--type '*CAT\\n' --run 2 --type 'LOAD \"HELLO\"\\n' --run 1 --type 'RUN\\n' "
                                   "--run 1 --type 'NEW\\n10 PRINT \"SAVED ON HD\"\\nSAVE \"NEWPROG\"\\n' --run 3");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.screen.find("VANTRYHD"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("Drive:0"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("HELLO      WR"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("\nHELLO FROM HD"), std::string::npos) << first.screen;
  EXPECT_EQ(first.screen.find("error"), std::string::npos) << first.screen;

  // The image on disk, read on its own: maps, directory and free space agree.
  const std::vector<uint8_t> image = ReadBytes(image_);
  const DiscReading reading = ReadDisc(image);
  ASSERT_EQ(reading.fault, "");
  EXPECT_EQ(reading.sectors, DiscSectors);
  const AdfsFile* hello = Find(reading, "HELLO");
  const AdfsFile* saved = Find(reading, "NEWPROG");
  ASSERT_NE(hello, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(hello->data, PrintProgram("HELLO FROM HD"));
  EXPECT_EQ(saved->data, PrintProgram("SAVED ON HD", true));
  EXPECT_EQ(saved->load & 0xFFFF, 0x0E00u);
  // 2 map sectors, the 5 of the root and one sector for each file.
  EXPECT_EQ(reading.freeSectors, DiscSectors - 2 - 5 - 1 - 1);

  const ScreenRun next = Machine("-Model 3 --command 40200 --run 4 --type '*ADFS\\n' --run 2 --type '*CAT\\n' --run 2 "
                                  "--type 'CHAIN \"NEWPROG\"\\n' --run 2");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.screen.find("NEWPROG"), std::string::npos) << next.screen;
  EXPECT_NE(next.screen.find("\nSAVED ON HD"), std::string::npos) << next.screen;
  EXPECT_EQ(ReadBytes(image_), image) << "reading changes nothing";
}

TEST_F(HardDiscMachine, AWriteProtectedImageRefusesTheSaveAndStaysAsItWas) {
  ReadOnlyFile lock(image_);
  if (!lock.ok()) GTEST_SKIP() << "the host cannot make a file read-only";
  const ScreenRun r = Machine(StartAdfsOnTheHardDisc +
                               "--type 'LOAD \"HELLO\"\\n' --run 1 --type 'RUN\\n' --run 1 "
                               "--type 'SAVE \"NEWPROG\"\\n' --run 3 --type '*CAT\\n' --run 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("\nHELLO FROM HD"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Disc protected"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("NEWPROG    WR"), std::string::npos) << r.screen;
  EXPECT_NE(r.err.find("write-protected"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(image_), original_);
}

}  // namespace
