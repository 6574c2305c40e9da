# Cross-build for the board's armhf Debian architecture
# (scripts/install-cross.sh armhf installs what it needs).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZJ_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZJ_CROSS_QEMU qemu-arm)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
