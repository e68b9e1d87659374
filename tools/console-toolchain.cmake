# Cross-compiling for the handheld console: 32-bit ARM Linux, ARM code (the
# console's ARM920T has no Thumb-2, so every function is built as ARM).
# tools/console-build.sh passes this file and the SDL development files it
# unpacks into build-console/sysroot (through PKG_CONFIG_LIBDIR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The programs are linked at a fixed address (no position-independent
# code): every access to a global is then one load of its address from a
# literal pool instead of a load and an add, which the machine's loops make
# on nearly every emulated instruction.
set(CMAKE_C_FLAGS_INIT "-marm -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-marm -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")
# Libraries of the ARM Linux ABI live in the multi-arch folders
# (/usr/lib/arm-linux-gnueabihf): zlib, libpng and the SDL run-time files.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Programs run on the build machine (assemblers for test ROMs); libraries,
# headers and packages are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
