// The program's entry point: the handheld front end of frontend/mainloop.
#include "frontend/mainloop.h"

int main(int argc, char** argv) { return MainRun(argc, argv); }
