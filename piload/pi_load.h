// The Pi picture loader: loads one 16-colour Pi picture from a file into the graphics planes at
// a given place and brightness, and sends the last load's palette again at another brightness.
#pragma once

#include <cstdint>

// Load status: 0, a positive MS-DOS error code passed on, or one of these.
inline constexpr int16_t PI_OK = 0;
inline constexpr int16_t PI_WORK_TOO_SMALL = -8;   // usable work size below 8,098 bytes
inline constexpr int16_t PI_NOT_PI = -31;          // the file does not begin with "Pi"
inline constexpr int16_t PI_NOT_16_COLOURS = -32;  // the plane count is not 4
inline constexpr int16_t PI_BAD_SIZE = -33;        // width 0, height 0 or width over 1,280
inline constexpr int16_t PI_SHORT_FILE = -34;      // the file ends inside its header

// LoadOptions: bits 0-7 flags, bits 8-15 a transparent colour.
using LoadOptions = uint16_t;
inline constexpr LoadOptions OPT_SET_PALETTE = 0x0001;
inline constexpr LoadOptions OPT_ECHO_COMMENT = 0x0004;
inline constexpr LoadOptions OPT_SET_MODE = 0x0008;
inline constexpr LoadOptions OPT_LUMA_PALETTE = 0x0010;
inline constexpr LoadOptions OPT_TRANSPARENT = 0x0040;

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
