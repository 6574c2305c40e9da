// What the two transceiver-side threads share: opening a port by its setup
// path, waiting while their run flag holds, and the link-error screen.
#pragma once
#include <string>

#include "threads/threads.h"
#include "platform/serial.h"

struct works;

// A radio thread waiting for its port sees a stop at least this often.
constexpr int kRadioWaitSlice_ms = 100;

// True while a radio thread of this kind should go on: the program runs, no
// newer start replaced it and its setup run character is still '1'.
bool RadioKeep(const works* w, ThreadKind kind, int runPlace);
// Sleeps up to ms in short slices, ending early when the thread must stop;
// returns RadioKeep at the end.
bool RadioNap(const works* w, ThreadKind kind, int runPlace, int ms);
// Opens (non-blocking: every wait is a poll) and configures a port; the
// descriptor, or -1 with *stage 1 (open) or 2 (settings) telling what failed.
int RadioOpenPort(const std::string& dev, const SerialConfig& cfg, int* stage);
// Writes all bytes on a port opened by RadioOpenPort, waiting for room at
// most give_up_ms in all (a radio that never reads cannot hold the thread);
// the bytes written (all of them, so 0 only when len is 0), -1 on a failed
// or lost line.
long RadioWrite(int fd, const void* bytes, int len, int give_up_ms = 500);
// Stores fd as the port of a thread, closing the one it replaces.
void RadioSetFD(std::atomic<int>& slot, int fd);
// Puts up the link-error screen: message (fmt with the device) and code.
void RadioSetFatal(works* w, int code, const char* fmt, const char* dev);
