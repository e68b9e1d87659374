#include "peripherals/disc8271.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/uefstate.h"
#include "peripherals/discslots.h"
#include "peripherals/disc8271store.h"

namespace {

// Status register values.
constexpr unsigned char StatusBusy = 0x80;
constexpr unsigned char StatusByteRequest = 0x8C;  // busy, interrupt, data request
constexpr unsigned char StatusLastByte = 0x9C;     // the same with result full
constexpr unsigned char StatusDone = 0x18;         // result full, interrupt
constexpr unsigned char StatusResultFull = 0x10;

// Completion codes.
constexpr unsigned char ResultNotReady = 0x10;  // no drive selected, or no disc in it
constexpr unsigned char ResultWriteProtected = 0x12;
constexpr unsigned char ResultWriteFault = 0x16;  // the drive did not take the data
constexpr unsigned char ResultSectorNotFound = 0x18;

// Step times in host cycles.
constexpr int ByteTime = 160;
constexpr int SeekTime = 100;
constexpr int ErrorTime = 50;

using Disc8271Routine = void (*)();

struct Disc8271CommandEntry {
  unsigned char opcode;
  unsigned char mask;
  int32_t paramCount;
  Disc8271Routine start;
  Disc8271Routine completion;  // null: nothing runs at the trigger
  const char* name;
};

// The progress of the running command.
struct Disc8271TransferState {
  int32_t logicalTrack;  // parameter 0
  int32_t recordNumber;  // the sector being transferred
  int32_t sectorLength;  // bytes per sector asked for
  int32_t sectorsLeft;   // sectors or IDs still to do; -1 once over
  Disc8271SectorRecord* sector;
  Disc8271TrackRecord* track;
  int32_t byteIndex;  // position within the sector or the 4-byte ID
  // Where the command runs, for the write-back.
  int drive, head, physicalTrack;
  int writes;        // begun by Write Data or Format on a writable drive
  int trackChanged;  // sectors filled that the file does not hold yet
  int beyondDisc;    // the track asked for lies past the disc's last
};

}  // namespace

static unsigned char StatusReg;
static unsigned char ResultReg;
static unsigned char DataReg;
static int32_t ThisCommand = -1;
static int32_t NParamsInThisCommand;
static int32_t PresentParam;
static unsigned char Disc8271Params[16];
static int32_t Selects[2];
static int32_t NextInterruptIsErr;
static unsigned char Internal_CurrentTrack[2];
static unsigned char Internal_BadTracks[2][2] = {{0xFF, 0xFF}, {0xFF, 0xFF}};
static unsigned char Internal_ModeReg;
static unsigned char Internal_Scan_SectorNum;
static int32_t Internal_Scan_Count;
static unsigned char Internal_DriveControlOutputPort;
static unsigned char Internal_DriveControlInputPort;
static Disc8271TransferState Transfer;
static int32_t FirstByteRequest;

static const Disc8271CommandEntry* CurrentCommand;

static inline void NmiFollowsBit3() {
  if (StatusReg & 0x08) NmiLines |= NmiFdc;
  else NmiLines &= static_cast<unsigned char>(~NmiFdc);
}
static inline void NmiSet() { NmiLines |= NmiFdc; }
static inline void NmiClear() { NmiLines &= static_cast<unsigned char>(~NmiFdc); }

// A command under way: busy, no interrupt, the next step after `delay`.
static void StartBusy(int delay) {
  StatusReg = StatusBusy;
  NmiClear();
  Disc8271Trigger = ClockCycles + delay;
}

// The error result arrives with the interrupt 50 cycles later.
static void PostError(unsigned char code) {
  NextInterruptIsErr = code;
  StartBusy(ErrorTime);
}

static void RequestByte() {
  StatusReg = StatusByteRequest;
  NmiSet();
  Disc8271Trigger = ClockCycles + ByteTime;
}

// The end of a transfer: the final interrupt.
static void EndTransfer() {
  StatusReg = StatusDone;
  NmiSet();
}

// Writes back the track a write or format has filled, once; false when the
// file did not take it (the box has said so, and the store's track is again
// what the file holds).
static bool FlushChangedTrack() {
  if (!Transfer.trackChanged) return true;
  Transfer.trackChanged = 0;
  return Disc8271WriteTrackBack(Transfer.drive, Transfer.head, Transfer.physicalTrack);
}

// A write or format that stops early: what it filled goes to the file first,
// and a file that does not take it turns the error into "write fault".
static void EndWriteWithError(unsigned char code) {
  PostError(FlushChangedTrack() ? code : ResultWriteFault);
}

void Disc8271ForgetDrive(int drive) {
  if (Transfer.drive != drive) return;
  FlushChangedTrack();
  Transfer.track = nullptr;
  Transfer.sector = nullptr;
}

static Disc8271SectorRecord* FindRecord(Disc8271TrackRecord* track, int record) {
  if (!track || !track->sectors) return nullptr;
  for (int i = 0; i < track->sectorCount; ++i)
    if (Disc8271IdRecord(track->sectors[i]) == record) return &track->sectors[i];
  return nullptr;
}

// Bits 6 and 7 of the command select drive 0 and drive 1.
static void SelectStep() {
  Selects[0] = (ThisCommand >> 6) & 1;
  Selects[1] = (ThisCommand >> 7) & 1;
  Internal_DriveControlOutputPort =
      static_cast<unsigned char>((Internal_DriveControlOutputPort & 0x3F) | (ThisCommand & 0xC0));
}

static int SelectedDrive() { return Selects[1] ? 1 : Selects[0] ? 0 : -1; }

// The physical track behind a logical one: each bad track at or below it
// shifts it one further out.
static int PhysicalTrack(const unsigned char badTracks[2], int logicalTrack) {
  int physical = logicalTrack;
  if (!TorchTube) {
    physical += logicalTrack >= badTracks[0];
    physical += logicalTrack >= badTracks[1];
  }
  return physical;
}

// The physical track behind a logical one (see PhysicalTrack); one past the
// last is taken as the last, which a read then finds under another cylinder
// number. The head comes from the drive-control port.
static void LocateTrack(int drive, int logicalTrack) {
  int physical = PhysicalTrack(Internal_BadTracks[drive], logicalTrack);
  Transfer.beyondDisc = physical > Disc8271Tracks - 1;
  if (physical > Disc8271Tracks - 1) physical = Disc8271Tracks - 1;
  Transfer.drive = drive;
  Transfer.head = (Internal_DriveControlOutputPort >> 5) & 1;
  Transfer.physicalTrack = physical;
  Transfer.track = &Disc8271Store[drive][Transfer.head][physical];
  Transfer.sector = nullptr;
  Transfer.writes = 0;
}

// The common start of the commands that work on a drive; false when an
// error has been posted.
static bool StartOnDrive(bool writes) {
  SelectStep();
  int drive = SelectedDrive();
  // A drive without a disc never becomes ready: the chip answers "drive
  // not ready", as it does when no drive is selected.
  if (drive < 0 || !Disc8271DriveHoldsDisc(drive)) {
    PostError(ResultNotReady);
    return false;
  }
  if (writes && !Disc8271Writable[drive]) {
    PostError(ResultWriteProtected);
    return false;
  }
  Internal_CurrentTrack[drive] = Disc8271Params[0];
  LocateTrack(drive, Disc8271Params[0]);
  return true;
}

static bool WritesAllowed() {
  return Transfer.writes && Transfer.drive >= 0 && Transfer.drive < Disc8271Drives && Disc8271Writable[Transfer.drive];
}

// Read Data and Write Data share their start: the first sector must carry
// the cylinder and length asked for.
static bool StartDataTransfer(bool writes) {
  if (!StartOnDrive(writes)) return false;
  // A write past the disc's last track finds no sector there.
  if (writes && Transfer.beyondDisc) {
    PostError(ResultSectorNotFound);
    return false;
  }
  Transfer.recordNumber = Disc8271Params[1];
  Transfer.sectorsLeft = Disc8271Params[2] & 0x1F;
  Transfer.logicalTrack = Disc8271Params[0];
  Transfer.sectorLength = 128 << (Disc8271Params[2] >> 5);
  Transfer.sector = FindRecord(Transfer.track, Transfer.recordNumber);
  if (!Transfer.sector || Disc8271IdCylinder(*Transfer.sector) != Disc8271Params[0] ||
      Transfer.sector->length != Transfer.sectorLength) {
    PostError(ResultSectorNotFound);
    return false;
  }
  Transfer.byteIndex = 0;
  StartBusy(ByteTime);
  return true;
}

static void Disc8271StartReadData() { StartDataTransfer(false); }
static void Disc8271StartReadDataAndDeleted() { StartDataTransfer(false); }

// A write or format starts only on an image that can hold the whole disc:
// otherwise "write fault", before the filing system has written anything.
static bool ImageTakesWrites() {
  if (Disc8271ImageHasRoom(Transfer.drive)) return true;
  PostError(ResultWriteFault);
  return false;
}

static void Disc8271StartWriteData() {
  if (!StartDataTransfer(true) || !ImageTakesWrites()) return;
  FirstByteRequest = 1;
  Transfer.writes = 1;
}

// The sector after the one just finished, on the same track: requested, or
// the command ends with "sector not found".
static void NextRecord() {
  Transfer.recordNumber++;
  Transfer.sector = FindRecord(Transfer.track, Transfer.recordNumber);
  if (Transfer.sector) {
    RequestByte();
  } else {
    EndWriteWithError(ResultSectorNotFound);
  }
}


// The last byte of a sector has gone to the host: on to the next record, or,
// after the last, one more byte time before the result.
static void SectorSentToHost() {
  if (--Transfer.sectorsLeft == 0) {
    NmiSet();
    StatusReg = StatusLastByte;
    Transfer.sectorsLeft = -1;
    Disc8271Trigger = ClockCycles + ByteTime;
    return;
  }
  NextRecord();
}

// A sector has been filled by the host: on to the next record, or, after the
// last, the changed track goes back to the file and the next poll ends the
// command. A track the file does not take ends the command with "write
// fault", as a drive that will not write does, so the filing system reports
// a disc fault instead of going on to write its catalogue over data that is
// not on the disc.
static void SectorTakenFromHost() {
  if (--Transfer.sectorsLeft == 0) {
    if (!FlushChangedTrack()) {
      Transfer.sectorsLeft = -1;
      PostError(ResultWriteFault);
      return;
    }
    NmiClear();
    StatusReg = StatusResultFull;
    Transfer.sectorsLeft = -1;
    Disc8271Trigger = ClockCycles;
    return;
  }
  NextRecord();
}

static void Disc8271ReadDataStep() {
  if (Transfer.sectorsLeft < 0) {
    EndTransfer();
    return;
  }
  Disc8271SectorRecord* s = Transfer.sector;
  if (!s || Transfer.byteIndex < 0 || Transfer.byteIndex >= s->length) {
    PostError(ResultSectorNotFound);  // the disc has gone from under the head
    return;
  }
  DataReg = s->data[Transfer.byteIndex++];
  ResultReg = 0;
  if (Transfer.byteIndex < s->length) {
    RequestByte();
    return;
  }
  Transfer.byteIndex = 0;
  SectorSentToHost();
}

// The step of Write Data and Format before it takes a byte: false when the
// command is over (the final interrupt) or may not write (only a write this
// command opened on a writable drive reaches the disc).
static bool WriteStepMayGoOn() {
  if (Transfer.sectorsLeft < 0) {
    FlushChangedTrack();
    EndTransfer();
    return false;
  }
  // Past the disc's last track there is no sector to write, however the
  // command came to stand there: a state file's timing can set going a step
  // that its controller chunk had not pending, and the store would take the
  // bytes on the last track.
  if (Transfer.beyondDisc) {
    EndWriteWithError(ResultSectorNotFound);
    return false;
  }
  if (!WritesAllowed()) {
    EndWriteWithError(ResultWriteProtected);
    return false;
  }
  return true;
}

static void Disc8271WriteDataStep() {
  if (!WriteStepMayGoOn()) return;
  if (FirstByteRequest) {
    FirstByteRequest = 0;
    ResultReg = 0;
    RequestByte();
    return;
  }
  Disc8271SectorRecord* s = Transfer.sector;
  if (!s || Transfer.byteIndex < 0 || Transfer.byteIndex >= s->length) {
    EndWriteWithError(ResultSectorNotFound);
    return;
  }
  s->data[Transfer.byteIndex++] = DataReg;
  ResultReg = 0;
  if (Transfer.byteIndex < s->length) {
    RequestByte();
    return;
  }
  Transfer.byteIndex = 0;
  Transfer.trackChanged = 1;
  SectorTakenFromHost();
}

static void Disc8271StartReadId() {
  if (!StartOnDrive(false)) return;
  Transfer.sector = FindRecord(Transfer.track, 0);
  if (!Transfer.sector) {
    PostError(ResultSectorNotFound);
    return;
  }
  StartBusy(ByteTime);
  Transfer.byteIndex = 0;
  Transfer.logicalTrack = Disc8271Params[0];
  Transfer.sectorsLeft = Disc8271Params[2];
  Transfer.recordNumber = 0;
}

static void Disc8271ReadIdStep() {
  if (Transfer.sectorsLeft < 0) {
    EndTransfer();
    return;
  }
  const Disc8271SectorRecord* s = Transfer.sector;
  if (!s || Transfer.byteIndex < 0 || Transfer.byteIndex > 3) {
    PostError(ResultSectorNotFound);
    return;
  }
  // The ID field: cylinder, head, record, length code (1: 256 bytes).
  switch (Transfer.byteIndex) {
    case 0: DataReg = static_cast<unsigned char>(Disc8271IdCylinder(*s)); break;
    case 1: DataReg = static_cast<unsigned char>(Disc8271IdHead(*s)); break;
    case 2: DataReg = static_cast<unsigned char>(Disc8271IdRecord(*s)); break;
    default: DataReg = 1; break;
  }
  ResultReg = 0;
  if (++Transfer.byteIndex <= 3) {
    RequestByte();
    return;
  }
  Transfer.byteIndex = 0;
  SectorSentToHost();
}

static void Disc8271StartVerify() {
  if (!StartOnDrive(false)) return;
  Transfer.sector = FindRecord(Transfer.track, Disc8271Params[1]);
  if (!Transfer.sector) {
    PostError(ResultSectorNotFound);
    return;
  }
  StartBusy(SeekTime);
}

// Verify and Seek end with a good result and the interrupt.
static void Disc8271CompleteGood() {
  StatusReg = StatusDone;
  NmiSet();
  ResultReg = 0;
}

static void Disc8271StartFormat() {
  if (!StartOnDrive(true) || !ImageTakesWrites()) return;
  // Past the disc's last track there is no track to format.
  Transfer.sector = Transfer.beyondDisc ? nullptr : FindRecord(Transfer.track, 0);
  if (!Transfer.sector) {
    PostError(ResultSectorNotFound);
    return;
  }
  Transfer.sectorLength = 128 << (Disc8271Params[2] >> 5);
  Transfer.sectorsLeft = Disc8271Params[2] & 0x1F;
  Transfer.logicalTrack = Disc8271Params[0];
  Transfer.recordNumber = 0;
  // The store holds ten 256-byte sectors per track and nothing else.
  if (Transfer.sectorsLeft != Disc8271SectorsPerTrack || Transfer.sectorLength != Disc8271SectorBytes) {
    PostError(ResultSectorNotFound);
    return;
  }
  StartBusy(ByteTime);
  Transfer.byteIndex = 0;
  FirstByteRequest = 1;
  Transfer.writes = 1;
}

// The host supplies four ID bytes per sector, which the store does not use:
// the sector IDs stay as loaded and the data becomes 0xE5.
static void Disc8271FormatStep() {
  if (!WriteStepMayGoOn()) return;
  if (FirstByteRequest) FirstByteRequest = 0;
  else Transfer.byteIndex++;
  ResultReg = 0;
  if (Transfer.byteIndex <= 3) {
    RequestByte();
    return;
  }
  Disc8271SectorRecord* s = Transfer.sector;
  if (!s) {
    EndWriteWithError(ResultSectorNotFound);
    return;
  }
  std::memset(s->data, 0xE5, static_cast<size_t>(s->length));
  Transfer.byteIndex = 0;
  Transfer.trackChanged = 1;
  SectorTakenFromHost();
}

static void Disc8271StartSeek() {
  if (!StartOnDrive(false)) return;
  StartBusy(SeekTime);
}

// Commands that need no drive do the select step only: they never touch a
// drive's track register.
static void Disc8271StartReadDriveStatus() {
  SelectStep();
  int drive = SelectedDrive();
  int result = 0x80 | (Selects[1] ? 0x40 : 0) | (Selects[0] ? 0x04 : 0);
  if (drive >= 0) {
    if (Internal_CurrentTrack[drive] == 0) result |= 0x02;
    if (!Disc8271Writable[drive]) result |= 0x08;
  }
  ResultReg = static_cast<unsigned char>(result);
  StatusReg |= StatusResultFull;
  NmiFollowsBit3();
}

static void Disc8271StartSpecify() { SelectStep(); }
static void Disc8271StartUnknown() { SelectStep(); }

static void Disc8271StartWriteSpecial() {
  SelectStep();
  unsigned char value = Disc8271Params[1];
  switch (Disc8271Params[0]) {
    case 0x06: Internal_Scan_SectorNum = value; break;
    case 0x10: Internal_BadTracks[0][0] = value; break;
    case 0x11: Internal_BadTracks[0][1] = value; break;
    case 0x12: Internal_CurrentTrack[0] = value; break;
    case 0x13: Internal_Scan_Count = (Internal_Scan_Count & ~0xFF) | value; break;
    case 0x14: Internal_Scan_Count = (Internal_Scan_Count & 0xFF) + value * 256; break;
    case 0x17: Internal_ModeReg = value; break;
    case 0x18: Internal_BadTracks[1][0] = value; break;
    case 0x19: Internal_BadTracks[1][1] = value; break;
    case 0x1A: Internal_CurrentTrack[1] = value; break;
    case 0x22: Internal_DriveControlInputPort = value; break;
    case 0x23:
      Internal_DriveControlOutputPort = value;
      Selects[0] = (value >> 6) & 1;
      Selects[1] = (value >> 7) & 1;
      break;
    default: break;
  }
}

static void Disc8271StartReadSpecial() {
  SelectStep();
  int value;
  switch (Disc8271Params[0]) {
    case 0x06: value = Internal_Scan_SectorNum; break;
    case 0x10: value = Internal_BadTracks[0][0]; break;
    case 0x11: value = Internal_BadTracks[0][1]; break;
    case 0x12: value = Internal_CurrentTrack[0]; break;
    case 0x13: value = Internal_Scan_Count & 0xFF; break;
    case 0x14: value = (Internal_Scan_Count >> 8) & 0xFF; break;
    case 0x17: value = Internal_ModeReg; break;
    case 0x18: value = Internal_BadTracks[1][0]; break;
    case 0x19: value = Internal_BadTracks[1][1]; break;
    case 0x1A: value = Internal_CurrentTrack[1]; break;
    case 0x22: value = Internal_DriveControlInputPort; break;
    case 0x23: value = Internal_DriveControlOutputPort; break;
    default: return;  // no result, no status change
  }
  ResultReg = static_cast<unsigned char>(value);
  StatusReg |= StatusResultFull;
  NmiFollowsBit3();
}

// The unsupported commands say so and never finish: the filing system waits
// for an interrupt that does not come.
static void StartUnsupported() {
  SelectStep();
  std::string text = std::string("Disc operation '") + CurrentCommand->name + "' not supported";
  MessageBoxStub(AppWindowHandle(), text.c_str(), ErrorCaption, MbIconError);
}
static void DoVarLength_ScanDataCommand() { StartUnsupported(); }
static void DoVarLength_ScanDataAndDeldCommand() { StartUnsupported(); }
static void Do128ByteSR_WriteDataCommand() { StartUnsupported(); }
static void Do128ByteSR_WriteDeletedDataCommand() { StartUnsupported(); }
static void DoVarLength_WriteDeletedDataCommand() { StartUnsupported(); }
static void Do128ByteSR_ReadDataCommand() { StartUnsupported(); }
static void Do128ByteSR_ReadDataAndDeldCommand() { StartUnsupported(); }
static void Do128ByteSR_VerifyDataAndDeldCommand() { StartUnsupported(); }

// Searched in order; the first row with (command & mask) == opcode is the
// command's. The last row matches everything.
static const Disc8271CommandEntry Disc8271CommandTable[20] = {
    {0x00, 0x3F, 3, DoVarLength_ScanDataCommand, nullptr, "Scan Data (Variable Length/Multi-Record)"},
    {0x04, 0x3F, 3, DoVarLength_ScanDataAndDeldCommand, nullptr,
     "Scan Data & deleted data (Variable Length/Multi-Record)"},
    {0x0A, 0x3F, 2, Do128ByteSR_WriteDataCommand, nullptr, "Write Data (128 byte/single record)"},
    {0x0B, 0x3F, 3, Disc8271StartWriteData, Disc8271WriteDataStep, "Write Data (Variable Length/Multi-Record)"},
    {0x0E, 0x3F, 2, Do128ByteSR_WriteDeletedDataCommand, nullptr, "Write Deleted Data (128 byte/single record)"},
    {0x0F, 0x3F, 3, DoVarLength_WriteDeletedDataCommand, nullptr,
     "Write Deleted Data (Variable Length/Multi-Record)"},
    {0x12, 0x3F, 2, Do128ByteSR_ReadDataCommand, nullptr, "Read Data (128 byte/single record)"},
    {0x13, 0x3F, 3, Disc8271StartReadData, Disc8271ReadDataStep, "Read Data (Variable Length/Multi-Record)"},
    {0x16, 0x3F, 2, Do128ByteSR_ReadDataAndDeldCommand, nullptr,
     "Read Data & deleted data (128 byte/single record)"},
    {0x17, 0x3F, 3, Disc8271StartReadDataAndDeleted, Disc8271ReadDataStep,
     "Read Data & deleted data (Variable Length/Multi-Record)"},
    {0x1B, 0x3F, 3, Disc8271StartReadId, Disc8271ReadIdStep, "ReadID"},
    {0x1E, 0x3F, 2, Do128ByteSR_VerifyDataAndDeldCommand, nullptr,
     "Verify Data and Deleted Data (128 byte/single record)"},
    {0x1F, 0x3F, 3, Disc8271StartVerify, Disc8271CompleteGood,
     "Verify Data and Deleted Data (Variable Length/Multi-Record)"},
    {0x23, 0x3F, 5, Disc8271StartFormat, Disc8271FormatStep, "Format"},
    {0x29, 0x3F, 1, Disc8271StartSeek, Disc8271CompleteGood, "Seek"},
    {0x2C, 0x3F, 0, Disc8271StartReadDriveStatus, nullptr, "Read drive status"},
    {0x35, 0xFF, 4, Disc8271StartSpecify, nullptr, "Specify"},
    {0x3A, 0x3F, 2, Disc8271StartWriteSpecial, nullptr, "Write special registers"},
    {0x3D, 0x3F, 1, Disc8271StartReadSpecial, nullptr, "Read special registers"},
    {0x00, 0x00, 0, Disc8271StartUnknown, nullptr, "Unknown command"},
};

static const Disc8271CommandEntry* FindCommand(int command) {
  for (const auto& row : Disc8271CommandTable)
    if ((command & row.mask) == row.opcode) return &row;
  return &Disc8271CommandTable[19];
}

static bool IsWriteCommand(const Disc8271CommandEntry* row) {
  return row->completion == Disc8271WriteDataStep || row->completion == Disc8271FormatStep;
}

static void WriteCommand(int value) {
  // A command that replaces one mid-write leaves the sectors it filled on
  // the disc, as the drive does.
  FlushChangedTrack();
  const Disc8271CommandEntry* row = FindCommand(value);
  StatusReg |= 0x90;
  PresentParam = 0;
  NmiFollowsBit3();
  ThisCommand = value;
  CurrentCommand = row;
  NParamsInThisCommand = row->paramCount;
  if (NParamsInThisCommand == 0) {
    NmiFollowsBit3();
    StatusReg &= 0x7E;
    row->start();
  }
}

static void WriteParameter(int value) {
  if (PresentParam >= NParamsInThisCommand || PresentParam >= 16) return;
  Disc8271Params[PresentParam] = static_cast<unsigned char>(value);
  StatusReg &= 0xFE;
  NmiFollowsBit3();
  if (++PresentParam == NParamsInThisCommand) {
    StatusReg &= 0x7E;
    CurrentCommand->start();
  }
}

int Disc8271ReadRegister(int reg) {
  switch (reg) {
    case 0:
      return StatusReg;
    case 1: {
      int value = ResultReg;
      StatusReg &= 0xE7;
      NmiClear();
      ResultReg = 0;
      return value;
    }
    case 4:
      StatusReg &= 0xF3;
      NmiClear();
      return DataReg;
    default:
      return 0;
  }
}

void Disc8271WriteRegister(int reg, int value) {
  switch (reg) {
    case 0: WriteCommand(value & 0xFF); break;
    case 1: WriteParameter(value); break;
    case 2: Disc8271ResetController(); break;
    case 4:
      DataReg = static_cast<unsigned char>(value);
      StatusReg &= 0xF3;
      NmiClear();
      break;
    default: break;
  }
}

void Disc8271OnTrigger() {
  StatusReg |= 0x08;
  NmiSet();
  Disc8271Trigger = NeverTrigger;
  if (NextInterruptIsErr) {
    ResultReg = static_cast<unsigned char>(NextInterruptIsErr);
    StatusReg = StatusDone;
    NmiSet();
    NextInterruptIsErr = 0;
    return;
  }
  if (!CurrentCommand) CurrentCommand = FindCommand(ThisCommand);
  if (CurrentCommand->completion) CurrentCommand->completion();
}

void Disc8271ResetController() {
  FlushChangedTrack();
  NmiClear();
  Disc8271Trigger = NeverTrigger;
  ThisCommand = -1;
  CurrentCommand = FindCommand(ThisCommand);
  ResultReg = StatusReg = 0;
  Internal_Scan_SectorNum = 0;
  Internal_Scan_Count = 0;
  Internal_ModeReg = 0;
  Internal_DriveControlOutputPort = Internal_DriveControlInputPort = 0;
  Internal_CurrentTrack[0] = Internal_CurrentTrack[1] = 0;
  Selects[0] = Selects[1] = 0;
  NParamsInThisCommand = PresentParam = 0;
  std::memset(Internal_BadTracks, 0xFF, sizeof Internal_BadTracks);
  if (!Disc8271StoreInitialised) Disc8271InitialiseStore();
}

void Disc8271PrintRegisters() {
  std::fprintf(stderr, "8271:\n");
  std::fprintf(stderr, "  ResultReg=%d\n", ResultReg);
  std::fprintf(stderr, "  StatusReg=%d\n", StatusReg);
  std::fprintf(stderr, "  DataReg=%d\n", DataReg);
  std::fprintf(stderr, "  Internal_Scan_SectorNum=%d\n", Internal_Scan_SectorNum);
  std::fprintf(stderr, "  Internal_Scan_Count=%d\n", Internal_Scan_Count);
  std::fprintf(stderr, "  Internal_ModeReg=%d\n", Internal_ModeReg);
  std::fprintf(stderr, "  Internal_CurrentTrack=%d,%d\n", Internal_CurrentTrack[0], Internal_CurrentTrack[1]);
  std::fprintf(stderr, "  Internal_DriveControlOutputPort=%d\n", Internal_DriveControlOutputPort);
  std::fprintf(stderr, "  Internal_DriveControlInputPort=%d\n", Internal_DriveControlInputPort);
  std::fprintf(stderr, "  Internal_BadTracks=(%d,%d) (%d,%d)\n", Internal_BadTracks[0][0], Internal_BadTracks[0][1],
               Internal_BadTracks[1][0], Internal_BadTracks[1][1]);
  std::fprintf(stderr, "  Disc8271Trigger=%d\n", Disc8271Trigger.when);
  std::fprintf(stderr, "  ThisCommand=%d\n", ThisCommand);
  std::fprintf(stderr, "  NParamsInThisCommand=%d\n", NParamsInThisCommand);
  std::fprintf(stderr, "  PresentParam=%d\n", PresentParam);
  std::fprintf(stderr, "  Selects=%d,%d\n", Selects[0], Selects[1]);
  std::fprintf(stderr, "  NextInterruptIsErr=%d\n", NextInterruptIsErr);
}

// ---- State chunk 0x046E ----

constexpr size_t NameField = 256;

void Disc8271SaveState(FILE* file) {
  UefWriteChunkHeader(Disc8271ChunkId, Disc8271ChunkLength, file);
  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    unsigned char field[NameField] = {};
    const std::string& name = Disc8271ImageName[drive];
    if (Disc8271DriveHoldsDisc(drive)) {
      if (name.size() < NameField) {
        std::memcpy(field, name.data(), name.size());
      } else {
        // The field holds 255 characters: a shortened name would name
        // another file, and one left out would drop the disc.
        UefRefuseSave("the name of drive " + std::to_string(drive) + "'s disc image is " +
                      std::to_string(name.size()) + " characters long, and a state file holds at most " +
                      std::to_string(NameField - 1) + ": " + name);
      }
    }
    std::fwrite(field, 1, sizeof field, file);
  }
  UefWrite32(static_cast<uint32_t>(Disc8271Trigger == NeverTrigger ? NeverTrigger : Disc8271Trigger - ClockCycles),
             file);
  std::fputc(ResultReg, file);
  std::fputc(StatusReg, file);
  std::fputc(DataReg, file);
  std::fputc(Internal_Scan_SectorNum, file);
  UefWrite32(static_cast<uint32_t>(Internal_Scan_Count), file);
  std::fputc(Internal_ModeReg, file);
  std::fputc(Internal_CurrentTrack[0], file);
  std::fputc(Internal_CurrentTrack[1], file);
  std::fputc(Internal_DriveControlOutputPort, file);
  std::fputc(Internal_DriveControlInputPort, file);
  std::fputc(Internal_BadTracks[0][0], file);
  std::fputc(Internal_BadTracks[0][1], file);
  std::fputc(Internal_BadTracks[1][0], file);
  std::fputc(Internal_BadTracks[1][1], file);
  UefWrite32(static_cast<uint32_t>(ThisCommand), file);
  UefWrite32(static_cast<uint32_t>(NParamsInThisCommand), file);
  UefWrite32(static_cast<uint32_t>(PresentParam), file);
  std::fwrite(Disc8271Params, 1, sizeof Disc8271Params, file);
  UefWrite32(static_cast<uint32_t>(Disc8271HeadCount[0]), file);
  UefWrite32(static_cast<uint32_t>(Disc8271HeadCount[1]), file);
  UefWrite32(static_cast<uint32_t>(Selects[0]), file);
  UefWrite32(static_cast<uint32_t>(Selects[1]), file);
  UefWrite32(static_cast<uint32_t>(Disc8271Writable[0]), file);
  UefWrite32(static_cast<uint32_t>(Disc8271Writable[1]), file);
  UefWrite32(static_cast<uint32_t>(FirstByteRequest), file);
  UefWrite32(static_cast<uint32_t>(NextInterruptIsErr), file);
  UefWrite32(static_cast<uint32_t>(Transfer.logicalTrack), file);
  UefWrite32(static_cast<uint32_t>(Transfer.recordNumber), file);
  UefWrite32(static_cast<uint32_t>(Transfer.sectorLength), file);
  UefWrite32(static_cast<uint32_t>(Transfer.sectorsLeft), file);
  UefWrite32(static_cast<uint32_t>(Transfer.byteIndex), file);
}

namespace {

// The chunk's registers, read and checked whole before any is used.
struct Disc8271Chunk {
  int32_t triggerDelay;
  unsigned char result, status, data, scanSector;
  int32_t scanCount;
  unsigned char mode, currentTrack[2], outputPort, inputPort, badTracks[2][2];
  int32_t command, paramCount, presentParam;
  unsigned char params[16];
  int32_t selects[2], writable[2], firstByteRequest, nextError;
  int32_t logicalTrack, recordNumber, sectorLength, sectorsLeft, byteIndex;
};

int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

bool ReadChunkRegisters(UefChunkReader& in, Disc8271Chunk* c) {
  c->triggerDelay = Signed(in.Word32());
  c->result = static_cast<unsigned char>(in.Byte());
  c->status = static_cast<unsigned char>(in.Byte());
  c->data = static_cast<unsigned char>(in.Byte());
  c->scanSector = static_cast<unsigned char>(in.Byte());
  c->scanCount = Signed(in.Word32());
  c->mode = static_cast<unsigned char>(in.Byte());
  c->currentTrack[0] = static_cast<unsigned char>(in.Byte());
  c->currentTrack[1] = static_cast<unsigned char>(in.Byte());
  c->outputPort = static_cast<unsigned char>(in.Byte());
  c->inputPort = static_cast<unsigned char>(in.Byte());
  for (auto& drive : c->badTracks)
    for (auto& track : drive) track = static_cast<unsigned char>(in.Byte());
  c->command = Signed(in.Word32());
  c->paramCount = Signed(in.Word32());
  c->presentParam = Signed(in.Word32());
  in.Bytes(c->params, sizeof c->params);
  in.Word32();  // the head counts: the images just loaded decide them
  in.Word32();
  c->selects[0] = Signed(in.Word32());
  c->selects[1] = Signed(in.Word32());
  c->writable[0] = Signed(in.Word32());
  c->writable[1] = Signed(in.Word32());
  c->firstByteRequest = Signed(in.Word32());
  c->nextError = Signed(in.Word32());
  c->logicalTrack = Signed(in.Word32());
  c->recordNumber = Signed(in.Word32());
  c->sectorLength = Signed(in.Word32());
  c->sectorsLeft = Signed(in.Word32());
  c->byteIndex = Signed(in.Word32());
  return in.ok();
}

bool Flag(int32_t v) { return v == 0 || v == 1; }

// Every value that indexes something, or that a pending step will use, must
// be one the controller itself can produce.
const char* CheckChunkRegisters(const Disc8271Chunk& c) {
  if (c.triggerDelay != NeverTrigger && (c.triggerDelay < -ClockWrapLimit || c.triggerDelay > ClockWrapLimit))
    return "trigger out of range";
  if (c.command < -1 || c.command > 0xFF) return "command out of range";
  if (c.paramCount < 0 || c.paramCount > 16 || c.presentParam < 0 || c.presentParam > 16)
    return "parameter index out of range";
  if (!Flag(c.selects[0]) || !Flag(c.selects[1]) || !Flag(c.writable[0]) || !Flag(c.writable[1]) ||
      !Flag(c.firstByteRequest))
    return "flag out of range";
  if (c.nextError < 0 || c.nextError > 0xFF) return "pending result out of range";
  if (c.logicalTrack < 0 || c.logicalTrack > 0xFF) return "track out of range";
  if (c.recordNumber < 0 || c.recordNumber > 0xFF + 1) return "record out of range";
  if (c.sectorsLeft < -1 || c.sectorsLeft > 0xFF) return "sector count out of range";
  if (c.byteIndex < 0 || c.byteIndex >= Disc8271SectorBytes) return "byte index out of range";
  bool lengthKnown = c.sectorLength == 0;
  for (int k = 0; k < 8; ++k) lengthKnown |= c.sectorLength == (128 << k);
  if (!lengthKnown) return "sector length out of range";
  // A step still to come works on the sector: it must be a real one.
  const Disc8271CommandEntry* row = FindCommand(c.command);
  bool stepPending = c.triggerDelay != NeverTrigger && c.nextError == 0 && c.sectorsLeft >= 0;
  if (stepPending && (row->completion == Disc8271ReadDataStep || row->completion == Disc8271WriteDataStep) &&
      c.sectorLength != Disc8271SectorBytes)
    return "sector length does not match the disc";
  if (stepPending && (row->completion == Disc8271ReadIdStep || row->completion == Disc8271FormatStep) &&
      c.byteIndex > 4)
    return "byte index does not match the ID field";
  // A write still to come goes to a track of the disc.
  const int drive = c.selects[1] ? 1 : c.selects[0] ? 0 : -1;
  if (stepPending && drive >= 0 &&
      (row->completion == Disc8271WriteDataStep || row->completion == Disc8271FormatStep) &&
      PhysicalTrack(c.badTracks[drive], c.logicalTrack) > Disc8271Tracks - 1)
    return "the write under way is on a track beyond the disc's 80";
  return nullptr;
}

bool EndsWithDsd(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "dsd";
}

}  // namespace

void Disc8271LoadState(UefChunkReader& in) {
  if (!in.LengthIs(Disc8271ChunkLength)) return;
  std::string names[Disc8271Drives];
  for (auto& name : names) {
    unsigned char field[NameField];
    in.Bytes(field, sizeof field);
    if (!in.ok()) return in.Refuse("it is cut short");
    const void* end = std::memchr(field, 0, sizeof field);
    if (!end) return in.Refuse("it holds an image name without an end");
    name.assign(reinterpret_cast<const char*>(field), static_cast<const unsigned char*>(end) - field);
  }
  // The registers are restored with empty drives too: the filing system has
  // set the controller's mode and tracks whether or not a disc is in.
  Disc8271Chunk chunk;
  if (!ReadChunkRegisters(in, &chunk)) return in.Refuse("it is cut short");
  if (const char* fault = CheckChunkRegisters(chunk)) return in.Refuse(fault);
  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    if (names[drive].empty()) continue;
    const std::string problem = Disc8271ImageProblem(names[drive], EndsWithDsd(names[drive]) ? 2 : 1);
    if (!problem.empty())
      return in.Refuse("it names the image " + names[drive] + " for drive " + std::to_string(drive) + ", but " +
                       problem);
  }
  if (in.judging()) return;

  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    Disc8271FreeDriveStore(drive);
    DriveImageLoaded[drive] = 0;
  }
  bool failed = false;
  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    if (names[drive].empty()) continue;
    if (EndsWithDsd(names[drive])) Disc8271LoadDsd(names[drive], drive, Disc8271Tracks);
    else Disc8271LoadSsd(names[drive], drive, 0, Disc8271Tracks);
    if (!Disc8271DriveHoldsDisc(drive)) failed = true;
  }
  if (failed) return;

  const Disc8271Chunk& c = chunk;
  Disc8271Trigger = c.triggerDelay == NeverTrigger ? NeverTrigger : c.triggerDelay + ClockCycles;
  ResultReg = c.result;
  StatusReg = c.status;
  DataReg = c.data;
  Internal_Scan_SectorNum = c.scanSector;
  Internal_Scan_Count = c.scanCount;
  Internal_ModeReg = c.mode;
  Internal_CurrentTrack[0] = c.currentTrack[0];
  Internal_CurrentTrack[1] = c.currentTrack[1];
  Internal_DriveControlOutputPort = c.outputPort;
  Internal_DriveControlInputPort = c.inputPort;
  std::memcpy(Internal_BadTracks, c.badTracks, sizeof Internal_BadTracks);
  ThisCommand = c.command;
  CurrentCommand = FindCommand(ThisCommand);
  NParamsInThisCommand = c.paramCount;
  PresentParam = c.presentParam;
  std::memcpy(Disc8271Params, c.params, sizeof Disc8271Params);
  Selects[0] = c.selects[0];
  Selects[1] = c.selects[1];
  FirstByteRequest = c.firstByteRequest;
  NextInterruptIsErr = c.nextError;
  Transfer.logicalTrack = c.logicalTrack;
  Transfer.recordNumber = c.recordNumber;
  Transfer.sectorLength = c.sectorLength;
  Transfer.sectorsLeft = c.sectorsLeft;
  Transfer.byteIndex = c.byteIndex;
  Transfer.trackChanged = 0;

  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    int writable = c.writable[drive];
    std::string why;
    if (writable && !UefImageMayBeWritable(Disc8271ImageName[drive], why)) {
      LogWarn("%sThe state file asks for writes to drive %d, which stays write-protected: %s", LOG_POS, drive,
              why.c_str());
      writable = 0;
    }
    Disc8271WantWrites(drive, writable);
    if (Disc8271Writable[drive])
      LogInfo("%sThe state file makes drive %d writable: %s", LOG_POS, drive, Disc8271ImageName[drive].c_str());
  }

  int drive = SelectedDrive();
  if (drive < 0) {
    Transfer.drive = -1;
    Transfer.track = nullptr;
    Transfer.sector = nullptr;
    Transfer.writes = 0;
  } else {
    LocateTrack(drive, Transfer.logicalTrack);
    Transfer.sector = FindRecord(Transfer.track, Transfer.recordNumber);
    Transfer.writes = IsWriteCommand(CurrentCommand) && Disc8271Writable[drive];
  }
}
