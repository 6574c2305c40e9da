# The common part of the cross toolchain files: Debian's cross compilers for
# ZJ_CROSS_TRIPLE, the target's multiarch headers and libraries, and qemu-user
# (ZJ_CROSS_QEMU) to run the tests and build-time tools.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZJ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZJ_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZJ_CROSS_TRIPLE})
# The target's loader and libraries are installed by multiarch under /usr,
# so qemu finds them without a prefix.
find_program(ZJ_QEMU ${ZJ_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZJ_QEMU})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config looks at the target's libraries only: first the libraries whose
# headers scripts/install-cross.sh unpacked apart (libwebsockets), then multiarch.
set(ENV{PKG_CONFIG_LIBDIR} /opt/zorjib-cross/${ZJ_CROSS_TRIPLE}/usr/lib/${ZJ_CROSS_TRIPLE}/pkgconfig:/usr/lib/${ZJ_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
