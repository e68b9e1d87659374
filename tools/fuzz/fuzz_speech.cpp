// PHROM contents from the input spoken by the speech processor: the image
// loaded through config/phroms.cfg into slot 0 (any length: a short file
// fills only the bytes it holds), then the bytes the system VIA's strobes
// pass to the chip and the samples the sound generator asks for, so the
// decoder reads frames of every kind (silence, stop, repeat, voiced and
// unvoiced) from wherever the input points it.
//
// Input: the PHROM image, a 16-bit little-endian length and that many
// bytes (at most what is left); then each operation is one byte, by its top
// two bits:
//   0  speak the word at the address of the next two bytes (five load
//      address commands, then Speak), then ((low six bits) + 1) x 64 output
//      samples
//   1  the next byte written to the chip (a command, or speech data in
//      speak-external mode)
//   2  a read of the chip's status
//   3  ((low six bits) + 1) x 256 output samples
// An input makes at most two seconds of sound.
#include <algorithm>
#include <string>

#include "core/devices.h"
#include "video_sound/speech.h"
#include "video_sound/speech_state.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

int SamplesLeft = 0;

void Speak(int count) {
  static unsigned char samples[16384];
  count = std::min({count, SamplesLeft, static_cast<int>(sizeof samples)});
  if (count <= 0) return;
  SpeechMixIntoBuffer(samples, count);
  SamplesLeft -= count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  FuzzInput in{data, data + size};
  in.file("phroms/fuzz.rom");
  // A short image fills only the bytes it holds: the rest reads as zeros.
  std::fill(PhromArea[0], PhromArea[0] + PhromSlotSize, 0);
  std::string config;
  for (int slot = 15; slot > 0; --slot) config += "EMPTY\n";
  config += "fuzz.rom\n";
  FuzzWriteInput("config/phroms.cfg", reinterpret_cast<const uint8_t*>(config.data()), config.size());
  SpeechEnable();
  SamplesLeft = 2 * 22050;
  while (in.more()) {
    const int op = in.next(0);
    switch (op >> 6) {
      case 0: {
        const int address = in.next(0) | in.next(0) << 8;
        for (int nibble = 0; nibble < 5; ++nibble) SpeechWriteData(0x40 | ((address >> (4 * nibble)) & 0x0F));
        SpeechWriteData(0x50);
        Speak(((op & 0x3F) + 1) * 64);
        break;
      }
      case 1: SpeechWriteData(in.next(0)); break;
      case 2: SpeechReadStatus(); break;
      default: Speak(((op & 0x3F) + 1) * 256); break;
    }
  }
  SpeechDisable();
  return 0;
}
