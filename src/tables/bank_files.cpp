/*
 * Turns a bank number into a path: 3 gives antenna_b3.txt, 20 gives antenna.txt.
 */
#include "tables/bank_files.h"

int BankFileIndex(int bank) { return (bank >= 1 && bank <= kBankFilesMax) ? bank : 0; }

std::string BankTableFileName(int bank) {
  int b = BankFileIndex(bank);
  if (b == 0) return "/opt/set/antenna.txt";
  return "/opt/set/antenna_b" + std::to_string(b) + ".txt";
}
