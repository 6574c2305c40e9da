// Tune memory files: one file per bank and antenna under /opt/set, one line a
// used slot ("index frequency used mode L C").
#pragma once
#include <string>

struct works;

// System path of the memory file of a bank and antenna 0..2 (banks above 19 use bank 0's).
std::string AtuFileName(int bank, int antenna);
// Fills an antenna's memory from the bank's file; a missing file gives an empty memory.
void LoadTabAtu(works* w, int bank, int antenna);
// Writes an antenna's memory, every used slot, to the bank's file (atomically). 0 when written.
int SaveTabAtu(works* w, int bank, int antenna);
// Copies the memory file of an antenna from one bank to another, through a
// memory of its own: the working memory is not touched. 0 when written.
int CopyTabAtu(int origin, int dest, int antenna);
// Deletes a bank's file of a kind: 0..2 the tune memory of antenna 1..3, 3 the band table.
void DeleteFileConf(works* w, int bank, int kind);
