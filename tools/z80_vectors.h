// cpu-vectors --cpu z80: the Z80 interpreter against the per-instruction
// vectors and the CP/M instruction exercisers (see tools/z80_vectors.cpp).
#pragma once

int Z80VectorsMain(int argc, char** argv);
