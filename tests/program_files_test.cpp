// Opening program files: extensions, where names are looked for, which
// controller takes a disc, the SHIFT autoboot, disc slots, write protection,
// state-file names and per-program settings.
#include <sys/stat.h>

#include <cstring>

#include "frontend/programfiles.h"
#include "peripherals/disc1770_state.h"
#include "tests/disc8271_fixture.h"
#include "tests/machine_globals.h"

namespace {

// Only the text after the last dot counts, in any letter case, so "game.ssd.gz" and "game.ssdx"
// are unknown while ".ssd" alone is an SSD. A name with no dot at all is its own kind. An empty
// extension ("game.") and a dot that sits only in a directory name ("disc.v2/game") both count as
// unknown, not as having no extension.
TEST(ProgramFiles, TheExtensionAfterTheLastDotDecidesTheKind) {
  const struct {
    const char* name;
    ProgramFileKind kind;
  } cases[] = {
      {"GAME.SSD", ProgramFileSsd},        {"game.dsd", ProgramFileDsd},        {"hard.ADL", ProgramFileAdfs},
      {"hard.adf", ProgramFileAdfs},       {"save.uef", ProgramFileState},      {"save.UeF", ProgramFileState},
      {".ssd", ProgramFileSsd},            {"readme", ProgramFileNoExtension},  {"notes.txt", ProgramFileUnknown},
      {"game.ssd.gz", ProgramFileUnknown}, {"disc.v2/game", ProgramFileUnknown}, {"game.", ProgramFileUnknown},
      {"game.ssdx", ProgramFileUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramFileKindOf(c.name), c.kind) << c.name;
}

// Each test works in a temporary directory set up as the application directory, with discs/ and
// state/ beneath it. autobootShift is cleared in both SetUp and TearDown so that a SHIFT boot left
// by one test cannot pass the next one's checks.
class ProgramFileTest : public Disc8271Fixture {
 protected:
  void SetUp() override {
    Disc8271Fixture::SetUp();
    mkdir(dir.File("discs").c_str(), 0755);
    mkdir(dir.File("state").c_str(), 0755);
    AppObject->appDirectory = dir.path();
    ASSERT_TRUE(CopyMachineResources(dir.path()));  // the machine reset reads the font
    AppObject->autobootShift = 0;
  }
  void TearDown() override {
    ResetMachineGlobals();
    AppObject->autobootShift = 0;
    Disc8271Fixture::TearDown();
  }
  // Builds the sample DFS disc as one 80-track side and writes it under `name`. With `dsd` set,
  // the side is interleaved with itself to make a two-sided image. Returns the path that Image
  // gives back.
  std::string Disc(const std::string& name, bool dsd = false) {
    const std::vector<uint8_t> side = DfsBuildSide(DfsSampleDisc(), 80);
    return Image(name, dsd ? DfsInterleave(side, side, 80) : side);
  }
};

// The file's kind decides which subdirectory is searched after the name as given: images are
// looked for under discs/ and state files under state/, never the other way round. An empty
// expected string means nothing was found.
TEST_F(ProgramFileTest, ANameIsLookedForAsGivenThenBeneathDiscsOrState) {
  const std::string here = Disc("here.ssd");
  const std::string inDiscs = Disc("discs/game.dsd", true);
  WriteBytes(dir.File("state/save.uef"), {'U'});
  WriteBytes(dir.File("discs/other.uef"), {'U'});
  Disc("state/lost.ssd");
  const struct {
    std::string name;
    ProgramFileKind kind;
    std::string found;
  } cases[] = {
      {here, ProgramFileSsd, here},
      {"game.dsd", ProgramFileDsd, inDiscs},
      {"save.uef", ProgramFileState, dir.File("state/save.uef")},
      {"other.uef", ProgramFileState, ""},  // state files are not looked for under discs
      {"lost.ssd", ProgramFileSsd, ""},     // nor images under state
      {"missing.ssd", ProgramFileSsd, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramFileLocate(dir.path(), c.name, c.kind), c.found) << c.name;
}

// `result` is what OpenProgramFile must return. `shift` says whether a SHIFT autoboot is set
// afterwards. `message`, when not null, must appear in the captured log; when it is null, the log
// is not checked.
struct OpenCase {
  const char* name;
  unsigned char model;
  int has8271;
  const char* file;  // as the user names it
  int result;
  int heads;  // heads of the 8271 image in drive 0 afterwards, 0: none
  bool shift;
  const char* message;
};

// An SSD gives 1 head and a DSD gives 2, and the drive's kind is checked as heads minus one. The
// Master and B+ cases succeed and boot but leave the 8271's drive 0 empty, because those discs go
// to the 1770. An unknown extension still returns 1 but logs a complaint.
TEST_F(ProgramFileTest, OpenProgramFileSendsEachKindWhereItBelongs) {
  Disc("discs/GAME.SSD");
  Disc("discs/two.dsd", true);
  Disc("discs/hard.adl");
  WriteBytes(dir.File("state/save.uef"), {'U'});
  const OpenCase cases[] = {
      {"an SSD on the Model B", ModelB, 1, "GAME.SSD", 1, 1, true, nullptr},
      {"an SSD on the RAM-board Model B", ModelBWithRamBoard, 1, "GAME.SSD", 1, 1, true, nullptr},
      {"a DSD on the Model B", ModelB, 1, "two.dsd", 1, 2, true, nullptr},
      {"an SSD on the Master goes to the 1770", Master128, 1, "GAME.SSD", 1, 0, true, nullptr},
      {"a DSD on the B+ board goes to the 1770", ModelBPlus, 0, "two.dsd", 1, 0, true, nullptr},
      {"an ADFS image on the 8271 is refused", ModelB, 1, "hard.adl", 0, 0, false, nullptr},
      {"a state file goes to the state reader and boots nothing", ModelB, 1, "save.uef", 1, 0, false,
       "not a UEF File"},
      {"a name without an extension", ModelB, 1, "GAME", 0, 0, false, "has no extension"},
      {"an unknown extension", ModelB, 1, "notes.txt", 1, 0, false, "is not a disc image"},
      {"a missing file", ModelB, 1, "missing.ssd", 0, 0, false, "Cannot open missing.ssd"},
      {"a name of 300 characters", ModelB, 1, "", 0, 0, false, "Cannot open nnnn"},
  };
  // 296 letters plus ".ssd" make a 300-character name. The case with an empty `file` stands for
  // it, and its expected message checks only the name's first four letters.
  const std::string longName = std::string(296, 'n') + ".ssd";
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with empty drives and no SHIFT, so each result comes from this open alone.
    EmptyDrives();
    AppObject->autobootShift = 0;
    MachineType = c.model;
    Has8271Controller = c.has8271;
    const std::string file = *c.file ? c.file : longName;
    LogCapture log;
    EXPECT_EQ(AppObject->OpenProgramFile(file.c_str()), c.result);
    EXPECT_EQ(AppObject->autobootShift != 0, c.shift);
    // This is checked in every case, so the 1770 and refused cases also prove that the 8271's
    // drive 0 stayed empty.
    EXPECT_EQ(Disc8271DriveHoldsDisc(0), c.heads != 0);
    if (c.heads) {
      EXPECT_EQ(Disc8271HeadCount[0], c.heads);
      // The slot records the path found under discs/, not the name as typed.
      EXPECT_EQ(DriveImageName[0], dir.File("discs/" + file));
      EXPECT_EQ(DriveImageKind[0], c.heads - 1);
    }
    if (c.message) {
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
  }
  EXPECT_EQ(AppObject->OpenProgramFile(nullptr), 0);
}

// A directory named like an image is refused. The good disc opened first stays both in the 8271's
// record and in the drive slot's record.
TEST_F(ProgramFileTest, AFileThatIsNoImageKeepsTheDiscInDriveZero) {
  const std::string good = Disc("discs/good.ssd");
  ASSERT_EQ(AppObject->OpenProgramFile("good.ssd"), 1);
  mkdir(dir.File("discs/folder.ssd").c_str(), 0755);
  LogCapture log;
  AppObject->OpenProgramFile("folder.ssd");
  EXPECT_NE(log.Text().find("not a regular file"), std::string::npos) << log.Text();
  EXPECT_EQ(Disc8271ImageName[0], good);
  EXPECT_EQ(DriveImageName[0], good);
  EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
}

// The 300-character name is kept whole, together with its kind and loaded flag. Slot 2 and slot -1
// are the out-of-range calls, and the check shows that neither of them lands in slot 0.
TEST_F(ProgramFileTest, DiscSlotsKeepWholeNamesUntilEjected) {
  const std::string name(300, 'x');
  AppObject->RecordDiscSlot(name.c_str(), 1, 2);
  EXPECT_EQ(DriveImageName[1], name);
  EXPECT_EQ(DriveImageKind[1], 2);
  EXPECT_EQ(DriveImageLoaded[1], 1);
  AppObject->RecordDiscSlot("ignored", 2, 0);
  AppObject->RecordDiscSlot("ignored", -1, 0);
  EXPECT_EQ(DriveImageName[0], "");

  const std::string image = Disc("slot.ssd");
  Disc8271LoadSsd(image, 0, 0, 80);
  // Ejecting must print exactly one "EnableMenuItem" line on stdout and clear the slot, the loaded
  // flag and the 8271's image together.
  testing::internal::CaptureStdout();
  AppObject->EjectDiscSlot(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EnableMenuItem\n");
  EXPECT_EQ(DriveImageName[0], "");
  EXPECT_EQ(DriveImageLoaded[0], 0);
  EXPECT_FALSE(Disc8271DriveHoldsDisc(0));
  EXPECT_EQ(Disc8271ImageName[0], "");
}

// On the 8271, each flip inverts both the drive's writable flag and the menu mark, which always
// read as opposites of each other.
TEST_F(ProgramFileTest, FlippingWriteProtectionShowsWhatTheDriveDoes) {
  const std::string image = Disc("flip.ssd");
  Disc8271LoadSsd(image, 0, 0, 80);
  AppObject->writeProtect[0] = 1;
  AppObject->FlipWriteProtect(0);
  EXPECT_EQ(Disc8271GetWritable(0), 1);
  EXPECT_EQ(AppObject->writeProtect[0], 0);
  AppObject->FlipWriteProtect(0);
  EXPECT_EQ(Disc8271GetWritable(0), 0);
  EXPECT_EQ(AppObject->writeProtect[0], 1);
  // A state file's settings show after reading: the marks follow the drives.
  Disc8271WantWrites(0, 1);
  // The marks are worked out again from the drives: drive 0 now wants writes, so its mark is 0,
  // while drive 1 does not, so its mark is 1.
  AppObject->ShowWriteProtectMarks();
  EXPECT_EQ(AppObject->writeProtect[0], 0);
  EXPECT_EQ(AppObject->writeProtect[1], 1);
  {
    // When the image can be made read-only, asking to make it writable fails and the mark stays 1.
    // The quiet capture swallows the complaint.
    ReadOnlyFile readOnly(image);
    if (readOnly.ok()) {
      Disc8271LoadSsd(image, 0, 0, 80);
      AppObject->writeProtect[0] = 1;
      LogCapture quiet;
      AppObject->FlipWriteProtect(0);
      EXPECT_EQ(AppObject->writeProtect[0], 1);
    }
  }
  // Wherever the drives answer to a 1770 (the Master, the B+ and a Model B
  // with a 1770 board), the 1770's own flags flip and the marks show them;
  // the 8271's drives are left alone.
  const struct {
    const char* name;
    unsigned char model;
    int has8271;
  } boards[] = {{"Master", Master128, 1}, {"B+", ModelBPlus, 0}, {"Model B with a board", ModelB, 0}};
  for (const auto& c : boards) {
    SCOPED_TRACE(c.name);
    MachineType = c.model;
    Has8271Controller = c.has8271;
    // Drive 1 on the 8271 is set not to want writes, so the later check that this stays 0 proves
    // the 8271 was not touched.
    Disc8271WantWrites(1, 0);
    Disc1770DriveWritable[1] = 0;
    AppObject->FlipWriteProtect(1);
    EXPECT_EQ(Disc1770DriveWritable[1], 1);
    EXPECT_EQ(AppObject->writeProtect[1], 0);
    EXPECT_EQ(Disc8271WritesWanted[1], 0);
    AppObject->ShowWriteProtectMarks();
    EXPECT_EQ(AppObject->writeProtect[1], 0);
    AppObject->FlipWriteProtect(1);
    EXPECT_EQ(Disc1770DriveWritable[1], 0);
    EXPECT_EQ(AppObject->writeProtect[1], 1);
  }
  // Restores the Model B with an 8271 that the other tests assume.
  Has8271Controller = 1;
  MachineType = ModelB;
}

// ".uef" is added unless the name already ends in ".uef" or ".UEF". So "game.Uef" gains a second
// extension, a name as short as "ef" gains one, and an empty name becomes just ".uef".
TEST_F(ProgramFileTest, StateFileNamesGetTheirExtension) {
  ScopedChdir inside(dir.path());  // the names are written where they point
  LogCapture quiet;
  const struct {
    const char* given;
    const char* saved;
  } cases[] = {
      {"game", "game.uef"}, {"GAME.UEF", "GAME.UEF"}, {"game.uef", "game.uef"},
      {"game.Uef", "game.Uef.uef"}, {"ef", "ef.uef"}, {"", ".uef"},
  };
  for (const auto& c : cases) {
    StateSaveName = c.given;
    AppObject->SaveStateFromMenu();
    EXPECT_EQ(StateSaveName, c.saved) << c.given;
  }
  StateSaveName.clear();
  testing::internal::CaptureStdout();
  AppObject->QuickStateSave();
  std::string moves = testing::internal::GetCapturedStdout();
  size_t count = 0;
  // Each search starts one character past the last match, so every line is counted once. The test
  // expects exactly nine.
  for (size_t at = moves.find("MoveFileEx\n"); at != std::string::npos; at = moves.find("MoveFileEx\n", at + 1))
    ++count;
  EXPECT_EQ(count, 9u);
}

// Keys are matched in any letter case, and a CRLF line end is accepted. Of the two skip lines, the
// value 2 is the one that must stand. Spaces after '=' are skipped, and the number stops at the
// first non-digit, giving 7. A line without '=' and an unknown key change nothing, and the parse
// returns 0.
TEST_F(ProgramFileTest, ProgramSettingsFilesSetSoundAndFrameSkip) {
  const std::string settings = dir.File("prog.set");
  const std::string text =
      "# frame skip for this game\n"
      "skip_max_frame=2\r\n"
      "SKIP_MAX_FRAME = 3\n"
      "Snd_Enable=  7 and more\n"
      "no equals sign here\n"
      "unknown=5\n";
  WriteBytes(settings, std::vector<uint8_t>(text.begin(), text.end()));
  AppObject->frameSkipMax = 0;
  AppObject->frameSkipCounter = 1;
  AppObject->programSound = 0;
  EXPECT_EQ(ProgramSettingsParse(settings), 0);
  EXPECT_EQ(AppObject->frameSkipMax, 2);
  EXPECT_EQ(AppObject->frameSkipCounter, 1);  // the counter is left alone
  EXPECT_EQ(AppObject->programSound, 7);

  // A number too large for an int is held at 2147483647. A value with no digits reads as 0.
  const std::string huge = "skip_max_frame=99999999999999999999\nsnd_enable=x\n";
  WriteBytes(settings, std::vector<uint8_t>(huge.begin(), huge.end()));
  ProgramSettingsParse(settings);
  EXPECT_EQ(AppObject->frameSkipMax, 2147483647);
  EXPECT_EQ(AppObject->programSound, 0);

  // A file that cannot be opened still gives 0 and leaves the settings as they were.
  AppObject->frameSkipMax = 1;
  EXPECT_EQ(ProgramSettingsParse(dir.File("absent.set")), 0);
  EXPECT_EQ(AppObject->frameSkipMax, 1);

  // The settings file of the named program, after an open that gives 0.
  mkdir(dir.File("set").c_str(), 0755);
  // The settings come from set/<programName>.set, not from the file being opened. So the open of a
  // missing disc still applies elite's frame skip of 3, and ProgramSettingsLoad reads the same
  // file. The program name and skip are then cleared for later tests.
  std::strcpy(AppObject->programName, "elite");
  const std::string elite = "skip_max_frame=3\n";
  WriteBytes(dir.File("set/elite.set"), std::vector<uint8_t>(elite.begin(), elite.end()));
  EXPECT_EQ(ProgramSettingsApplyAfterOpen("missing.ssd"), 0);
  EXPECT_EQ(AppObject->frameSkipMax, 3);
  AppObject->frameSkipMax = 0;
  EXPECT_EQ(ProgramSettingsLoad(), 0);
  EXPECT_EQ(AppObject->frameSkipMax, 3);
  AppObject->programName[0] = 0;
  AppObject->frameSkipMax = 0;
}

}  // namespace

namespace {

// Counts each step the reset observer reports while the observer is installed.
int ResetSteps = 0;
void CountResetStep(const char*) { ++ResetSteps; }

// Opens `file` from the menu and checks that it is refused with `message`,
// with no reset and no boot, drive 0 still holding `good`.
void ExpectRefusedWithoutAReset(const char* file, const char* message, const std::string& good) {
  AppObject->autobootShift = 0;
  ResetSteps = 0;
  // The observer is installed only around this one open, so resets made elsewhere are not counted.
  ResetStepObserver = CountResetStep;
  LogCapture log;
  EXPECT_EQ(AppObject->OpenProgramFile(file), 0);
  ResetStepObserver = nullptr;
  EXPECT_NE(log.Text().find(message), std::string::npos) << log.Text();
  EXPECT_EQ(ResetSteps, 0) << "the machine runs on";
  EXPECT_EQ(AppObject->autobootShift, 0);
  EXPECT_EQ(DriveImageName[0], good);
}

// The 1770 rejects a directory, an empty file, an ADFS image that is not a whole number of
// 256-byte sectors (1000 bytes is not) and one over 655360 bytes (2 MiB is). Drive 0 stays open
// throughout.
TEST_F(ProgramFileTest, OnTheMasterAFileThatIsNoFloppyIsRefusedWithoutAReset) {
  MachineType = Master128;
  const std::string good = Disc("discs/good.ssd");
  ASSERT_EQ(AppObject->OpenProgramFile("good.ssd"), 1);
  mkdir(dir.File("discs/folder.ssd").c_str(), 0755);
  WriteBytes(dir.File("discs/empty.ssd"), {});
  WriteBytes(dir.File("discs/odd.adl"), std::vector<uint8_t>(1000, 0));
  WriteBytes(dir.File("discs/huge.adl"), std::vector<uint8_t>(2 * 1024 * 1024, 0));
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"folder.ssd", "not a regular file"},
      {"empty.ssd", "is empty"},
      {"odd.adl", "not a whole number of 256-byte ADFS sectors"},
      {"huge.adl", "more than 655360 of an ADFS floppy"},
      {"missing.adl", "Cannot open missing.adl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ExpectRefusedWithoutAReset(c.file, c.message, good);
    EXPECT_TRUE(Disc1770Drives[0].imageOpen);
  }
  // The refused image's bytes are unchanged, so the refusal wrote nothing into it.
  EXPECT_EQ(ReadBytes(dir.File("discs/odd.adl")), std::vector<uint8_t>(1000, 0));
  Disc1770PowerOn();
}

// The same on the Model B's 8271: no reset, no boot, the disc kept.
TEST_F(ProgramFileTest, OnTheModelBAFileThatIsNoFloppyIsRefusedWithoutAReset) {
  MachineType = ModelB;
  Has8271Controller = 1;
  const std::string good = Disc("discs/good.ssd");
  ASSERT_EQ(AppObject->OpenProgramFile("good.ssd"), 1);
  mkdir(dir.File("discs/folder.ssd").c_str(), 0755);
  WriteBytes(dir.File("discs/empty.ssd"), {});
  WriteBytes(dir.File("discs/empty.dsd"), {});
  // 80 tracks of 2560 bytes make 204800, and one more 256-byte sector gives 205056, just over the
  // single-sided limit. 2 MiB is far over the 409600 bytes of two sides.
  WriteBytes(dir.File("discs/huge.ssd"), std::vector<uint8_t>(80 * 2560 + 256, 0));
  WriteBytes(dir.File("discs/huge.dsd"), std::vector<uint8_t>(2 * 1024 * 1024, 0));
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"folder.ssd", "not a regular file"},
      {"empty.ssd", "it is empty"},
      {"empty.dsd", "it is empty"},
      {"huge.ssd", "it is 205056 bytes, more than 204800 of a single-sided DFS disc"},
      {"huge.dsd", "it is 2097152 bytes, more than 409600 of a double-sided DFS disc"},
      {"missing.ssd", "Cannot open missing.ssd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ExpectRefusedWithoutAReset(c.file, c.message, good);
    EXPECT_EQ(Disc8271ImageName[0], good);
    EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
  }
}

}  // namespace
