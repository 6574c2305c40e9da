// File names of a bank's band table (bank 0, and any bank above 19, use the
// files without a bank suffix).
#pragma once
#include <string>

constexpr int kBankFilesMax = 19;  // highest bank with files of its own

// System path of a bank's band table: /opt/set/antenna.txt or /opt/set/antenna_bN.txt.
std::string BankTableFileName(int bank);
// The bank whose files a bank number uses: 0 for 0, negatives and banks above 19.
int BankFileIndex(int bank);
