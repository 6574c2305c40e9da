// TrueType text: faces loaded once into numbered font slots, glyphs rendered
// once per slot and kept, blended into the back buffer by coverage.
#pragma once
#include <cstddef>
#include <cstdint>

struct FrameBuffer;

constexpr int kFontSlots = 20;

// Loads face 0 of a font file (system path, under the root) into a slot at a
// pixel size. Logs its steps; a failed slot stays empty. 0 loaded, -1 not.
int TTFLoad(const char* fileName, int pixelSize, int slotNumber);
// Loads the start-up slot table (slots 0-2 and 4-11; slot 3 stays empty) and
// the smaller faces that texts are fitted with (slots 12-17).
void TTFLoadAll();
// Empties every slot and the glyph caches (tests, benchmarks).
void TTFUnloadAll();
// Pixel size a slot was loaded with, 0 when empty.
int TTFSlotSize(int slotNumber);

// Draws NUL-terminated UTF-8 text into the back buffer, baseline starting at
// (x, y), blended by coverage; clipped to the visible screen. An empty slot
// draws nothing.
void putString(int slotNumber, int x, int y, const char* text, int red, int green, int blue,
               FrameBuffer* fb);
// Advance width in whole pixels that putString uses for the text (0 for an
// empty slot or text).
int getStringSpace(int slotNumber, const char* text);

// The slot to draw a text with so that it is at most maxWidth pixels wide:
// the slot itself when the text fits, else the largest smaller size of the
// same face that fits (the smallest loaded one when none does). Slots outside
// the fitting families are returned as they are.
int TTFFitSlot(int slotNumber, const char* text, int maxWidth);

// Decodes one UTF-8 character at *position (strict: no over-long forms, no
// surrogates, nothing above U+10FFFF). Returns -1 at the end of the text,
// else 1 with *valid 0 or 1, *codePoint (0 when invalid) and *position moved.
int utf8_get_next_char(const uint8_t* text, size_t length, size_t* position, int* valid,
                       uint32_t* codePoint);

// One colour byte blended by coverage a: old x (255 - a) / 255 + c x a / 255,
// rounded to the nearest.
inline uint8_t textBlend(uint32_t old, uint32_t component, uint32_t coverage) {
  return uint8_t((old * (255 - coverage) + component * coverage + 127) / 255);
}

// Turns the per-slot glyph cache on or off (benchmark of what it saves).
void text_set_glyph_cache(bool on);
