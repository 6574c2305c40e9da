// The maker's transceiver's CAT port: found among the "/dev/VARNCAT*" ports
// by its answer to "DT;".
#pragma once
#include <string>
#include <vector>

struct works;

// The system paths of the CAT port candidates, in listing (name) order.
std::vector<std::string> CatPortCandidates();
// Tries the candidates from the last to the first; the first that answers
// "DT001" stays open (non-blocking, 115200 raw, read timer 1 s) with its
// descriptor in w->radio.catFD: 0. None answers: -1, every candidate closed.
int VerifyCAT(works* w);
