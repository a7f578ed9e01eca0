// The Pi picture loader: loads one 16-colour Pi picture from a file into the graphics planes at
// a given place and brightness, and sends the last load's palette again at another brightness.
#pragma once

#include <cstdint>

// Load status: 0, a positive MS-DOS error code passed on, or one of these. A positive status is
// the error of the open (nothing else has happened) or of a read (the file is closed, page 0 is
// the drawing page again, lines already drawn stay). Every status after the open has closed the
// file.
// The whole picture has been drawn. A file that ends inside its compressed picture still
// loads: its last lines are decoded from what the input buffer held.
inline constexpr int16_t PI_OK = 0;
// The usable size, from the buffer's first 16-byte boundary, is below 8,098 bytes; nothing has
// happened, not even to the buffer, and the fade still uses the earlier work area.
inline constexpr int16_t PI_WORK_TOO_SMALL = -8;
// The file does not begin with "Pi". Display mode and palette are untouched.
inline constexpr int16_t PI_NOT_PI = -31;
// The header's plane count is not 4. Display mode and palette are untouched.
inline constexpr int16_t PI_NOT_16_COLOURS = -32;
// Width 0, height 0 or a width over 1,280. Refused before the palette is sent and before any
// pixel is drawn; with OPT_SET_MODE the display mode has been set.
inline constexpr int16_t PI_BAD_SIZE = -33;
// The file ends inside its header (an unterminated comment or text, a cut extension, size or
// palette). As for -33, the display mode may have been set, nothing else.
inline constexpr int16_t PI_SHORT_FILE = -34;

// The work size the program passes with every load, which the tools take by default to load a
// picture as the program does.
inline constexpr uint16_t PROGRAM_WORK_SIZE = 10000;

// LoadOptions: bits 0-7 flags, bits 8-15 a transparent colour.
using LoadOptions = uint16_t;
inline constexpr LoadOptions OPT_SET_PALETTE = 0x0001;
inline constexpr LoadOptions OPT_ECHO_COMMENT = 0x0004;
inline constexpr LoadOptions OPT_SET_MODE = 0x0008;
inline constexpr LoadOptions OPT_LUMA_PALETTE = 0x0010;
inline constexpr LoadOptions OPT_TRANSPARENT = 0x0040;

// The options the program passes with every load: the palette and the display mode are set;
// bit 0x0002 is passed too, to no effect.
inline constexpr LoadOptions PROGRAM_OPTIONS = OPT_SET_PALETTE | 0x0002 | OPT_SET_MODE;

// name: zero-terminated, handed to DOS's open unchanged. work, work_size: the caller's buffer.
// x, y: the picture's top-left pixel; negative leaves the choice to the file. fade_level: only
// its low 8 bits count.
int16_t pi_load(const char* name, void* work, uint16_t work_size, int16_t x, int16_t y,
                int16_t fade_level, LoadOptions options);
// As pi_load, with a counted name: one length byte, then that many characters.
int16_t pi_load_counted(const uint8_t* name, void* work, uint16_t work_size, int16_t x, int16_t y,
                        int16_t fade_level, LoadOptions options);
// Sends the palette of the last load's work area again at fade_level; before any load, nothing.
void pi_fade(int16_t fade_level);
