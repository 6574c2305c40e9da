/*
 * Hands the command line to zorjib_main and returns its exit code.
 */
#include "core/startup.h"

int main(int argc, char** argv) { return zorjib_main(argc, argv); }
