// The simulated level register: what a pin reads by its function, a pressed
// key, the board monitor's drive and its pull, each rule against the others.
#include <gtest/gtest.h>

#include "input/gpio_sim_block.h"

namespace {

struct LevelCase {
  const char* name;
  int pin;
  bool output, latched, keyDown, driven, drivenHigh, pullClocked, pullUp;
  bool want;
};

// Pin 4 and 6 are monitor lines; 22 a key; 3 and 9 sit on each side of the
// reset pulls (GPIO 0..8 high, the rest low); 30 and 31 share the last word.
const LevelCase kCases[] = {
    {"output reads its latch high", 6, true, true, true, true, false, true, false, true},
    {"output reads its latch low", 16, true, false, false, true, true, true, true, false},
    {"pressed key pulls an input low", 22, false, false, true, true, true, true, true, false},
    {"released key reads its pull-up", 22, false, false, false, false, false, true, true, true},
    {"monitor drive high on an input", 4, false, false, false, true, true, true, false, true},
    {"monitor drive low on an input", 4, false, true, false, true, false, true, true, false},
    {"pull-down clocked in", 9, false, false, false, false, false, true, false, false},
    {"reset pull high below pin 9", 3, false, false, false, false, false, false, false, true},
    {"reset pull low from pin 9", 9, false, false, false, false, false, false, false, false},
    {"last pin of the bank as output", 31, true, true, false, false, false, false, false, true},
    {"last pin of the bank as input", 30, false, true, false, false, false, false, false, false},
};

TEST(SimLevels, EachPinReadsByItsFunctionThenKeyThenDriveThenPull) {
  for (const LevelCase& c : kCases) {
    SCOPED_TRACE(c.name);
    gpiosim::Block b{};
    gpiosim::Prepare(&b);
    const uint32_t bit = 1u << c.pin;
    // Every other pin is made an output latched high, so that a rule leaking
    // into a neighbour shows.
    for (int p = 0; p < 32; ++p) {
      const uint32_t fn = p == c.pin ? (c.output ? 1u : 0u) : 1u;
      b.fsel[p / 10].fetch_or(fn << ((p % 10) * 3));
    }
    b.latch = ~bit | (c.latched ? bit : 0u);
    b.keysDown = c.keyDown ? bit : 0u;
    b.extDrive = c.driven ? bit : 0u;
    b.extLevel = c.drivenHigh ? bit : 0u;
    b.pullSet = c.pullClocked ? bit : 0u;
    b.pullUp = c.pullUp ? bit : 0u;
    const uint32_t lev = gpiosim::Levels(&b);
    EXPECT_EQ((lev & bit) != 0, c.want);
    EXPECT_EQ(lev | bit, ~0u) << "a neighbour lost its latched level";
  }
}

// An alternate function (any code but 0 and 1) is not an output: the pin
// reads as an input, whatever its latch says.
TEST(SimLevels, AnAlternateFunctionReadsAsAnInput) {
  for (uint32_t fn = 2; fn < 8; ++fn) {
    SCOPED_TRACE(fn);
    gpiosim::Block b{};
    gpiosim::Prepare(&b);
    b.fsel[2].store(fn << (2 * 3));  // pin 22
    b.latch = 1u << 22;
    b.keysDown = 1u << 22;
    EXPECT_EQ(gpiosim::Levels(&b) & (1u << 22), 0u);
  }
}

}  // namespace
