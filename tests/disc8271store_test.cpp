// The 8271's in-memory discs: image layouts, the catalogue checks, the
// write-back of tracks, write protection, the disc environment and bad
// image files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tests/disc8271_fixture.h"
#include "tests/machine_globals.h"

namespace {

using StoreTest = Disc8271Fixture;

// Write Data of ten 256-byte sectors from record 0: parameter 2.
constexpr int TenSectors = (1 << 5) | 10;

// Builds n bytes that differ with the seed, so each written track or sector is told apart from the
// image around it; each value is seed XOR (i * 31 + i / 256), cut to a byte.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed ^ (i * 31 + (i >> 8)));
  return bytes;
}

// Compares one stored sector with DfsSectorBytes expected bytes; it is false, not a crash, when
// that track was never loaded and has no sector array.
bool SectorMatches(int drive, int head, int track, int record, const uint8_t* expected) {
  const Disc8271TrackRecord& t = Disc8271Store[drive][head][track];
  return t.sectors && std::memcmp(t.sectors[record].data, expected, DfsSectorBytes) == 0;
}

// Loads a signature image as SSD into drive 0 and as DSD into drive 1, then checks that every one
// of the 80 tracks on each head holds ten 256-byte sectors with cylinder, record and head IDs
// equal to their place, zero flags and the signature bytes.
TEST_F(StoreTest, EverySectorLandsWhereTheLayoutPutsItWithItsId) {
  struct Case {
    const char* name;
    int heads;
    int drive;
  } cases[] = {{"SSD", 1, 0}, {"DSD", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture quiet;
    std::string path = Image(std::string("layout.") + c.name, DfsSignatureImage(80, c.heads));
    if (c.heads == 1) Disc8271LoadSsd(path, c.drive, 0, 80);
    else Disc8271LoadDsd(path, c.drive, 80);
    EXPECT_EQ(Disc8271HeadCount[c.drive], c.heads);
    EXPECT_EQ(Disc8271ImageName[c.drive], path);
    EXPECT_EQ(DriveImageName[c.drive], path);
    // The image kind is heads - 1: 0 after an SSD load, 1 after a DSD load.
    EXPECT_EQ(DriveImageKind[c.drive], c.heads - 1);
    EXPECT_EQ(DriveImageLoaded[c.drive], 1);
    // Mismatches are counted rather than asserted one by one, so a bad layout gives a single
    // failure instead of up to 80 * 2 * 10 * 257 of them.
    int wrong = 0;
    for (int t = 0; t < 80; ++t) {
      for (int h = 0; h < c.heads; ++h) {
        const Disc8271TrackRecord& track = Disc8271Store[c.drive][h][t];
        ASSERT_NE(track.sectors, nullptr);
        ASSERT_EQ(track.sectorCount, 10);
        for (int r = 0; r < 10; ++r) {
          const Disc8271SectorRecord& s = track.sectors[r];
          if (Disc8271IdCylinder(s) != t || Disc8271IdRecord(s) != r || Disc8271IdHead(s) != h ||
              s.length != 256 || s.flags != 0)
            ++wrong;
          for (int i = 0; i < 256; ++i)
            if (s.data[i] != DfsSignatureByte(t, h, r, i)) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // An SSD fills only head 0, so head 1 of track 0 stays unloaded.
    if (c.heads == 1) {
      EXPECT_EQ(Disc8271Store[c.drive][1][0].sectors, nullptr);
    }
  }
}

// Three whole tracks plus 100 bytes: the extra bytes become bytes 0 to 99 of track 3, sector 0;
// the rest of that sector and tracks 4 to 79 are zero, and the load warns.
TEST_F(StoreTest, ShortAndOddLengthFilesLoadWithZerosAndSayWhy) {
  std::vector<uint8_t> bytes = DfsSignatureImage(3, 1);
  bytes.resize(bytes.size() + 100, 0x77);  // a piece of track 3, sector 0
  std::string path = Image("short.ssd", bytes);
  LogCapture log;
  Disc8271LoadSsd(path, 0, 0, 80);
  EXPECT_NE(log.Text().find("not a whole number of sectors"), std::string::npos) << log.Text();
  const Disc8271SectorRecord& partial = Disc8271Store[0][0][3].sectors[0];
  EXPECT_EQ(partial.data[99], 0x77);
  EXPECT_EQ(partial.data[100], 0);
  for (int t = 4; t < 80; ++t) {
    ASSERT_NE(Disc8271Store[0][0][t].sectors, nullptr);
    for (int r = 0; r < 10; ++r)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(Disc8271Store[0][0][t].sectors[r].data[i], 0);
  }
  // Padding happens only in memory; loading leaves the file byte for byte as it was.
  EXPECT_EQ(ReadBytes(path), bytes);
}

// ---- Catalogue heuristics ----

struct CatalogueCase {
  const char* name;
  std::function<void(uint8_t*, uint8_t*)> change;
  bool valid;
  int files;
};

// Each case edits the first two sectors of a one-track sample side and checks the verdict along
// with the file count reported.
TEST(DfsCatalogue, LooksLikeCatalogueJudgesEachField) {
  const std::vector<uint8_t> sample = DfsBuildSide(DfsSampleDisc(), 1);
  const CatalogueCase cases[] = {
      {"the sample disc", [](uint8_t*, uint8_t*) {}, true, 3},
      {"an empty catalogue", [](uint8_t* s0, uint8_t* s1) { std::memset(s0, 0, 256), std::memset(s1, 0, 256); },
       true, 0},
      {"800 sectors", [](uint8_t*, uint8_t* s1) { s1[6] = 3, s1[7] = 0x20; }, true, 3},
      {"801 sectors", [](uint8_t*, uint8_t* s1) { s1[6] = 3, s1[7] = 0x21; }, false, 0},
      {"a file count that is not a multiple of 8", [](uint8_t*, uint8_t* s1) { s1[5] = 3 * 8 + 1; }, false, 0},
      {"a control code in a name", [](uint8_t* s0, uint8_t*) { s0[8] = 0x0D; }, false, 0},
      {"a top-bit byte in a name", [](uint8_t* s0, uint8_t*) { s0[9] = 0xC1; }, false, 0},
      {"the lock bit on a directory", [](uint8_t* s0, uint8_t*) { s0[8 + 8 + 7] |= 0x80; }, true, 3},
      {"junk after the last entry", [](uint8_t* s0, uint8_t*) { s0[8 + 8 * 3 + 2] = 'X'; }, false, 0},
      {"junk in the last byte of the sector", [](uint8_t* s0, uint8_t*) { s0[255] = 1; }, false, 0},
      {"31 files",
       [](uint8_t* s0, uint8_t* s1) {
         // A count of 31 * 8 = 248 means 31 entries of 8 bytes, which fill sector 0 from byte 8
         // through byte 255; that is why every name byte is set to 'A'.
         s1[5] = 31 * 8;
         for (int i = 8; i < 256; ++i) s0[i] = 'A';
       },
       true, 31},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // s0 and s1 are copies of the first two 256-byte sectors, so each case starts again from the
    // unchanged sample.
    std::vector<uint8_t> s0(sample.begin(), sample.begin() + 256), s1(sample.begin() + 256, sample.begin() + 512);
    c.change(s0.data(), s1.data());
    // -1 is a sentinel: every case expects either the file count or 0, so the call must write
    // files even when it returns false.
    int files = -1;
    EXPECT_EQ(DfsLooksLikeCatalogue(s0.data(), s1.data(), &files), c.valid);
    EXPECT_EQ(files, c.files);
  }
}

struct WarningCase {
  const char* name;
  std::function<std::vector<uint8_t>()> image;
  bool dsd;
  int tracks;
  const char* warning;  // null: none
};

// Each case writes an image, loads it as SSD or DSD with the given track count, and checks which
// of the two layout warnings appears in the log, if any; a warning never stops the load.
TEST_F(StoreTest, LoadersWarnAboutTheWrongLayout) {
  const DfsDisc sample = DfsSampleDisc();
  DfsDisc other = sample;
  other.title = "SIDE ONE";
  const auto side0 = DfsBuildSide(sample, 80);
  const auto side1 = DfsBuildSide(other, 80);
  const auto dsd = DfsInterleave(side0, side1, 80);
  // A 40-track DSD fits in an SSD's size: only the catalogue can tell.
  const auto dsd40 = DfsInterleave(DfsBuildSide(sample, 40), DfsBuildSide(other, 40), 40);
  // Track 1 of an SSD that begins like a catalogue of one file.
  auto ssdWithTrack1 = [side0](std::function<void(uint8_t*, uint8_t*)> change) {
    // The first two sectors of track 1 get a one-file catalogue: byte 5 of the second sector is 8
    // (one 8-byte entry), and the first name is placed at byte 8 of the first sector; the case's
    // change is applied after that.
    return [side0, change]() {
      std::vector<uint8_t> image = side0;
      uint8_t* s0 = image.data() + DfsTrackBytes;
      uint8_t* s1 = s0 + DfsSectorBytes;
      s1[5] = 8;
      std::memcpy(s0 + 8, "GAME   $", 8);
      change(s0, s1);
      return image;
    };
  };
  // An SSD whose track 1 holds text (carriage returns).
  std::vector<uint8_t> text = side0;
  // The whole of track 1 is filled with 0x0D bytes, so its first two sectors cannot pass as a
  // catalogue when read as track 1 of an SSD, or as side 1 of a DSD.
  std::fill(text.begin() + DfsTrackBytes, text.begin() + 2 * DfsTrackBytes, 0x0D);
  const char* doubleSided = "looks like a double sided";
  const char* singleSided = "looks like a single sided";
  const WarningCase cases[] = {
      {"an SSD with an empty track 1", [&] { return side0; }, false, 80, nullptr},
      {"a DSD loaded as SSD", [&] { return dsd40; }, false, 80, doubleSided},
      {"an SSD whose track 1 has one plausible file", ssdWithTrack1([](uint8_t*, uint8_t*) {}), false, 80,
       doubleSided},
      {"an SSD whose track 1 name has a control code", ssdWithTrack1([](uint8_t* s0, uint8_t*) { s0[10] = 0x0D; }),
       false, 80, nullptr},
      {"an SSD whose track 1 has bytes past the file count", ssdWithTrack1([](uint8_t* s0, uint8_t*) { s0[20] = 5; }),
       false, 80, nullptr},
      {"a one-track SSD load of a DSD (track 1 not loaded)", [&] { return dsd40; }, false, 1, nullptr},
      {"a DSD with two catalogues", [&] { return dsd; }, true, 80, nullptr},
      {"a DSD with an empty second side", [&] { return DfsInterleave(side0, {}, 80); }, true, 80, nullptr},
      {"an SSD whose track 1 holds text", [&] { return text; }, false, 80, nullptr},
      {"an SSD loaded as DSD", [&] { return text; }, true, 80, singleSided},
  };
  // In the "DSD loaded as SSD" case the 40-track DSD is 40 * 2 tracks long, the size of an
  // 80-track SSD; the SSD's track 1 is then side 1's track 0, whose catalogue brings the
  // double-sided warning.
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Image("warn.img", c.image());
    LogCapture log;
    if (c.dsd) Disc8271LoadDsd(path, 0, c.tracks);
    else Disc8271LoadSsd(path, 0, 0, c.tracks);
    const std::string text = log.Text();
    EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
    for (const char* w : {doubleSided, singleSided}) {
      // Both warnings are checked in every case: only the one named by the case may appear, so a
      // case with null must show neither.
      bool expected = c.warning && std::strcmp(c.warning, w) == 0;
      EXPECT_EQ(text.find(w) != std::string::npos, expected) << text;
    }
    // The head count follows the loader that was called, never the warning.
    EXPECT_EQ(Disc8271HeadCount[0], c.dsd ? 2 : 1);
  }
}

struct WritableCase {
  const char* name;
  std::function<void(uint8_t*)> change;  // on the image's first track
  bool warns;
};

// Each case changes track 0 of an 80-track sample, loads it with writes off, and then turns writes
// on; turning writes on is when the catalogue gets checked.
TEST_F(StoreTest, MakingADriveWritableChecksItsCatalogue) {
  const WritableCase cases[] = {
      {"an 80-track catalogue", [](uint8_t*) {}, false},
      {"a 40-track catalogue", [](uint8_t* t) { t[256 + 6] = 1, t[256 + 7] = 0x90; }, false},
      {"720 sectors", [](uint8_t* t) { t[256 + 6] = 2, t[256 + 7] = 0xD0; }, true},
      {"start sectors that rise", [](uint8_t* t) { t[256 + 8 + 7] = 1; }, true},
      {"a good second catalogue",
       [](uint8_t* t) {
         // When sector 2 of track 0 starts with non-zero bytes, sectors 2 and 3 are checked as a
         // second catalogue; the 800-sector count at sector 3 (3 * 256 + 0x20) lets it pass.
         std::memset(t + 512, 0xAA, 8);
         t[768 + 6] = 3, t[768 + 7] = 0x20;
       },
       false},
      {"a bad second catalogue", [](uint8_t* t) { std::memset(t + 512, 0xAA, 8); }, true},
  };
  for (const WritableCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = DfsBuildSide(DfsSampleDisc(), 80);
    c.change(image.data());
    std::string path = Image("cat.ssd", image);
    // Writes go off before the load so the SetWritable call below really switches protection from
    // 0 to 1.
    Disc8271WantWrites(0, 0);
    Disc8271LoadSsd(path, 0, 0, 80);
    LogCapture log;
    Disc8271SetWritable(0, 1);
    EXPECT_EQ(log.Text().find("Invalid Disc Catalogue") != std::string::npos, c.warns) << log.Text();
    EXPECT_EQ(Disc8271GetWritable(0), 1);  // the warning never stops writes
  }
  // With no disc in the drive there is no catalogue to check, so turning writes on logs nothing.
  Disc8271EjectDrive(0);
  LogCapture log;
  Disc8271SetWritable(0, 1);
  EXPECT_EQ(log.Text().find("Invalid Disc Catalogue"), std::string::npos);
}

// ---- Write-back ----

struct WriteBackCase {
  const char* name;
  int heads;
  int head;
  int track;
};

// Each case rewrites one whole track through Write Data and expects the image file to change in
// exactly that track's 2560 bytes, and the stored sectors to change with it.
TEST_F(StoreTest, AWriteChangesTheFileInExactlyTheWrittenTrack) {
  const WriteBackCase cases[] = {
      {"SSD track 5", 1, 0, 5}, {"SSD track 0", 1, 0, 0}, {"DSD head 0 track 7", 2, 0, 7},
      {"DSD head 1 track 2", 2, 1, 2}, {"DSD head 1 track 79", 2, 1, 79},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture quiet;
    const std::vector<uint8_t> before = DfsSignatureImage(80, c.heads);
    std::string path = Image("write.img", before);
    if (c.heads == 1) Disc8271LoadSsd(path, 0, 0, 80);
    else Disc8271LoadDsd(path, 0, 80);
    Disc8271WantWrites(0, 1);
    ASSERT_EQ(Disc8271GetWritable(0), 1);
    // The head comes from the drive-control output port.
    ASSERT_EQ(fdc.Run(0x7A, {0x23, c.head << 5}).result, 0);
    const std::vector<uint8_t> data = Pattern(DfsTrackBytes, c.track);
    FdcRun run = fdc.Write(0x4B, {c.track, 0, TenSectors}, data);
    ASSERT_EQ(run.result, 0);
    // The controller asks for each written byte once, so a whole track gives DfsTrackBytes
    // requests.
    EXPECT_EQ(run.requestCycles.size(), static_cast<size_t>(DfsTrackBytes));
    std::vector<uint8_t> expected = before;
    // DSD tracks are interleaved by head: for head 1 of track 2 the offset is (2 * 2 + 1) * 2560 =
    // 12800, and for an SSD it is simply track * 2560.
    const size_t offset = (static_cast<size_t>(c.track) * c.heads + c.head) * DfsTrackBytes;
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(offset));
    EXPECT_TRUE(ReadBytes(path) == expected);
    EXPECT_TRUE(SectorMatches(0, c.head, c.track, 3, data.data() + 3 * 256));
  }
}

// The image holds tracks 0 to 2 (7680 bytes); writing track 5 grows it to 6 * 2560 = 15360 bytes,
// with tracks 3 and 4 (bytes 7680 to 12799) zero and the new track at 12800.
TEST_F(StoreTest, WritingBeyondTheEndOfAShortFileFillsTheGapWithZeros) {
  const std::vector<uint8_t> before = DfsSignatureImage(3, 1);
  std::string path = Image("three.ssd", before);
  Disc8271LoadSsd(path, 0, 0, 80);
  Disc8271WantWrites(0, 1);
  const std::vector<uint8_t> data = Pattern(DfsTrackBytes, 5);
  ASSERT_EQ(fdc.Write(0x4B, {5, 0, TenSectors}, data).result, 0);
  const std::vector<uint8_t> after = ReadBytes(path);
  ASSERT_EQ(after.size(), 15360u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_TRUE(std::all_of(after.begin() + 7680, after.begin() + 12800, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 12800));
}

TEST_F(StoreTest, AWriteThatEndsInErrorStillWritesTheSectorsItFilled) {
  const std::vector<uint8_t> before = DfsSignatureImage(80, 1);
  std::string path = Image("error.ssd", before);
  Disc8271LoadSsd(path, 0, 0, 80);
  Disc8271WantWrites(0, 1);
  // Three sectors from record 8: records 8 and 9 exist, 10 does not.
  const std::vector<uint8_t> data = Pattern(3 * 256, 9);
  // (1 << 5) | 3 asks for three 256-byte sectors, the same encoding as TenSectors.
  FdcRun run = fdc.Write(0x4B, {2, 8, (1 << 5) | 3}, data);
  // Only the 512 bytes the controller took (records 8 and 9) reach the file at 2 * 2560 + 8 * 256,
  // even though the command ends with 0x18.
  EXPECT_EQ(run.result, 0x18);
  EXPECT_EQ(run.requestCycles.size(), 512u);
  std::vector<uint8_t> expected = before;
  std::copy(data.begin(), data.begin() + 512, expected.begin() + 2 * DfsTrackBytes + 8 * 256);
  EXPECT_TRUE(ReadBytes(path) == expected);
}

// Writes are never turned on here, so Write Data and Format both end with 0x12 at once, ask for no
// bytes, and leave both the file and the stored track as they were.
TEST_F(StoreTest, AWriteProtectedDriveRefusesAndTheFileStaysByteForByte) {
  const std::vector<uint8_t> before = DfsBuildSide(DfsSampleDisc(), 80);
  std::string path = Image("protected.ssd", before);
  Disc8271LoadSsd(path, 0, 0, 80);
  ASSERT_EQ(Disc8271GetWritable(0), 0);
  const int start = ClockCycles;
  FdcRun write = fdc.Write(0x4B, {0, 0, TenSectors}, Pattern(2560, 1));
  EXPECT_EQ(write.result, 0x12);
  EXPECT_EQ(write.endCycle, 50);
  EXPECT_TRUE(write.requestCycles.empty());
  EXPECT_EQ(fdc.Write(0x63, {0, 21, TenSectors, 0, 16}, {}).result, 0x12);  // Format
  // A refused command still takes emulated time: the clock moves on past its start.
  EXPECT_GT(ClockCycles, start);
  EXPECT_TRUE(ReadBytes(path) == before);
  EXPECT_TRUE(SectorMatches(0, 0, 0, 1, before.data() + 256));
}

TEST_F(StoreTest, AnImageThatDoesNotOpenForWritingKeepsTheDriveProtected) {
  const std::vector<uint8_t> before = DfsBuildSide(DfsSampleDisc(), 80);
  std::string path = Image("readonly.ssd", before);
  ReadOnlyFile readOnly(path);
  // The helper may fail to make the file unwritable, for example when the process may write any
  // file; the test is then skipped rather than failed.
  if (!readOnly.ok()) GTEST_SKIP() << "this host lets every file be opened for writing";
  Disc8271LoadSsd(path, 0, 0, 80);
  LogCapture log;
  Disc8271SetWritable(0, 1);
  // A request for writes is refused when the file will not open for writing: the drive stays
  // protected and the log says why.
  EXPECT_EQ(Disc8271GetWritable(0), 0);
  EXPECT_NE(log.Text().find("cannot be opened for writing"), std::string::npos) << log.Text();
  // The DFS sees the protection: Read drive status bit 3, then the result.
  EXPECT_EQ(fdc.Run(0x6C, {}).result & 0x08, 0x08);
  EXPECT_EQ(fdc.Write(0x4B, {0, 0, TenSectors}, Pattern(2560, 2)).result, 0x12);
  // A reload (as every machine reset does) keeps it protected.
  Disc8271LoadSsd(path, 0, 0, 80);
  EXPECT_EQ(Disc8271GetWritable(0), 0);
  EXPECT_TRUE(ReadBytes(path) == before);
}

// A request for writes on an empty drive reads back as 0 but is kept, and the next image loaded
// into that drive takes it.
TEST_F(StoreTest, WritesAskedForBeforeAnyDiscApplyToTheNextImage) {
  LogCapture log;
  Disc8271SetWritable(1, 1);
  EXPECT_EQ(Disc8271GetWritable(1), 0);
  std::string path = Image("later.ssd", DfsBuildSide(DfsSampleDisc(), 80));
  Disc8271LoadSsd(path, 1, 0, 80);
  EXPECT_EQ(Disc8271GetWritable(1), 1);
  // Eject keeps the drive's write setting.
  Disc8271EjectDrive(1);
  EXPECT_EQ(Disc8271ImageName[1], "");
  EXPECT_FALSE(Disc8271DriveHoldsDisc(1));
  EXPECT_EQ(Disc8271GetWritable(1), 1);
}

// An image that cannot take the writes (gone, on a full disc, beyond the
// file size limit) ends the write with "write fault" before any byte is
// taken: the filing system reports a disc fault and writes no catalogue.
TEST_F(StoreTest, AnImageThatCannotTakeWritesEndsTheWriteWithWriteFault) {
  std::string path = Image("vanish.ssd", DfsBuildSide(DfsSampleDisc(), 80));
  Disc8271LoadSsd(path, 0, 0, 80);
  Disc8271WantWrites(0, 1);
  // The file is removed after the load, so the store still holds the disc but the write-back has
  // nowhere to go.
  std::remove(path.c_str());
  LogCapture log;
  const std::vector<uint8_t> data = Pattern(256, 3);
  EXPECT_EQ(fdc.Write(0x4B, {0, 4, (1 << 5) | 1}, data).result, 0x16);
  const std::string text = log.Text();
  EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed writing to disc file:\n  " + path), std::string::npos) << text;
  // A failed write leaves the stored sector unchanged as well as the file.
  EXPECT_FALSE(SectorMatches(0, 0, 0, 4, data.data()));
  // ReadBytes gives nothing for the removed path, which shows the failed write did not create the
  // file again.
  EXPECT_TRUE(ReadBytes(path).empty()) << "the file was recreated";

  // A short image that may not grow to the whole disc: the same, and the
  // file keeps what it had.
  const std::vector<uint8_t> shortImage = DfsBuildSide(DfsSampleDisc(), 2);
  // No Disc8271WantWrites is needed here: the drive's write setting carries over from the previous
  // load.
  path = Image("short.ssd", shortImage);
  Disc8271LoadSsd(path, 0, 0, 80);
  {
    // While the limit holds, the file may not grow past its 2-track size, so even a sector inside
    // those 2 tracks (track 0, record 4) fails, as does track 30.
    FileSizeLimit limit(shortImage.size());
    EXPECT_EQ(fdc.Write(0x4B, {0, 4, (1 << 5) | 1}, data).result, 0x16);
    EXPECT_EQ(fdc.Write(0x4B, {30, 0, (1 << 5) | 1}, data).result, 0x16);
  }
  EXPECT_EQ(ReadBytes(path), shortImage);
  // With room again, the same write goes through.
  EXPECT_EQ(fdc.Write(0x4B, {0, 4, (1 << 5) | 1}, data).result, 0);
  EXPECT_TRUE(SectorMatches(0, 0, 0, 4, data.data()));
}

// A file system that cannot reserve room (no fallocate, as ext2): the room
// for the whole disc is taken by writing it before the first write, so a
// short image grows to the whole disc with zeros, which reads the same,
// and the write goes through.
TEST_F(StoreTest, WhereTheFileSystemCannotReserveTheImageGrowsToTheWholeDisc) {
  const std::vector<uint8_t> shortImage = DfsBuildSide(DfsSampleDisc(), 2);
  const std::string path = Image("short.ssd", shortImage);
  Disc8271LoadSsd(path, 0, 0, 80);
  Disc8271WantWrites(0, 1);
  const std::vector<uint8_t> data = Pattern(256, 5);
  {
    // While this object lives, reserving room for the file reports EOPNOTSUPP; the store then
    // grows the file with zeros to 80 * 2560 = 204800 bytes before writing.
    PlantedReserveAnswer cannotReserve(EOPNOTSUPP);
    EXPECT_EQ(fdc.Write(0x4B, {0, 4, (1 << 5) | 1}, data).result, 0);
  }
  std::vector<uint8_t> expected = shortImage;
  expected.resize(80 * DfsTrackBytes, 0);
  // Record 4 of track 0 sits at 4 * 256, inside the 2 tracks the image already had.
  std::copy(data.begin(), data.end(), expected.begin() + 4 * DfsSectorBytes);
  const std::vector<uint8_t> after = ReadBytes(path);
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected);
}

// The room check passes but the track's write-back fails (an I/O error, a
// full disc the reservation did not cover): the command ends with "write
// fault" however it ends, the box says so, and the image keeps what it had,
// as does the track the controller reads. Once the file takes writes again,
// the same command goes through.
TEST_F(StoreTest, AWriteBackTheFileRefusesEndsTheCommandWithWriteFault) {
  const std::vector<uint8_t> before = DfsSignatureImage(80, 1);
  const struct {
    const char* name;
    int command;
    std::vector<int> params;
    size_t bytes;
    int result;  // with the file taking the writes
  } cases[] = {
      {"Write Data of one sector", 0x4B, {0, 4, (1 << 5) | 1}, 256, 0},
      {"Write Data of a whole track", 0x4B, {5, 0, TenSectors}, DfsTrackBytes, 0},
      {"Write Data running off the track", 0x4B, {2, 8, (1 << 5) | 3}, 768, 0x18},
      {"Format", 0x63, {3, 21, TenSectors, 0, 16}, 40, 0},
  };
  // Every command is tried once with each error: a generic I/O error and a full disc.
  for (int error : {EIO, ENOSPC}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(error));
      const std::string path = Image("fault.ssd", before);
      Disc8271LoadSsd(path, 0, 0, 80);
      Disc8271WantWrites(0, 1);
      const std::vector<uint8_t> data = Pattern(c.bytes, 11);
      LogCapture log;
      {
        // The predicate accepts every offset and size, so the first write-back attempt fails;
        // failed() == 1 shows there was exactly one attempt and no retry.
        PlantedWriteFault fault(error, [](long long, size_t) { return true; });
        EXPECT_EQ(fdc.Write(c.command, c.params, data).result, 0x16);
        EXPECT_EQ(fault.failed(), 1);
      }
      EXPECT_NE(log.Text().find("Failed writing to disc file:\n  " + path), std::string::npos) << log.Text();
      EXPECT_TRUE(ReadBytes(path) == before) << "the image changed";
      // The machine reads back what the disc holds, not what failed.
      const int track = c.params[0];
      for (int r = 0; r < 10; ++r)
        EXPECT_TRUE(SectorMatches(0, 0, track, r, before.data() + track * DfsTrackBytes + r * DfsSectorBytes)) << r;
      // With the fault gone the same command ends with its normal result: 0x18 for the run off the
      // track's end, 0 for the others.
      EXPECT_EQ(fdc.Write(c.command, c.params, data).result, c.result);
      EXPECT_FALSE(ReadBytes(path) == before) << "the write did not reach the image";
    }
  }
}

// ---- The disc environment ----

struct EnvParseCase {
  std::string text;
  bool ok;
  char type;
  int tracks;
  std::string name;
};

// The letter may be any character; tracks must be 1 to 80, with a leading '+' or spaces allowed;
// the name must have 1 to 1023 characters, and only spaces before it are dropped; in any other
// case parsing fails.
TEST(DiscEnvironment, ValuesAreParsedWithBoundedFields) {
  const std::string longest(1023, 'n');
  const EnvParseCase cases[] = {
      {"S:40:games.ssd", true, 'S', 40, "games.ssd"},
      {"d:80:/discs/two.dsd", true, 'd', 80, "/discs/two.dsd"},
      {"S:1:a", true, 'S', 1, "a"},
      {"S: 80: spaced.ssd", true, 'S', 80, "spaced.ssd"},
      {"S:80:cut here.ssd", true, 'S', 80, "cut here.ssd"},
      {"S:80:/My Discs/a b.ssd ", true, 'S', 80, "/My Discs/a b.ssd "},
      {"S:+40:plus.ssd", true, 'S', 40, "plus.ssd"},
      {"S:0:zero.ssd", false, 0, 0, ""},
      {"S:81:many.ssd", false, 0, 0, ""},
      {"S:-1:minus.ssd", false, 0, 0, ""},
      {"S:4294967336:wraps.ssd", false, 0, 0, ""},
      {"S:99999999999999999999:huge.ssd", false, 0, 0, ""},
      {"S:abc:x.ssd", false, 0, 0, ""},
      {"S:40:", false, 0, 0, ""},
      {"S:40", false, 0, 0, ""},
      {"S40:x.ssd", false, 0, 0, ""},
      {"?:40:x.ssd", true, '?', 40, "x.ssd"},  // the letter is judged later
      {"::40:x.ssd", true, ':', 40, "x.ssd"},
      {"", false, 0, 0, ""},
      {"S:80:" + longest, true, 'S', 80, longest},
      {"S:80:" + longest + "x", false, 0, 0, ""},
  };
  for (const EnvParseCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // parsed is zero-filled so a failed parse cannot leave garbage that a passing case would read.
    DiscEnvValue parsed{};
    ASSERT_EQ(DiscParseEnvValue(c.text, &parsed), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.tracks, c.tracks);
    EXPECT_EQ(parsed.fileName, c.name);
  }
}

TEST(DiscEnvironment, WritesAreAskedForByAnyValueButNoOrZero) {
  EXPECT_FALSE(DiscWritesAskedFor(nullptr));
  // Only a null value, an empty string, "0", or "no" in any case turn writes off; "00" and "nope"
  // count as yes because only exact matches are off.
  for (const char* off : {"", "0", "no", "NO", "No"}) EXPECT_FALSE(DiscWritesAskedFor(off)) << off;
  for (const char* on : {"1", "yes", "on", "00", "nope"}) EXPECT_TRUE(DiscWritesAskedFor(on)) << on;
}

struct EnvLoadCase {
  const char* name;
  unsigned char model;
  int has8271;
  std::string value;  // "%s" stands for the image's path
  int loadedTracks;   // tracks in drive 0 afterwards (0: nothing loaded)
  int heads;
  const char* message;  // expected in the log, or null
};

// Each case starts with empty drives, sets the model and the 8271 flag, loads from the value, and
// then counts how many leading tracks of drive 0, head 0 hold sectors.
TEST_F(StoreTest, AnEnvironmentValueLoadsTheDiscItNames) {
  const std::string ssd = Image("env.ssd", DfsBuildSide(DfsSampleDisc(), 80));
  const std::string dsd = Image("env.dsd", DfsInterleave(DfsBuildSide(DfsSampleDisc(), 80), {}, 80));
  const EnvLoadCase cases[] = {
      {"S with 40 tracks", ModelB, 1, "S:40:" + ssd, 40, 1, nullptr},
      {"lower-case s", ModelB, 1, "s:80:" + ssd, 80, 1, nullptr},
      {"D", ModelB, 1, "D:80:" + dsd, 80, 2, nullptr},
      {"A on the 8271", ModelB, 1, "A:80:" + ssd, 0, 0,
       "Vantry: The 8271 FDC Cannot load the ADFS disc image specified in the TarnDiscLoad environment variable"},
      {"an unknown letter", ModelB, 1, "X:80:" + ssd, 0, 0,
       "TarnDiscLoad disc type incorrect, use S for single sided, D for double sided and A for ADFS"},
      {"81 tracks", ModelB, 1, "S:81:" + ssd, 0, 0,
       "Incorrect format for TarnDiscLoad, correct format is D|S|A:tracks:filename"},
      {"no name", ModelB, 1, "S:80:", 0, 0, "Incorrect format for TarnDiscLoad"},
      {"S on the Master goes to the 1770", Master128, 1, "S:40:" + ssd, 0, 0, nullptr},
      {"D with a 1770 board goes to the 1770", ModelBPlus, 0, "D:80:" + dsd, 0, 0, nullptr},
  };
  for (const EnvLoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDrives();
    MachineType = c.model;
    Has8271Controller = c.has8271;
    LogCapture log;
    DiscLoadFromEnvSpec(0, c.value);
    // The globals are reset right after the load, so a case's model and controller flag cannot
    // carry over into the next case or the next test.
    ResetMachineGlobals();
    int tracks = 0;
    while (tracks < 80 && Disc8271Store[0][0][tracks].sectors) ++tracks;
    EXPECT_EQ(tracks, c.loadedTracks);
    if (c.loadedTracks) {
      EXPECT_EQ(Disc8271HeadCount[0], c.heads);
    }
    if (c.message) {
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
  }
}

// Setting Disc8271StoreInitialised to 0 makes the next reset behave as the first one, which reads
// the disc variables and the write setting.
TEST_F(StoreTest, TheFirstResetReadsTheEnvironmentOnce) {
  const std::string a = Image("a.ssd", DfsBuildSide(DfsSampleDisc(), 80));
  const std::string b = Image("b.ssd", DfsBuildSide(DfsSampleDisc(), 80));
  const std::string c = Image("c.dsd", DfsInterleave(DfsBuildSide(DfsSampleDisc(), 80), {}, 80));
  setenv("TarnDiscLoad", ("S:80:" + a).c_str(), 1);
  setenv("TarnDiscLoad0", ("S:80:" + b).c_str(), 1);
  setenv("TarnDiscLoad1", ("D:80:" + c).c_str(), 1);
  setenv("TarnDiscWrites", "1", 1);
  Disc8271StoreInitialised = 0;
  {
    LogCapture quiet;  // the DSD's blank second side earns a catalogue warning
    Disc8271ResetController();
  }
  EXPECT_EQ(Disc8271StoreInitialised, 1);
  // When both TarnDiscLoad and TarnDiscLoad0 are set, TarnDiscLoad fills drive 0 and b is never
  // loaded.
  EXPECT_EQ(Disc8271ImageName[0], a);  // TarnDiscLoad before TarnDiscLoad0
  EXPECT_EQ(Disc8271ImageName[1], c);
  EXPECT_EQ(Disc8271HeadCount[1], 2);
  EXPECT_EQ(DriveImageName[0], a);
  EXPECT_EQ(DriveImageName[1], c);
  EXPECT_EQ(Disc8271GetWritable(0), 1);
  EXPECT_EQ(Disc8271GetWritable(1), 1);
  // Later resets leave the drives alone.
  EmptyDrives();
  // With the flag already 1, a reset reads no variables, so the drives stay empty.
  Disc8271ResetController();
  EXPECT_FALSE(Disc8271DriveHoldsDisc(0));
  EXPECT_FALSE(Disc8271DriveHoldsDisc(1));
  // Without TarnDiscLoad, TarnDiscLoad0 names drive 0.
  unsetenv("TarnDiscLoad");
  unsetenv("TarnDiscLoad1");
  unsetenv("TarnDiscWrites");
  Disc8271StoreInitialised = 0;
  Disc8271ResetController();
  // The variable is unset only after the reset has read it, so later tests see none of these
  // settings.
  unsetenv("TarnDiscLoad0");
  EXPECT_EQ(Disc8271ImageName[0], b);
  EXPECT_FALSE(Disc8271DriveHoldsDisc(1));
}

// ---- Bad image files ----

struct BadFileCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the path to load
  const char* message;
  bool loads;       // false: the drive keeps the disc it had
  const char* box;  // the start of the message box of a refused file
};

// Each case puts a good image in drive 0 first, then tries a bad file: a refused file must leave
// the good disc in place, and no file may be changed by the attempt.
TEST_F(StoreTest, BadImageFilesGetAClearMessageAndLoseNothing) {
  const BadFileCase cases[] = {
      {"a missing file", [](const TempDir& d) { return d.File("missing.ssd"); }, "No such file or directory", false,
       "Could not open disc file:\n  "},
      {"a directory",
       [](const TempDir& d) {
         mkdir(d.File("folder.ssd").c_str(), 0755);
         return d.File("folder.ssd");
       },
       "not a regular file", false, "Could not open disc file:\n  "},
      {"a name of 300 characters", [](const TempDir& d) { return d.File(std::string(296, 'n') + ".ssd"); },
       "File name too long", false,
       "Could not open disc file:\n  "},
      {"a zero-byte file",
       [](const TempDir& d) {
         WriteBytes(d.File("empty.ssd"), {});
         return d.File("empty.ssd");
       },
       "it is empty", false, "Cannot use disc image:\n  "},
      {"a file of odd length",
       [](const TempDir& d) {
         WriteBytes(d.File("odd.ssd"), Pattern(1001, 4));
         return d.File("odd.ssd");
       },
       "not a whole number of sectors", true, nullptr},
      {"a 2 MB file named .ssd",
       [](const TempDir& d) {
         WriteBytes(d.File("big.ssd"), Pattern(2 * 1024 * 1024, 6));
         return d.File("big.ssd");
       },
       "it is 2097152 bytes, more than 204800 of a single-sided DFS disc", false, "Cannot use disc image:\n  "},
  };
  const std::vector<uint8_t> good = DfsBuildSide(DfsSampleDisc(), 80);
  const std::string goodPath = Image("good.ssd", good);
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDrives();
    Disc8271LoadSsd(goodPath, 0, 0, 80);
    const std::string path = c.make(dir);
    // For the missing file and the directory this reads nothing; the check after the load still
    // shows the attempt created or changed nothing.
    const std::vector<uint8_t> before = ReadBytes(path);
    LogCapture log;
    EXPECT_EQ(Disc8271LoadSsd(path, 0, 0, 80), c.loads);
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.loads) {
      EXPECT_EQ(Disc8271ImageName[0], path);
      EXPECT_EQ(DriveImageName[0], path);
    } else {
      EXPECT_NE(text.find(c.box + path), std::string::npos) << text;
      EXPECT_EQ(Disc8271ImageName[0], goodPath);
      EXPECT_EQ(DriveImageName[0], goodPath);
      EXPECT_TRUE(SectorMatches(0, 0, 0, 1, good.data() + 256));
    }
    EXPECT_TRUE(ReadBytes(path) == before);
  }
}

// 80 tracks of each side are the most a floppy holds: one byte more is no
// floppy image. A full image is written in place.
TEST_F(StoreTest, EightyTracksOfItsSidesAreTheLargestImageTaken) {
  LogCapture quiet;
  for (int heads : {1, 2}) {
    SCOPED_TRACE(heads);
    // full is 80 * 2560 = 204800 bytes for one head and twice that for two; one byte over is
    // refused.
    const size_t full = static_cast<size_t>(80) * heads * DfsTrackBytes;
    const std::string name = heads == 1 ? "full.ssd" : "full.dsd";
    const auto load = [&](const std::string& path) {
      return heads == 1 ? Disc8271LoadSsd(path, 0, 0, 80) : Disc8271LoadDsd(path, 0, 80);
    };
    EmptyDrives();
    EXPECT_TRUE(load(Image(name, Pattern(full, 5))));
    EXPECT_FALSE(load(Image("over" + name, Pattern(full + 1, 5))));
    // The refused oversized file leaves the full image loaded just before it in the drive.
    EXPECT_EQ(Disc8271ImageName[0], dir.File(name));
  }
  const std::vector<uint8_t> before = Pattern(80 * DfsTrackBytes, 8);
  const std::string path = Image("big.ssd", before);
  ASSERT_TRUE(Disc8271LoadSsd(path, 0, 0, 80));
  Disc8271WantWrites(0, 1);
  // The store gives every track its DFS sector IDs whatever the file holds.
  const std::vector<uint8_t> data = Pattern(DfsTrackBytes, 3);
  ASSERT_EQ(fdc.Write(0x4B, {3, 0, TenSectors}, data).result, 0);
  std::vector<uint8_t> expected = before;
  std::copy(data.begin(), data.end(), expected.begin() + 3 * DfsTrackBytes);
  EXPECT_TRUE(ReadBytes(path) == expected);
}

// The path is built from nested 40-character directories until it passes 300 characters, so no
// single component is too long, but the whole path is.
TEST_F(StoreTest, ALongPathIsKeptWholeForTheSlotAndTheWriteBack) {
  std::string path = dir.path();
  while (path.size() < 300) {
    path += "/" + std::string(40, 'd');
    mkdir(path.c_str(), 0755);
  }
  path += "/long.ssd";
  ASSERT_GT(path.size(), 300u);
  const std::vector<uint8_t> before = DfsBuildSide(DfsSampleDisc(), 80);
  WriteBytes(path, before);
  Disc8271LoadSsd(path, 0, 0, 80);
  EXPECT_EQ(Disc8271ImageName[0], path);
  EXPECT_EQ(DriveImageName[0], path);
  Disc8271WantWrites(0, 1);
  const std::vector<uint8_t> data = Pattern(256, 12);
  ASSERT_EQ(fdc.Write(0x4B, {0, 9, (1 << 5) | 1}, data).result, 0);
  std::vector<uint8_t> expected = before;
  std::copy(data.begin(), data.end(), expected.begin() + 9 * 256);
  EXPECT_TRUE(ReadBytes(path) == expected);
}

// ---- Blank images ----

TEST_F(StoreTest, ABlankImageHoldsEmptyCataloguesAndIsInserted) {
  const std::string one = dir.File("blank.ssd");
  // The second argument is the drive the blank disc goes into: drive 0 here, drive 1 for the DSD
  // below.
  DfsCreateBlankImage(one, 0, 1, 80);
  std::vector<uint8_t> bytes = ReadBytes(one);
  // A blank SSD is just its two catalogue sectors; 0x03, 0x20 is the sector count 3 * 256 + 32 =
  // 800 for 80 tracks of ten sectors.
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes[256 + 6], 0x03);
  EXPECT_EQ(bytes[256 + 7], 0x20);
  EXPECT_EQ(Disc8271ImageName[0], one);
  EXPECT_EQ(Disc8271HeadCount[0], 1);

  const std::string two = dir.File("blank.dsd");
  DfsCreateBlankImage(two, 1, 2, 40);
  bytes = ReadBytes(two);
  // A blank 40-track DSD is 12 sectors: track 0 of side 0 (ten sectors) then track 0's catalogue
  // on side 1; the two sector-count bytes sit in sectors 1 and 11, and 0x01, 0x90 is 400 = 40 *
  // 10.
  ASSERT_EQ(bytes.size(), 12u * 256);
  for (int sector : {1, 11}) {
    EXPECT_EQ(bytes[sector * 256 + 6], 0x01);
    EXPECT_EQ(bytes[sector * 256 + 7], 0x90);
  }
  EXPECT_EQ(Disc8271HeadCount[1], 2);
  int files = -1;
  // Side 1's empty catalogue, as loaded into drive 1, must pass the catalogue check with zero
  // files.
  EXPECT_TRUE(DfsLooksLikeCatalogue(Disc8271Store[1][1][0].sectors[0].data, Disc8271Store[1][1][0].sectors[1].data,
                                    &files));
  EXPECT_EQ(files, 0);

  // An existing file is never overwritten: the question is never answered yes.
  WriteBytes(one, {1, 2, 3});
  LogCapture log;
  DfsCreateBlankImage(one, 0, 1, 80);
  // The loaded drive reads, and the file is not replaced.
  EXPECT_NE(log.Text().find("Overwrite file?"), std::string::npos);
  EXPECT_EQ(ReadBytes(one), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
