// The desktop command set: the numbered menu commands of a desktop window,
// the routines that set the menu's ticks from the settings, and the
// conversion of a desktop pointer into joystick and mouse input.
//
// TarnWin::OnMenuCommand (frontend/deskmenu.cpp) carries out one command:
// it changes the settings the command names, resets the machine where the
// command needs it and runs the file and store commands. The handheld menu
// routes no command here; the headless runner's --command ID does, between
// emulation slices. The ticks reach CheckMenuItemStub (core/hostcalls.h),
// which shows nothing on this platform.
//
// The TarnWin members are declared in frontend/tarnwin.h.
#pragma once

// Whether some command of the set has this identifier (the others do
// nothing).
bool MenuCommandKnown(int id);

// The menu-item check states of the desktop calls.
constexpr int MenuItemTicked = 0x08;
constexpr int MenuItemUnticked = 0x00;

// Entries of the desktop menu that the commands and ticks name.
enum DesktopMenuId {
  MenuShowSpeed = 40010,
  MenuSound = 40013,
  MenuSampleRate44k = 40014,
  MenuSampleRate22k = 40015,
  MenuSampleRate11k = 40016,
  MenuJoystickPc = 40030,
  MenuStickFireMode = 40031,
  MenuHideCursor = 40032,
  MenuSkipUnsupported = 40033,
  MenuRomBank0 = 40043,  // 40043-40058: paged banks 0-F
  MenuWriteProtect0 = 40064,
  MenuWriteProtect1 = 40065,
  MenuFullScreen = 40067,
  MenuAmxMouse = 40068,
  MenuMouseSize640 = 40070,
  MenuMouseSize160 = 40071,
  MenuMouseAdjustPlus50 = 40072,
  MenuMouseAdjustPlus30 = 40073,
  MenuMouseAdjustPlus10 = 40074,
  MenuMouseAdjustMinus10 = 40075,
  MenuMouseAdjustMinus30 = 40076,
  MenuMouseAdjustMinus50 = 40077,
  MenuAmxLrForMiddle = 40078,
  MenuPrinter = 40080,
  MenuPrinterFile = 40081,
  MenuPrinterLpt2 = 40083,
  MenuPrinterLpt3 = 40084,
  MenuPrinterLpt4 = 40085,
  MenuDirectDraw = 40090,
  MenuVideoMemoryBuffer = 40091,
  MenuFreezeInactive = 40093,
  MenuMonitorColour = 40095,  // 40095-40098: colour, grey, amber, green
  MenuDd32 = 40102,
  MenuModelB = 40105,
  MenuModelBRamBoard = 40170,
  MenuModelBPlus = 40171,
  MenuMaster128 = 40106,
  MenuRelaySound = 40117,
  MenuTube = 40118,
  MenuHideMenu = 40121,
  MenuTapeSound = 40122,
  MenuSerialPort = 40123,
  MenuSerialPort1 = 40124,  // 40124-40127: serial ports 1-4
  MenuLampsRed = 40129,
  MenuLampsGreen = 40130,
  MenuKeyboardLamps = 40131,
  MenuDriveLamps = 40132,
  MenuNative8271 = 40133,
  MenuFloppyBoard = 40134,
  MenuTapeSpeed750 = 40135,  // 40135-40138: 750, 1600, 3200, 5600
  MenuPrimaryBuffer = 40140,
  MenuTeletextHalf = 40141,
  MenuBasicHardware = 40142,
  MenuOpCodes1 = 40143,  // 40143-40145: OpCodes 1-3
  MenuPartSamples = 40147,
  MenuSoundBlock1 = 40149,
  MenuSoundBlock0 = 40150,
  MenuKeyMapAS = 40167,
  MenuKeyMapFunc = 40168,
  MenuSoundChip = 40175,
  MenuUnlockTape = 40176,
  MenuTorchTube = 40181,
  MenuSpeech = 40196,
  MenuTube186 = 40197,
  MenuAcornZ80 = 40198,
  MenuTeletextAdapter = 40199,
  MenuHardDrives = 40200,
  MenuExponentialVolume = 40203,
  MenuJoystickPointer = 40205,
  MenuJoystickRelative = 40206,
  MenuCrtGraphics = 30001,
  MenuCrtTeletext = 30002,
  MenuLowLatencySound = 30003,
};

// Sound settings that nothing reads; the store and the commands keep them.
extern unsigned char UsePrimaryBuffer;  // 0
extern unsigned char SoundBlockSize;    // 1
