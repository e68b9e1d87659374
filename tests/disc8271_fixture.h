// A Model B with its 8271, both drives empty and write-protected, and a
// temporary directory for the images a test builds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc8271.h"
#include "peripherals/disc8271store.h"
#include "tests/dfs_image.h"
#include "tests/fdc8271_driver.h"
#include "tests/test_support.h"

class Disc8271Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppObject) {
      CreateAppObject();
      ownsAppObject = true;
    }
    MachineType = ModelB;
    Has8271Controller = 1;
    TorchTube = 0;
    // The environment is read at the first reset only; tests that want it
    // clear this themselves.
    Disc8271StoreInitialised = 1;
    EmptyDrives();
    Disc8271ResetController();
    NmiLines = 0;
  }
  void TearDown() override {
    EmptyDrives();
    Disc8271ResetController();
    NmiLines = 0;
    if (ownsAppObject) {
      DestroyAppObject();
      AppObject = nullptr;
    }
  }
  static void EmptyDrives() {
    for (int d = 0; d < 2; ++d) {
      Disc8271WantWrites(d, 0);
      Disc8271EjectDrive(d);
      DriveImageName[d].clear();
      DriveImageKind[d] = 0;
      DriveImageLoaded[d] = 0;
    }
  }
  std::string Image(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  // The command bit that selects a drive.
  static int Drive(int d) { return d ? 0x80 : 0x40; }

  TempDir dir;
  FdcDriver fdc;
  bool ownsAppObject = false;
};
