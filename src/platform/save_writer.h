// The writer of the files under /opt/set. A caller hands over a file's whole
// new content, made on its own thread under whatever lock guards the data;
// one writer thread then writes it atomically under the /opt/set lock, so a
// slow card delays a file, never a key or a frame.
#pragma once
#include <functional>
#include <string>

// Told about every finished save, on the thread that wrote it: the system
// path and whether the file on disk now holds what was handed over.
using SaveReportFn = void (*)(void* ctx, const char* sys_path, bool ok);
void save_writer_set_report(SaveReportFn fn, void* ctx);

// Starts the writer thread. While it does not run (start-up, shut-down, unit
// tests), every save is written at once on the caller's thread.
void save_writer_start();
// Writes every pending save, then ends the writer thread.
void save_writer_stop();
// Waits until no save is pending or being written, at most timeout_ms;
// true when the writer is idle.
bool save_writer_wait_idle(int timeout_ms);

// Hands over the whole content of a file under /opt/set (a system path). A
// newer save of the same path replaces one still pending. 0 when queued or
// written; -1 when written at once and the write failed.
int save_file(const std::string& sys_path, std::string content, int mode = 0644);
// Hands over the removal of a file under /opt/set, in the same queue.
int save_remove(const std::string& sys_path);
// Hands over a save that brackets its write itself (a file outside
// /opt/set): task writes it, sets *written when the file was replaced and
// returns its own result. Keyed by the path like the others; a reader sees
// the file as it is until the task has run. Returns 0 when queued, else the
// task's result (run at once).
int save_task(const std::string& sys_path, std::function<int(bool* written)> task);

// What a reader of a system path must see while a save of it is not yet on
// disk: 1 with the content handed over in *out, -1 when a removal is
// pending, 0 when nothing is pending (read the file).
int save_pending(const std::string& sys_path, std::string* out);
