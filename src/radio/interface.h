// The bank's transceiver interface applied to the transceiver links.
#pragma once

struct works;

// Starts and stops the transceiver link and the CAT follower for the current
// interface mode, clears error 8 where the link stops, and tells the
// controller the interface (command 35).
void SetModeWorkIDX(works* w);
// Loads a bank: its band table (whose interface becomes the current one),
// the tune memories of its three antennas, then applies the interface.
void LoadAllBankTable(works* w, int bank);
// Next bank (wrapping at the number of banks to 0): saved in the setup,
// loaded, and the frequency evaluated again.
void ChangeBanco(works* w);
