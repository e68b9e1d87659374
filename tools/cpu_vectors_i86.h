// cpu-vectors --cpu 80186: the 80186 core against per-instruction vectors
// recorded on an 8086 (see tools/README-cpu-vectors-80186.md).
#pragma once

int I86VectorsMain(int argc, char** argv);
