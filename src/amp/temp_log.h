// The temperature log /opt/set/LOGtemp.txt: one line every five seconds of a
// log run, an alarm line when a temperature alarm switches the protection on.
#pragma once
#include <cstddef>

struct works;

constexpr const char* kTempLogPath = "/opt/set/LOGtemp.txt";
// Names every comma-separated field of a line: the stamp, the transmit bit,
// the two heat-sink temperatures, forward power, SWR, supply and current.
constexpr const char* kTempLogHeader = ";Time,TX,Temp1,Temp2,FDD,SWR,Vamp,Iamp\n";

enum TempLogKind { TEMPLOG_REMOVE = -1, TEMPLOG_LINE = 0, TEMPLOG_ALARM = 1 };

// Formats one log line (line feed included) from the context's readings;
// returns its length, or -1 when it does not fit in size.
int TempLogFormatLine(works* w, int kind, char* out, size_t size);
// The log operation: kind -1 removes the file, 0 appends a normal line, 1 an
// alarm line. The line is made at once and handed to the save writer, which
// appends it inside the /opt/set remount pair; each line is one appending
// write flushed to disk, so a power cut loses at most the lines not yet
// written. Returns 0 when handed over or done, -1 on failure (logged).
int LogTempFunction(works* w, int kind);
