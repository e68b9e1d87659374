/*
 * Emulates a speech chip that decodes coded frames into 8 kHz samples and resamples them to the
 * sound output rate. Host bytes reach a FIFO through SpeechWriteData. Outside speak-external mode
 * each byte is taken as a command; in speak-external mode the bytes are frame data, and otherwise
 * frames come through PhromReadBits. SpeechMixIntoBuffer asks SpeechSynthesize for as many 8 kHz
 * samples as the output span covers and blends neighbouring samples linearly. Each frame is
 * unpacked by ReadFrame, stepped towards the next frame by Interpolate, and filtered by
 * NextSample. The chip entry points go through Chip(), which yields null until SpeechEnable has
 * succeeded.
 */
#include "video_sound/speech.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/devices.h"
#include "core/hostcalls.h"
#include "video_sound/sound.h"
#include "video_sound/speech_state.h"

int SpeechEnabled = 0;
int SpeechActive = 0;
SpeechControlBlock* SpeechControl = nullptr;

// Indexed by the 4-bit energy code; ReadFrame treats code 0 as a silent frame and code 15 as the
// stop frame.
const uint16_t SpeechEnergyTable[16] = {0, 3, 5, 7, 10, 14, 20, 29, 40, 57, 81, 114, 161, 227, 321, 511};

// Indexed by the 6-bit pitch code; code 0 gives pitch 0, which marks an unvoiced frame, and the
// rest are periods in 8 kHz samples.
const uint16_t SpeechPitchTable[64] = {
    0,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,  28,  29,  30,  31,  32,  33,  34,  35,  36,
    37, 38, 39, 40, 41, 42, 43, 45, 47, 49, 51, 53, 54,  57,  59,  61,  63,  66,  69,  71,  73,  77,
    79, 81, 85, 87, 92, 95, 99, 102, 106, 110, 115, 119, 123, 128, 133, 138, 143, 149, 154, 160,
};

// The excitation of a voiced frame, by pitch counter: one chirp per period.
const uint8_t SpeechChirpTable[41] = {
    0,   42,  212, 50,  178, 18,  37,  20,  2,   225, 197, 2,   95,  90,  5,   15,  38,  252, 165, 165, 214,
    221, 220, 252, 37,  43,  34,  33,  15,  255, 248, 238, 237, 239, 247, 246, 250, 0,   3,   2,   1,
};

static const int16_t K1Table[32] = {-32064, -31872, -31808, -31680, -31552, -31424, -31232, -30848,
                                    -30592, -30336, -30016, -29696, -29376, -28928, -28480, -27968,
                                    -26368, -24256, -21632, -18368, -14528, -10048, -5184,  0,
                                    5184,   10048,  14528,  18368,  21632,  24256,  26368,  27968};
static const int16_t K2Table[32] = {-20992, -19328, -17536, -15552, -13440, -11200, -8768, -6272,
                                    -3712,  -1088,  1536,   4160,   6720,   9216,   11584, 13824,
                                    15936,  17856,  19648,  21248,  22656,  24000,  25152, 26176,
                                    27072,  27840,  28544,  29120,  29632,  30080,  30464, 32384};
static const int16_t K3Table[16] = {-28160, -24832, -21248, -17920, -14336, -11008, -7424, -4096,
                                    -512,   2816,   6400,   9728,   13312,  16640,  20224, 23552};
static const int16_t K4Table[16] = {-20992, -17408, -13824, -10240, -6656, -3072, 256,   3840,
                                    7424,   11008,  14592,  18176,  21760, 25344, 28928, 32256};
static const int16_t K5Table[16] = {-20992, -17920, -15104, -12032, -8960, -6144, -3072, -256,
                                    2816,   5888,   8704,   11776,  14592, 17664, 20736, 23552};
static const int16_t K6Table[16] = {-16384, -13568, -10752, -7936, -5120, -2304, 768,   3584,
                                    6400,   9216,   12032,  14848, 17664, 20480, 23296, 26112};
static const int16_t K7Table[16] = {-19712, -16640, -13568, -10496, -7424, -4352, -1280, 1792,
                                    4864,   7936,   11008,  14080,  17152, 20224, 23040, 26112};
static const int16_t K8Table[8] = {-16384, -10240, -4096, 1792, 7936, 14080, 20224, 26112};
static const int16_t K9Table[8] = {-16384, -11264, -6144, -1024, 4096, 9472, 14592, 19712};
static const int16_t K10Table[8] = {-13056, -8448, -3840, 1024, 5632, 8192, 15104, 19712};

// How each reflection coefficient is coded in a frame.
static const struct {
  // Width of the coefficient's code in the frame; the table it indexes has 2^bits entries (5 bits,
  // 32 entries; 3 bits, 8 entries).
  int bits;
  const int16_t* table;
} SpeechKCoding[10] = {
    {5, K1Table}, {5, K2Table}, {4, K3Table}, {4, K4Table}, {4, K5Table},
    {4, K6Table}, {4, K7Table}, {3, K8Table}, {3, K9Table}, {3, K10Table},
};

// The interpolation divides the remaining way by these, by eighth of the frame.
static const int SpeechInterpolationSteps[8] = {8, 8, 8, 4, 4, 2, 2, 1};

// Also the byte count a speak-external FIFO must reach before SpeechSynthesize starts talking.
constexpr int SpeechBufferLowMark = 9;   // fewer FIFO bytes than this: buffer low
constexpr int SpeechFifoReadyMark = 15;  // fewer than this: ready to take a byte
// A phase of SpeechPhaseOne is one whole 8 kHz sample, so step is 8 kHz samples per output sample
// in units of 1/16384.
constexpr int SpeechPhaseOne = 16384;    // the rate converter's unit step
constexpr int SpeechMaxChunk = 8000;     // 8 kHz samples made in one mix call

// ---------------------------------------------------------------------------
// The chip

SpeechChipState* SpeechChipCreate() { return new (std::nothrow) SpeechChipState(); }

void SpeechChipDestroy(SpeechChipState* state) { delete state; }

void SpeechChipReset(SpeechChipState& s) {
  // The data register survives a reset; every other field returns to its default, and the FIFO
  // counts as low and empty.
  const uint8_t data = s.dataRegister;
  s = SpeechChipState();
  s.dataRegister = data;
  s.bufferLow = 1;
  s.bufferEmpty = 1;
}

int SpeechChipStatus(SpeechChipState& s) {
  // A byte fetched by the read-byte command is returned once in place of the status; only a plain
  // status read clears the interrupt.
  if (s.dataRegisterFull) {
    s.dataRegisterFull = 0;
    return s.dataRegister;
  }
  s.interrupt = 0;
  // Status bits: 7 talking, 6 buffer low, 5 buffer empty.
  return (s.talkStatus ? 0x80 : 0) | (s.bufferLow ? 0x40 : 0) | (s.bufferEmpty ? 0x20 : 0);
}

int SpeechFifoHasRoom(const SpeechChipState& s) { return s.fifoCount < SpeechFifoReadyMark ? 1 : 0; }

int SpeechInterruptFlag(const SpeechChipState& s) { return s.interrupt; }

// The FIFO dropping below nine bytes raises the interrupt once.
static void BufferLowUpdate(SpeechChipState& s) {
  if (s.fifoCount < SpeechBufferLowMark) {
    // The interrupt fires only on the transition into the low state, not on each write while low.
    if (!s.bufferLow) s.interrupt = 1;
    s.bufferLow = 1;
  } else {
    s.bufferLow = 0;
  }
}

static void FifoDropHead(SpeechChipState& s) {
  s.fifoHead = (s.fifoHead + 1) & (SpeechFifoSize - 1);
  --s.fifoCount;
  s.fifoBitPosition = 0;
}

static void FifoEmpty(SpeechChipState& s) {
  s.fifoHead = s.fifoTail = s.fifoCount = 0;
  s.fifoBitPosition = 0;
}

static void ExecuteCommand(SpeechChipState& s, int command) {
  // The command is in bits 4-6; the low nibble is an operand, used only by the load-address
  // command.
  switch ((command >> 4) & 7) {
    case 1:  // read byte
      s.phromBitPosition = 0;
      s.dataRegister = static_cast<uint8_t>(PhromReadBits(s, 8));
      s.dataRegisterFull = 1;
      break;
    case 3:  // read and branch: no branch is taken
      s.dataRegisterFull = 0;
      break;
    case 4:
      PhromLoadAddressNibble(s, command & 0x0F);
      break;
    case 5:  // speak
      s.speakExternal = 0;
      s.speakingNow = 1;
      // While a stop frame is still pending, firstFrame is left alone; EndOfSpeech sets it when
      // that frame has played out.
      if (!s.lastFrame) s.firstFrame = 1;
      s.talkStatus = 1;
      break;
    case 6:  // speak external
      s.speakExternal = 1;
      s.speakingNow = 1;
      s.dataRegisterFull = 0;
      // Entering speak-external mode raises the interrupt only when the buffer was not already
      // marked empty.
      if (!s.bufferEmpty) {
        s.interrupt = 1;
        s.bufferEmpty = 1;
      }
      s.talkStatus = 0;
      break;
    case 7:
      SpeechChipReset(s);
      break;
    default:  // 0 and 2 do nothing
      break;
  }
}

void SpeechChipWrite(SpeechChipState& s, int value) {
  // A byte written to a full FIFO is dropped, but the buffer-low state is still refreshed.
  if (s.fifoCount < SpeechFifoSize) {
    s.fifo[s.fifoTail & (SpeechFifoSize - 1)] = static_cast<uint8_t>(value);
    s.fifoTail = (s.fifoTail + 1) & (SpeechFifoSize - 1);
    ++s.fifoCount;
    if (s.speakExternal) s.bufferEmpty = 0;
  }
  BufferLowUpdate(s);
  if (s.speakExternal) return;  // the bytes are speech data

  // A head byte already partly consumed as frame bits is discarded before the next byte is read as
  // a command.
  if (s.fifoBitPosition) {
    if (s.fifoCount) {
      FifoDropHead(s);  // a byte partly read as data is no command
    } else {
      s.fifoBitPosition = 0;
    }
  }
  if (s.fifoCount) {
    const int command = s.fifo[s.fifoHead & (SpeechFifoSize - 1)];
    s.fifoHead = (s.fifoHead + 1) & (SpeechFifoSize - 1);
    --s.fifoCount;
    ExecuteCommand(s, command);
  }
  BufferLowUpdate(s);
}

// ---------------------------------------------------------------------------
// Frames

// The bits the FIFO still holds: whole bytes less those taken from the head.
static int FifoBitsLeft(const SpeechChipState& s) { return s.fifoCount * 8 - s.fifoBitPosition; }

static int FifoReadBits(SpeechChipState& s, int n) {
  int value = 0;
  for (int i = 0; i < n && s.fifoCount > 0; ++i) {
    const int byte = s.fifo[s.fifoHead & (SpeechFifoSize - 1)];
    // Bits come from the low end of each byte first but are shifted in at the top of the result:
    // reading 4 bits from a byte 0x01 gives 1000 in binary, 8. The loop stops early when the FIFO
    // empties.
    value = value << 1 | ((byte >> (s.fifoBitPosition & 7)) & 1);
    if (++s.fifoBitPosition >= 8) FifoDropHead(s);
  }
  return value;
}

// In speak-external mode each part of a frame is taken only once the FIFO
// holds all of it.
static bool HaveBits(const SpeechChipState& s, int n) { return !s.speakExternal || FifoBitsLeft(s) >= n; }

static int ReadBits(SpeechChipState& s, int n) { return s.speakExternal ? FifoReadBits(s, n) : PhromReadBits(s, n); }

// Reads the next frame into newFrame; false when the FIFO runs dry.
static bool ReadFrame(SpeechChipState& s) {
  // The HaveBits checks make a frame's fields all-or-nothing in speak-external mode: 4 energy
  // bits, then repeat and pitch (7), then coefficients (39 voiced, 18 unvoiced).
  if (!HaveBits(s, 4)) return false;
  const int energy = ReadBits(s, 4);
  s.newFrame.energy = SpeechEnergyTable[energy];
  if (energy == 0) return true;  // silence
  // A stop frame discards whatever is left in the FIFO and the PHROM bit position, and ends both
  // speak modes.
  if (energy == 15) {            // stop
    s.phromBitPosition = 0;
    FifoEmpty(s);
    s.speakingNow = 0;
    s.speakExternal = 0;
    s.lastFrame = 1;
    return true;
  }
  if (!HaveBits(s, 7)) return false;
  const int repeat = ReadBits(s, 1);
  const int pitch = ReadBits(s, 6);
  s.newFrame.pitch = SpeechPitchTable[pitch];
  if (repeat) {
    // A repeat frame keeps the previous coefficients but takes the new energy and pitch.
    std::memcpy(s.newFrame.k, s.oldFrame.k, sizeof s.newFrame.k);
    return true;
  }
  // An unvoiced frame carries K1-K4 only.
  const int coefficients = pitch ? 10 : 4;
  // Voiced total 5+5+4+4+4+4+4+3+3+3 = 39 bits; unvoiced 5+5+4+4 = 18.
  if (!HaveBits(s, pitch ? 39 : 18)) return false;
  for (int i = 0; i < coefficients; ++i) s.newFrame.k[i] = SpeechKCoding[i].table[ReadBits(s, SpeechKCoding[i].bits)];
  return true;
}

static void RunDry(SpeechChipState& s) {
  // The FIFO ran dry mid-utterance: speech is abandoned with an interrupt and an empty buffer.
  s.dataRegisterFull = 0;
  s.interrupt = 1;
  s.bufferEmpty = 1;
  s.lastFrame = s.speakingNow = s.speakExternal = s.talkStatus = 0;
  FifoEmpty(s);
}

// The stop frame has played out: speech ends, or a speak command that came
// meanwhile starts again with a first frame.
static void EndOfSpeech(SpeechChipState& s) {
  if (!s.speakingNow) {
    s.talkStatus = 0;
    s.interrupt = 1;
  } else {
    s.firstFrame = 1;
  }
  s.current.energy = 0;
  s.target.energy = 0;
  s.pitchCount = 0;
  s.lastFrame = 0;
}

enum class FrameStart { Play, Ended, RanDry };

static FrameStart StartFrame(SpeechChipState& s) {
  // The previous frame becomes oldFrame, which is played now; newFrame is the one it glides
  // towards.
  if (!s.firstFrame) s.oldFrame = s.newFrame;
  s.newFrame = SpeechParams();
  // After a stop frame no more bits are read.
  if (!s.firstFrame && s.oldFrame.energy == SpeechStopEnergy) {
    s.bufferEmpty = 1;
  } else if (!ReadFrame(s)) {
    RunDry(s);
    return FrameStart::RanDry;
  }
  // On a first frame old and new are the same frame, so it plays at its own values with no glide
  // from the prior state.
  if (s.firstFrame) s.oldFrame = s.newFrame;
  BufferLowUpdate(s);
  s.firstFrame = 0;

  s.current = s.oldFrame;
  if (s.oldFrame.energy == SpeechStopEnergy) {
    EndOfSpeech(s);
    return FrameStart::Ended;
  }
  // A silent frame, or one just before a stop, keeps its coefficients while its energy fades
  // towards zero.
  if (s.oldFrame.energy == 0 || s.newFrame.energy == SpeechStopEnergy) {
    s.target = s.current;  // hold, fading out before a stop
    s.target.energy = 0;
  } else {
    s.target.energy = s.newFrame.energy;
    s.target.pitch = s.newFrame.pitch;
    for (int i = 0; i < 4; ++i) s.target.k[i] = s.newFrame.k[i];
    for (int i = 4; i < 10; ++i) {
      if (s.current.pitch != 0) {
        s.target.k[i] = s.newFrame.k[i];
      } else {
        s.target.k[i] = s.current.k[i] = 0;  // unvoiced frames use K1-K4 only
      }
    }
  }
  return FrameStart::Play;
}

static void Interpolate(SpeechChipState& s) {
  // Called every 25 samples. The divisor depends on which 25-sample block of the frame is playing;
  // the last divisor is 1, so current reaches target. Example: energy 0 to target 80 with d = 8
  // rises by 10.
  const int d = SpeechInterpolationSteps[(s.sampleCount / 25) & 7];
  s.current.energy = static_cast<uint16_t>(s.current.energy + (s.target.energy - s.current.energy) / d);
  // Pitch glides only for a voiced frame; an unvoiced one keeps pitch 0.
  if (s.oldFrame.pitch != 0) s.current.pitch = static_cast<uint16_t>(s.current.pitch + (s.target.pitch - s.current.pitch) / d);
  for (int i = 0; i < 10; ++i) s.current.k[i] += (s.target.k[i] - s.current.k[i]) / d;
}

static void AdvanceCounters(SpeechChipState& s) {
  // The counters wrap on their own, so frame and interpolation timing continue through silence.
  s.sampleCount = static_cast<uint8_t>((s.sampleCount + 1) % SpeechFrameSamples);
  s.interpolationCount = static_cast<uint8_t>((s.interpolationCount + 1) % 25);
}

static int16_t NextSample(SpeechChipState& s) {
  int32_t excitation = 0;
  if (s.oldFrame.energy == 0) {
    excitation = 0;
  } else if (s.oldFrame.pitch == 0) {
    s.randomSign = (std::rand() & 1) ? 1 : -1;
    // Unvoiced excitation is a quarter of the energy with a random sign each sample.
    excitation = (s.current.energy * s.randomSign) / 4;
  } else if (s.pitchCount >= 0 && s.pitchCount <= 40) {
    // Voiced excitation plays the chirp once per pitch period; pitch counts past 40 give zero
    // until the period restarts.
    excitation = (s.current.energy * SpeechChirpTable[s.pitchCount]) >> 8;
  }

  // The ten-stage lattice: products in 64 bits, coefficients in 1/32768.
  s.u[10] = excitation;
  for (int i = 9; i >= 0; --i) {
    s.u[i] = static_cast<int32_t>(s.u[i + 1] - static_cast<int64_t>(s.current.k[i]) * s.x[i] / 32768);
  }
  for (int i = 8; i >= 0; --i) {
    s.x[i + 1] = static_cast<int32_t>(s.x[i] + static_cast<int64_t>(s.current.k[i]) * s.u[i] / 32768);
  }
  s.x[0] = s.u[0];

  int16_t out;
  // u[0] in -512..511 maps to (u[0] >> 2) + 128, 0..255; u[0] = 100 gives 153. Values outside clip
  // to 255 or 0.
  if (s.u[0] >= 512) {
    out = 255;
  } else if (s.u[0] < -512) {
    out = 0;
  } else {
    out = static_cast<int16_t>((s.u[0] >> 2) + 128);
  }

  AdvanceCounters(s);
  s.pitchCount = s.current.pitch == 0 ? 0 : (s.pitchCount + 1) % s.current.pitch;
  return out;
}

void SpeechSynthesize(SpeechChipState& s, int16_t* samples, int count) {
  int i = 0;
  // Even a call for no samples starts speak-external speech that has its
  // nine bytes.
  bool again = true;
  while (again) {
    again = false;
    // Nothing is produced unless a speak is running or the stop frame is still to be played out.
    if (!s.speakingNow && !s.lastFrame) break;
    if (!s.talkStatus && s.speakExternal) {
      // Speak-external speech waits until the FIFO holds nine bytes, then starts with a first
      // frame.
      if (s.fifoCount < SpeechBufferLowMark) break;
      s.bufferEmpty = 0;
      s.talkStatus = 1;
      s.firstFrame = 1;
    }
    if (!s.talkStatus) break;
    while (i < count) {
      if (s.sampleCount == 0) {
        const FrameStart start = StartFrame(s);
        if (start == FrameStart::RanDry) break;
        // A stop frame that ended one utterance is followed by another pass, so a speak command
        // already taken starts in this same call.
        if (start == FrameStart::Ended) {
          again = true;  // from the top: a new speak command may be waiting
          break;
        }
      } else if (s.interpolationCount == 0) {
        Interpolate(s);
      }
      samples[i++] = NextSample(s);
      if (!s.talkStatus) break;
    }
  }
  // Silence: the frame counters run on.
  for (; i < count; ++i) {
    samples[i] = 128;
    AdvanceCounters(s);
  }
}

// ---------------------------------------------------------------------------
// The unit

void SpeechErrorBox(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The message is cut to fit 511 characters and shown with the application window as its owner.
  MessageBoxStub(AppWindowHandle(), text, ProductCaption, MbIconError);
}

void SpeechLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void SpeechStubEmptyA() {}
void SpeechStubEmptyB() {}

// The converter takes at most one 8 kHz sample per output sample.
static bool SpeechStepUsable(double step) { return step >= 1 && step < SpeechPhaseOne; }

void SpeechEnable() {
  // Any previous control block is freed first, so enabling twice does not leak.
  if (SpeechControl) SpeechDisable();
  SpeechActive = 0;
  SpeechControl = nullptr;
  PhromLoadConfig();

  SpeechControlBlock* control = new (std::nothrow) SpeechControlBlock();
  if (!control) return;
  // 640000 / 80 = 8000, the same 8 kHz rate that the step below is computed from.
  control->clock = 640000;
  control->chip = SpeechChipCreate();
  if (!control->chip) {
    delete control;
    return;
  }
  SpeechChipReset(*control->chip);
  // At 22050 Hz the step is 8000 x 16384 / 22050, about 5944.3, kept as 5944; at 8000 Hz it would
  // be exactly 16384 and is refused.
  const double step = SampleRate > 0 ? 8000.0 * 16384 / SampleRate : 0;
  if (!SpeechStepUsable(step)) {
    SpeechErrorBox("Speech needs a sound output rate above 8000 Hz, not %d Hz\n", SampleRate);
    SpeechChipDestroy(control->chip);
    delete control;
    return;
  }
  // On every failure path SpeechControl stays null and SpeechActive 0, so the chip entry points
  // see no chip.
  control->step = static_cast<int>(static_cast<unsigned>(step));
  // The converter starts from silence.
  control->previousSample = control->nextSample = 128;
  control->phase = 0;
  SpeechControl = control;
  SpeechActive = 1;
}

void SpeechDisable() {
  if (SpeechControl) {
    SpeechChipDestroy(SpeechControl->chip);
    delete SpeechControl;
  }
  SpeechControl = nullptr;
  SpeechActive = 0;
}

void SpeechSetClock(int clock) {
  if (!SpeechControl || SampleRate <= 0) return;
  // The clock is divided by 80 to give the sample rate, so 640000 gives the 8 kHz step again; an
  // unusable result leaves the old step.
  const double step = static_cast<double>(clock / 80) * 16384 / SampleRate;
  if (SpeechStepUsable(step)) SpeechControl->step = static_cast<int>(step);
}

// Null while speech is off, so status, interrupt and ready reads then give 0 and writes are
// ignored.
static SpeechChipState* Chip() { return SpeechActive && SpeechControl ? SpeechControl->chip : nullptr; }

void SpeechWriteData(int data) {
  if (SpeechChipState* chip = Chip()) SpeechChipWrite(*chip, data);
}

int SpeechReadStatus() {
  SpeechChipState* chip = Chip();
  return chip ? SpeechChipStatus(*chip) : 0;
}

int SpeechIrqPending() {
  SpeechChipState* chip = Chip();
  return chip ? chip->interrupt : 0;
}

int SpeechReadyLine() {
  SpeechChipState* chip = Chip();
  return chip && SpeechFifoHasRoom(*chip) ? 1 : 0;
}

void SpeechMixIntoBuffer(unsigned char* bytes, int count) {
  SpeechChipState* chip = Chip();
  if (!chip || !bytes || count < 0) return;
  SpeechControlBlock& c = *SpeechControl;

  // The 8 kHz samples this call passes: one each time the phase completes a
  // step, never more than were made.
  int64_t passed = (static_cast<int64_t>(c.phase) + static_cast<int64_t>(count) * c.step) / SpeechPhaseOne;
  const int made = passed > SpeechMaxChunk ? SpeechMaxChunk : static_cast<int>(passed);
  // One spare slot beyond the largest count made.
  int16_t synthesised[SpeechMaxChunk + 1];
  SpeechSynthesize(*chip, synthesised, made);

  int used = 0;
  for (int i = 0; i < count; ++i) {
    // Linear blend of the two neighbouring 8 kHz samples: at phase 8192 the output is their
    // average. The result overwrites bytes rather than adding to it.
    bytes[i] = static_cast<unsigned char>(
        (c.previousSample * (SpeechPhaseOne - c.phase) + c.nextSample * c.phase) / SpeechPhaseOne);
    c.phase += c.step;
    if (c.phase >= SpeechPhaseOne) {
      c.phase -= SpeechPhaseOne;
      c.previousSample = c.nextSample;
      // When the made samples are all used (the 8000 cap), nextSample is held.
      if (used < made) c.nextSample = synthesised[used++];
    }
  }
}
