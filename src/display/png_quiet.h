// The library's own error and warning texts are not shown by the PNG reader
// and writer: only our messages are logged. An error returns to the armed
// setjmp.
#pragma once
#include <png.h>

inline void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void png_quiet_warning(png_structp, png_const_charp) {}
