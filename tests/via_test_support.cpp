#include "tests/via_test_support.h"

#include "tests/machine_globals.h"
#include "video_sound/speech.h"

std::vector<int> SoundStrobes;
std::vector<int> SpeechStrobes;

static void RecordSound(int data) { SoundStrobes.push_back(data); }
static void RecordSpeech(int data) { SpeechStrobes.push_back(data); }

void ResetViaTestMachine(int model) {
  // No second processor switched on, whatever an earlier test left: with a
  // 65C02 parasite left active the operating system did not run here.
  ResetMachineGlobals();
  MachineType = static_cast<unsigned char>(model);
  ClockCycles = 1000;
  IrqLines = 0;
  IrqDueCountdown = IrqNotPending;
  CpuCyclesSynced = 0;
  IC32State = 0xFF;
  KeyboardColumn = 0;
  KeyboardRow = 0;
  SysViaPortALatch = 0;
  JoystickFireDown = 0;
  // No speech unit: its lines read as a machine without one has them.
  SpeechEnabled = 0;
  SpeechDisable();
  CmosControl = CmosInterface{};
  CmosPrevStrobe = 1;
  PrinterClose();
  AMXMouseEnabled = 0;
  AMXMouseLRForMiddle = 0;
  Tube186Enabled = 0;
  MouseGoalX = MouseGoalY = MousePosX = MousePosY = 0;
  MouseButtonBits = 0;
  MouseLastStepX = MouseLastStepY = 0;
  MouseFirstStepY = 1;
  SysViaInit();
  UsrViaInit();
  AdcReset();
  SoundStrobes.clear();
  SpeechStrobes.clear();
  SysViaSoundOutput = RecordSound;
  SysViaSpeechOutput = RecordSpeech;
}

void RestoreViaTestMachine() {
  PrinterClose();
  SysViaSoundOutput = SoundWriteRegister;
  SysViaSpeechOutput = SpeechWriteData;
  CmosLocalTime = CmosHostLocalTime;
  ResetMachineGlobals();
  AMXMouseEnabled = 0;
  SpeechEnabled = 0;
  JoystickFireDown = 0;
  // The VIAs as a machine reset leaves them: no interrupt enabled.
  SysViaInit();
  UsrViaInit();
  AdcReset();
  IrqLines = 0;
  IrqDueCountdown = IrqNotPending;
}
