// The ring of pending controller commands: the command numbers, the queue
// any thread fills, the protection lane and the start-up list sent ahead of
// it, and the order in which the link thread takes them. It knows nothing of
// the line the commands go out on.
#pragma once
#include "state/works.h"

// Command numbers (the link state takes these values in its send states).
enum LinkCmd {
  CMD_VSM = 0, CMD_ST = 1, CMD_SA = 7, CMD_FM = 8, CMD_FA = 9, CMD_MT_QUERY = 10, CMD_MT1 = 11,
  CMD_FS = 12, CMD_CP = 13, CMD_AT = 14, CMD_AT_TUNE = 15, CMD_AT_FULL = 16, CMD_MP0 = 17,
  CMD_MP1 = 18, CMD_AB0 = 19, CMD_AB1 = 20, CMD_AN = 21, CMD_TS = 22, CMD_FN = 23, CMD_PS = 24,
  CMD_MT_MEM = 27, CMD_SF = 28, CMD_MR1 = 30, CMD_MR0 = 32, CMD_GM = 33, CMD_GS_QUERY = 34,
  CMD_GS_SET = 35, CMD_ER0 = 36, CMD_ER1 = 37, CMD_ER2 = 38, CMD_MT_BYPASS = 39, CMD_MT_OFF = 40,
};

// The controller's start-up list in its order. At start-up the band
// thresholds ("TS") go at their place only when a configuration row asks for
// them; on a reopened line the whole list is sent again.
inline constexpr int kStartupCmds[] = {CMD_VSM, CMD_ER0, CMD_ER1,      CMD_ER2, CMD_MP0, CMD_TS, CMD_AN, CMD_SA,
                                       CMD_FS,  CMD_MT1, CMD_PS,       CMD_GM,  CMD_GS_QUERY, CMD_CP, CMD_MR0};
constexpr int kStartupCmdCount = int(sizeof kStartupCmds / sizeof kStartupCmds[0]);

// Link states that are not commands.
constexpr int kLinkStPoll = 1;     // send "ST;"
constexpr int kLinkStWait = 2;     // wait for the reply
constexpr int kLinkStDecode = 3;   // decode the reply
constexpr int kLinkStSilent = 31;  // silent after "MR1;"

// A producer finding the ring full waits at most this long for the link
// thread to free a slot before the command is refused, and only while the
// link is draining it.
constexpr int kRingFullWait_ms = 200;
// A reply not come this long after its command is overdue: the controller is
// not answering, and nobody waits for the link to free a slot.
constexpr int kLinkReplyOverdue_ms = 30;

// Queues a command number for the link thread; returns the number, or -1 when
// it was refused (not a command of the set, or the ring stayed full). Any thread.
int IncPNTIn_CMDLinear(int num, works* w);
// Puts protection commands, all or none, into the lane the link sends before
// the ring, back to back; 1 when queued. Nothing in the ring is displaced.
int QueueProtectionCmds(works* w, const int* nums, int n);
// Sends the whole start-up list ahead of everything pending (the ring and the
// protection lane keep their commands and follow it). Link thread.
void CmdReplayStartup(works* w);
// Takes the oldest protection command; 1 when one was taken (none while the
// start-up list is being sent again: its "MP0;" would undo them). Link thread.
int CmdProtectionTake(works* w, int* num);
// Number of protection commands waiting.
int CmdProtectionPending(works* w);
// Takes the oldest pending command: a start-up command being sent again,
// then protection, then the ring (slot set back to 0);
// 1 when one was taken. Link thread.
int CmdRingTake(works* w, int* num);
// Number of pending commands in the ring (the protection lane apart).
int CmdRingPending(works* w);
// An exchange failed: producers stop waiting for a free slot until a reply
// is accepted again. Link thread.
void LinkReplyFailed(works* w);
// Empties the ring (start-up, before the link thread runs).
void CmdRingClear(works* w);

// Next link state after a reply that is not a status reply (drains the ring in burst mode).
void NextCmdPriority(works* w, int next);
// Temperature alarm: on queues "MP1;", "AT11;" and (with bypass) "AB0;";
// off queues "AB1;"; all through the protection lane. 1 when queued.
int ProtezioneAllarme(works* w, int on, int bypass);
// Protection on: queues "MP1;" then "AT11;"; off: queues "MP0;".
// Returns 1 when every command was queued, 0 when the ring refused one.
int AttivaDisattivaProtezione(works* w, int on);

// 1 for a number of the command set.
int IsLinearCmd(int num);
// The two letters recorded for a command number, nullptr outside the set.
const char* LinearCmdLetters(int num);
