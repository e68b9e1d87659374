// vantry-headless: the program's start-up without a window or menu, then
// actions in the order given (see frontend/headless.h for the words).
#include "frontend/headless.h"

int main(int argc, char** argv) { return HeadlessMain(argc, argv); }
