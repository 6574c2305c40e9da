// The unit's network settings (address, netmask, gateway, name server) in
// /etc/network/interfaces: read at start-up, edited octet by octet on the
// setup screens, written back into the matching lines of the file.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct works;

constexpr const char* kLanFile = "/etc/network/interfaces";
constexpr const char* kLanRestartCmd = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";
constexpr size_t kLanFileMax = 1u << 20;           // larger files are neither read nor rewritten

// Items of the settings: the index of works->tables.lan.text / addr.
enum LanItem { kLanIp = 0, kLanNetMask = 1, kLanGateway = 2, kLanDns = 3 };

// Cuts a dotted text at each "." and stores the decimal value of each part
// (0 for a part that is not a number, held to 0..255) into the next byte; at
// most four parts are stored, the bytes after the last part keep their values.
void SplitAddr(const char* text, uint8_t out[4]);
// Writes "%i.%i.%i.%i" of the four bytes into out (size bytes).
void SplitAddrInv(char* out, size_t size, const uint8_t in[4]);

// Reads the settings of the unit's interface from the file: 0, or -1 when it
// cannot be read (the settings then stay empty and no file is made).
int ReadLanParam(works* w);
// Writes the edited addresses into the unit's lines of the file (every other
// byte stays as it was), replacing it atomically, then restarts the network
// interfaces. Returns the restart's exit status, or -1 when nothing was written.
int SaveLanParam(works* w);

// The 4-byte form of an item (zeros for an item out of range).
void LanGetAddress(works* w, int which, uint8_t out[4]);
// Sets the 4-byte form of an item; a gateway or name server set this way
// counts as given, so saving writes it.
void LanSetAddress(works* w, int which, const uint8_t in[4]);
// The text form of an item as read at start-up ("" when absent).
void LanGetText(works* w, int which, char out[32]);
void LanSetText(works* w, int which, const char* text);
// Cursor positions of the network-address editors.
extern std::atomic<int> CntIP, CntDNS, CntNetMask, CntGateway;
// The editor cursor of an item (CntIP, CntNetMask, CntGateway, CntDNS), 0..3.
int LanCursor(int which);
void LanSetCursor(int which, int position);
