// Placeholders for device modules that are not in the program yet.
//
// Each entry answers as an absent device would: register reads give 0xFF,
// writes, polls and timer advances do nothing, and nothing is ever
// scheduled. A module that lands in the program deletes its entries here and
// defines the real functions; nothing else changes.
//
//   placeholder                          owning module
//   -----------------------------------  ---------------------------------
//   VideoStepScanLine, CRTC/ULA          video (video_sound/video)
//   VideoRefreshScreenPointer            video (video_sound/video)
//   SoundPollClock, SoundWriteRegister   sound generator (video_sound/sound)
//   Speech*, SpeechEnabled               speech processor (video_sound/speech)
//   IndicatorLamps                       application object (frontend/tarnwin)
//   Disc1770RunCycles, Disc1770*         1770 controller (peripherals/disc1770)
//   BoardRead/WriteDriveControl          application object (frontend/tarnwin)
//   SerialTick, Acia*, SerialUla*        serial chips (peripherals/serial)
//   TeletextAdapter*                     teletext adapter (peripherals/teletext)
//   Scsi*, Sasi*                         hard discs (peripherals/scsi, sasi)
//   HostTube*, TorchTube*                Tube ULA (tube/tube)
//   Tube65C02*                           65C02 second processor (tube/tube6502)
//   Tube186Enabled                       application object (frontend/tarnwin)
//   Video/Sound/Disc/Tube/Serial         the owners of chunks 0x0468-0x0473
//     state chunk savers and loaders
//   WindowCaptionSet                     SDL display (frontend/sdlscreen)
//   PacedSleep                           SDL audio and pacing (frontend/sdlaudio)
#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"

#include <cstdio>

void VideoStepScanLine() { VideoLineTrigger = NeverTrigger; }
int CRTCRegisterRead(int) { return 0xFF; }
void CRTCRegisterWrite(int, int) {}
int VideoULARegisterRead(int) { return 0xFF; }
void VideoULARegisterWrite(int, int) {}
void VideoRefreshScreenPointer() {}

void SoundPollClock(int) {}
void SoundWriteRegister(int) {}

int SpeechEnabled = 0;
void SpeechWriteData(int) {}
int SpeechReadStatus() { return 0; }
int SpeechIrqPending() { return 0; }
int SpeechReadyLine() { return 0; }

IndicatorLampRecord IndicatorLamps = {0, 0, 0, 0, 0, 0, 0};

void Disc1770RunCycles(int) {}
int Disc1770ReadDriveControl() { return 0xFF; }
void Disc1770WriteDriveControl(int) {}
int Disc1770ReadRegister(int) { return 0xFF; }
void Disc1770WriteRegister(int, int) {}
unsigned char Disc1770DriveWritable[2] = {0, 0};
void Disc1770OpenImage(const std::string&, int, int, int) {}
void Disc1770UnloadDrive(int) {}
int BoardReadDriveControl() { return 0xFF; }
void BoardWriteDriveControl(int) {}

void SerialTick() {}
int AciaGetStatusReg() { return 0xFF; }
int AciaTakeRxByte() { return 0xFF; }
void AciaSetControlReg(int) {}
void AciaSendByte(int) {}
int SerialUlaGetReg() { return 0xFF; }
void SerialUlaSetReg(int) {}

int TeletextAdapterReadRegister(int) { return 0xFF; }
void TeletextAdapterWriteRegister(int, int) {}
int ScsiReadRegister(int) { return 0xFF; }
void ScsiWriteRegister(int, int) {}
int SasiReadRegister(int) { return 0xFF; }
void SasiWriteRegister(int, int) {}

int Tube65C02Active = 0;
unsigned char TubeEnabled = 0;
int TorchTube = 0;
unsigned char Tube186Enabled = 0;
int HostTubeReadRegister(int) { return 0xFF; }
void HostTubeWriteRegister(int, int) {}
int TorchTubeHostRead(int) { return 0xFF; }
void TorchTubeHostWrite(int, int) {}
void Tube65C02RebaseCycles() {}
void Tube65C02CatchUp() {}
int Tube65C02ReadByte(int) { return 0xFF; }
int AcornZ80 = 0;
int Z80ReadByte(int) { return 0xFF; }



void WindowCaptionSet(const char*) {}
void PacedSleep(unsigned int) {}

void VideoWriteStateChunk(FILE*) {}
void VideoReadStateChunk(FILE*, long) {}
void SoundWriteStateChunk(FILE*) {}
void SoundReadStateChunk(FILE*, long) {}
void Disc1770SaveState(FILE*) {}
void Disc1770LoadState(FILE*, long, int) {}
void TubeSaveState(FILE*) {}
void TubeLoadState(FILE*, long) {}
void Tube65C02SaveRegisters(FILE*) {}
void Tube65C02LoadRegisters(FILE*, long) {}
void Tube65C02SaveMemory(FILE*) {}
void Tube65C02LoadMemory(FILE*, long) {}
void SerialSaveState(FILE*) {}
void SerialLoadState(FILE*, long) {}
