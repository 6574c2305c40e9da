// Shared pieces of the fuzz targets: a quiet process with a scratch root,
// the input laid out as a file under it or as the bytes of a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/context.h"

constexpr size_t kFuzzPipeMax = 65536;  // bytes a line input carries (a fresh pipe's room)

// Once per run: the trace silenced, sleeps skipped, and every system path
// opened under a scratch root in memory (removed at the end of the run).
void FuzzSetUp();
// Replaces the file at a system path under the scratch root with the bytes.
void FuzzWriteFile(const char* sys_path, const uint8_t* data, size_t size);
// The file at a system path under the scratch root ("" when missing).
std::string FuzzReadFile(const char* sys_path);
// Read end of a pipe holding the bytes (at most kFuzzPipeMax) and then its
// end of file, standing for a serial line; -1 when no pipe could be made.
int FuzzLine(const uint8_t* data, size_t size);
// Bytes still waiting on a line.
int FuzzPending(int fd);
// Reports a broken property with the two texts that differ and aborts, so
// the fuzzer keeps the input.
[[noreturn]] void FuzzMismatch(const char* what, const std::string& first, const std::string& second);
