// The service keyboard: a USB keyboard under /dev/input/by-id, taken over
// exclusively; four keys act (screenshot, setup save, service shell, stop).
// It never feeds the key dispatcher.
#pragma once
#include <linux/input.h>

#include <cstddef>
#include <string>

struct works;

constexpr const char* kKeybDir = "/dev/input/by-id";
constexpr const char* kKeybSuffix = "-event-kbd";
constexpr const char* kKeybShotPath = "/tmp/screen.png";
constexpr int kKeybRetry_ms = 20000;  // a missing, unopenable or vanished keyboard is looked for again
constexpr size_t kKeybEventBytes = sizeof(struct input_event);  // this platform's record

// The bytes of an event record that has not all arrived yet.
struct KeybReader {
  unsigned char part[kKeybEventBytes];
  size_t have = 0;
};

enum KeybVerdict { KEYB_GO_ON = 0, KEYB_STOP = 1 };

// The keyboard's system path: the "keyboard" platform setting when given,
// else the first name ending in "-event-kbd" under /dev/input/by-id (in
// name order); "" when there is none.
std::string KeybFindDevice();
// Acts on one key press; KEYB_STOP after F12 (the program is then stopping).
int KeybKeyPress(works* w, int code);
// Takes bytes as they were read: whole records are acted on in order (key
// presses only; repeats, releases and other events do nothing), a partial
// one is kept for the next call. KEYB_STOP after F12, whose later records
// are dropped.
int KeybFeed(works* w, KeybReader* r, const unsigned char* data, size_t n);
// The keyboard loop: search, open and grab, read until F12, the program's
// stop or the device vanishing (then closed and looked for again after
// retry_ms).
void KeybRun(works* w, int retry_ms);
// Thread entry of the keyboard.
void keyb(works* w);
