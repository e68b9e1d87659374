// The SCSI and SASI hard-disc interfaces driven by any stream of register
// accesses, as a filing system (or a hostile program) would make them:
// commands, their parameters, data in and out, the select and IRQ lines, on
// small images that are written afresh for every input.
//
// Input: the first byte picks the interface (bit 0: SASI) and the geometry
// record's cylinders and heads come from the next two; then each access is
// one byte (bit 7 a write, bits 0-1 the register), a write followed by its
// value. A write beyond an image's end extends it sparsely, and the next
// input writes it afresh.
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "peripherals/discbus.h"
#include "peripherals/sasi.h"
#include "peripherals/scsi.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr size_t ImageBytes = 64 * 256;

void WriteImage(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Brings an interface's bus back to free with its images closed, so that
// the next input starts as this one did: the data-out and data-in steps
// run until the busy line drops (a 256-block transfer takes 65536 bytes).
void DrainBus(bool sasi) {
  for (int step = 0; step < 70000; ++step) {
    if (sasi) {
      if (SasiReadRegister(1) & 0x02) return;  // BSY is active low here
      SasiWriteRegister(2, 0);
      SasiReadRegister(0);
    } else {
      if (!(ScsiReadRegister(1) & 0x02)) return;
      ScsiWriteRegister(2, 0);
      ScsiReadRegister(0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  if (size < 3) return 0;
  const bool sasi = data[0] & 1;
  const std::string dir = HardDiscDirectory(true);
  std::vector<unsigned char> image(ImageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  WriteImage(dir + "scsi0.dat", image);
  WriteImage(dir + "sasi0.dat", image);
  std::vector<unsigned char> geometry(22);
  geometry[13] = 0;
  geometry[14] = data[1];
  geometry[15] = data[2];
  WriteImage(dir + "scsi0.dsc", geometry);
  // Units 1-3 without images but with geometry files of their own.
  WriteImage(dir + "scsi1.dsc", std::vector<unsigned char>(data[1] & 0x1F));

  HardDriveEnabled = 1;
  ScsiOpenImages();
  SasiOpenImage();
  for (size_t at = 3; at < size;) {
    const unsigned op = data[at++];
    const int reg = static_cast<int>(op & 3);
    if (op & 0x80) {
      if (at >= size) break;
      const int value = data[at++];
      if (sasi)
        SasiWriteRegister(reg, value);
      else
        ScsiWriteRegister(reg, value);
    } else if (sasi) {
      SasiReadRegister(reg);
    } else {
      ScsiReadRegister(reg);
    }
  }
  ScsiCloseImages();
  SasiCloseImage();
  DrainBus(false);
  DrainBus(true);
  HardDriveEnabled = 0;
  IrqLines = 0;
  return 0;
}
