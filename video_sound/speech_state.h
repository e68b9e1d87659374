// The speech unit's inside: the chip state, the rate converter's control
// block and the PHROM area, for the unit's own files and its tests.
#pragma once

#include <cstdint>

constexpr int SpeechFifoSize = 16;
constexpr int PhromSlotCount = 16;
constexpr int PhromSlotSize = 16384;
constexpr int SpeechFrameSamples = 200;  // 25 ms at 8 kHz
constexpr int SpeechStopEnergy = 511;    // the energy of a stop frame (index 15)

// One set of frame parameters: energy, pitch (period in samples, 0 for an
// unvoiced frame) and the reflection coefficients K1-K10.
struct SpeechParams {
  uint16_t energy;
  uint16_t pitch;
  int32_t k[10];
};

struct SpeechChipState {
  uint8_t fifo[SpeechFifoSize];
  uint8_t fifoHead, fifoTail, fifoCount;
  uint8_t fifoBitPosition;   // bits already taken from the head byte
  uint8_t phromBitPosition;  // 0-7 within the current PHROM byte

  uint8_t speakingNow, speakExternal, talkStatus, firstFrame, lastFrame, bufferLow, bufferEmpty, interrupt;

  SpeechParams oldFrame;  // the frame being played
  SpeechParams newFrame;  // the frame just read
  SpeechParams current;   // the interpolated values in use
  SpeechParams target;    // where the interpolation heads

  uint8_t interpolationCount;  // 0-24
  uint8_t sampleCount;         // 0-199
  int32_t pitchCount;

  int32_t u[11];
  int32_t x[10];
  int8_t randomSign;

  int32_t phromAddress;  // 20 bits
  uint8_t dataRegister;
  int32_t dataRegisterFull;
};

// The rate converter between the chip's 8 kHz and the output rate: the
// output lies `phase` sixteen-thousandths of the way from the previous
// 8 kHz sample to the next, and each output sample moves it on by `step`.
struct SpeechControlBlock {
  int previousSample;
  int nextSample;
  int step;   // 8 kHz samples per output sample, in units of 1/16384
  int phase;  // 0-16383
  int clock;  // 640000
  SpeechChipState* chip;
};

extern SpeechControlBlock* SpeechControl;
extern unsigned char PhromArea[PhromSlotCount][PhromSlotSize];

// Parameter tables.
extern const uint16_t SpeechEnergyTable[16];
extern const uint16_t SpeechPitchTable[64];
extern const uint8_t SpeechChirpTable[41];

// The chip.
SpeechChipState* SpeechChipCreate();
void SpeechChipDestroy(SpeechChipState* state);
void SpeechChipReset(SpeechChipState& state);
int SpeechChipStatus(SpeechChipState& state);
void SpeechChipWrite(SpeechChipState& state, int value);
// Fills count samples of 0-255 (128 is silence) at 8 kHz.
void SpeechSynthesize(SpeechChipState& state, int16_t* samples, int count);
int SpeechFifoHasRoom(const SpeechChipState& state);
int SpeechInterruptFlag(const SpeechChipState& state);

// The PHROMs: n bits from the PHROM address (the slot taken once), and one
// nibble of a load-address command.
int PhromReadBits(SpeechChipState& state, int n);
void PhromLoadAddressNibble(SpeechChipState& state, int nibble);
// Loads the slots that "config/phroms.cfg" names.
void PhromLoadConfig();

// A message box with the caption "Vantry".
void SpeechErrorBox(const char* format, ...);
void SpeechLog(const char* format, ...);
void SpeechStubEmptyA();
void SpeechStubEmptyB();
