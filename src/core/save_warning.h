// A save the writer could not put on disk becomes a warning on the panel,
// naming the file, until a later save of that file succeeds: the panel must
// not claim a state that the next start would not find.
#pragma once

struct works;

// Makes the writer report every finished save to SaveWarningReport.
void SaveWarningInstall(works* w);
// One finished save of a system path (the writer's thread): a failure
// raises the warning with the file's name, a success of every file that
// failed removes it.
void SaveWarningReport(works* w, const char* sys_path, bool ok);
// The name the warning shows for a system path: its last part without its
// extension, at most its last 12 characters, fewer where the panel font
// draws them wider than an error key.
void SaveWarningName(const char* sys_path, char* out, int size);
