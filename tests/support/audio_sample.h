// A spoken sample for the audio bridge, and the comparison of what one unit
// played with what the other captured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct works;

// Sets a unit up for the emulated cards of its letter ("zjcapX", "zjplayX"),
// its audio frame length, Opus bitrate (0 raw) and capture channels, with
// its coders made and its device reported present.
void AudioUnitSetup(works* w, char letter, int frames, int bitrate, bool mono);

// Reads a file of 16-bit samples.
std::vector<int16_t> ReadSamples(const std::string& path);
// Writes samples to a file.
void WriteSamples(const std::string& path, const std::vector<int16_t>& s);
// A spoken sample made by espeak-ng and resampled to 48 kHz by sox, mono or
// stereo (the right channel at half level); empty when the tools failed.
std::vector<int16_t> SpokenSample(const std::string& dir, int channels);

struct Match {
  double matched = 0;   // share of the output's sounding blocks found in the reference
  double corr = 0;      // median correlation of the sounding blocks at their best lag
  int lag = 0;          // output frames behind the reference at the first sounding block
  double level_db = 0;  // level of the matched blocks against the reference
};
// Compares channel outCh of a stereo output with channel refCh of a
// reference of refChannels, block by block: each 50 ms block of the output
// is looked for in the reference from where the block before it was found
// on, since the flow control may drop a stretch of the stream (a machine
// that stalls the link for more than 100 ms). A block counts as found at a
// correlation of at least minCorr.
Match CompareChannel(const std::vector<int16_t>& ref, int refChannels, int refCh, const std::vector<int16_t>& out,
                     int outCh, double minCorr);

// Checks that out (stereo, as played) holds the sample on both channels: most
// of it played, its sounding blocks found at full correlation raw (0.9 through
// Opus), at its own level, lagging by nothing raw and less than 960 frames
// through the codec; prints what it found under name.
void ExpectSamplePlayed(const char* name, const std::vector<int16_t>& ref, int refChannels,
                        const std::vector<int16_t>& out, bool raw);
