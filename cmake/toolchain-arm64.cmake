# Cross-build for the board's arm64 Debian architecture
# (scripts/install-cross.sh arm64 installs what it needs).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZJ_CROSS_TRIPLE aarch64-linux-gnu)
set(ZJ_CROSS_QEMU qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
