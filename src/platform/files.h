// Writers of files that must survive a power cut: the new text goes to a
// temporary file in the same folder, is flushed to disk and renamed over.
#pragma once
#include <functional>
#include <string>
#include <cstdio>
#include <mutex>

// Writes a real path atomically; fill returns false to abandon the write
// (the old file stays). Returns 0 on success, -1 with errno on failure.
int atomic_write_file(const std::string& real_path, const std::function<bool(FILE*)>& fill,
                      int mode = 0644);

// True for a name the atomic writer gives its temporary files: the target's
// name followed by ".tmp" and six letters or digits.
bool atomic_is_temp_name(const char* name);
// Removes the writer's temporary files (regular files only) left in a real
// folder by a write that never finished; returns how many were removed.
int atomic_remove_stale(const std::string& real_dir);
// At start-up: the stale temporary files of the folders the writers use,
// /opt/set (inside the remount pair) and /etc/network.
void atomic_cleanup_at_start();

// Makes the root file system writable for the network file (the remount
// setting on); logs "can't mount rw / %d" on failure. 0 ok.
int rootfs_remount_rw();

// A write under /opt/set: under the one lock of all its writers, remount
// read-write, write the system path atomically, and always remount read-only
// once the read-write remount succeeded. Logs the remount failures with the
// system's own messages. Returns 0 when the file was written.
int setdir_write(const char* sys_path, const std::function<bool(FILE*)>& fill, int mode = 0644);
// Removes a file under /opt/set inside the same remount pair (unlink, no shell).
int setdir_remove(const char* sys_path);
// The remount pair on its own, for writers that bracket several steps;
// setdir_lock() must be held around them.
std::mutex& setdir_lock();
int setdir_remount_rw();  // 0 ok; logs "can't mount rw /opt/set/ error %d"
void setdir_remount_ro(); // logs "can't mount ro /opt/set/ error %d"
