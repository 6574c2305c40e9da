// The emulated USB sound cards of a test or simulated station, reached
// through ALSA with a private configuration.
#pragma once
#include <string>

// Writes dir/asound.conf and points ALSA at it. For each unit letter X of
// units it defines "zjcapX", capture from dir/inX.raw, and "zjplayX",
// playback into dir/outX.raw, both on emulated cards that keep real time,
// write their start time into dir/stampcapX / dir/stampplayX and are
// unplugged while dir/unplugX exists. Returns the configuration's path.
std::string sound_card_setup(const std::string& dir, const std::string& units = "AB");
// Unplugs (true) or plugs back the cards of a unit.
void sound_card_unplug(const std::string& dir, char unit, bool unplugged);
// Start time (monotonic, ns) written by a card of a unit, 0 when none.
long long sound_card_start_ns(const std::string& dir, char unit, bool capture);
