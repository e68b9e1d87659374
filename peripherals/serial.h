// Serial side of the host machine: the 6850 ACIA, the serial ULA and the
// tape state.
//
// Registers (the memory map routes them; their functions are declared in
// core/devices.h):
//   &FE08 read  ACIA status   bit 0 receive data full, 5 overrun, 7 IRQ
//         write ACIA control  accepted and ignored
//   &FE09 read  ACIA receive data (takes the oldest waiting byte)
//         write ACIA transmit data: accepted and ignored
//   &FE10 read  serial ULA register as held; write accepted and ignored
// There is no transmitter, no host serial port and no tape playback here:
// only a two-byte receive path with its interrupt (IrqLines bit 0x04), fed
// through AciaReceiveByte. With the ACIA's word length set to 7 bits a data
// read returns the low 7 bits. A third byte that arrives while two wait
// pushes the oldest out and sets the overrun bit, which stays set until a
// byte arrives while fewer than two wait.
//
// Not emulated: the ACIA's transmitter and its control register (bytes sent
// go nowhere; control writes change nothing, so no word length is set and a
// data read gives all 8 bits); a host serial port; the cassette (no tape is
// read or written, the motor relay never switches); the serial ULA's baud
// rates and its RS423 or cassette selection.
//
// Use: SerialTick from the device poll (nothing to do per instruction);
// SerialSaveState/SerialLoadState for state chunk 0x0473, which is written
// only while SerialChunkEnabled is set. Loading the chunk rescales the tape
// clock from the tape speed it was saved at to the one in force.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ACIA receive path.
extern unsigned char AciaStatus;
extern unsigned char AciaRxData;
extern unsigned char AciaRxHolding;
extern unsigned char AciaRxCount;       // bytes waiting, 0-2
extern unsigned char AciaRxIrqEnabled;  // receive interrupts enabled
extern unsigned char AciaDataBits;      // 7: data reads return 7 bits
extern unsigned char SerialUlaReg;

void AciaReceiveByte(int value);
void AciaRaiseStatusBits(int bit);
void AciaDropStatusBits(int bit);

// Tape state.
extern std::string TapeFileName;
extern int32_t TapeClock;
extern unsigned char SerialChunkEnabled;

// Serial and tape settings the front end stores (none has an effect on the
// machine here).
extern int TapeClockSpeed;  // 750, 1600, 3200 or 5600
extern int UnlockTape;
extern unsigned char SerialPortEnabled;
extern unsigned char SerialPort;

// Baud rate of each value of the serial ULA's 3-bit rate field.
extern const int SerialUlaBaudRates[8];

// Desktop menu hooks: they do nothing.
void SerialMenuHook();
void TapeChooseSpeed(int speed);
void TapeUnlockHook(int value);
int SerialStubTrue();

// State chunk 0x0473 (293 bytes).
class UefChunkReader;
constexpr int SerialChunkId = 0x0473;
constexpr long SerialChunkLength = 293;
void SerialSaveState(FILE* file);
void SerialLoadState(UefChunkReader& chunk);
