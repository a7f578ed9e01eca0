// The Pi picture loader: loads one 16-colour Pi picture from a file into the graphics planes at
// a given place and brightness, and sends the last load's palette again at another brightness.
#pragma once

#include <cstdint>

#include "libpi/load.h"  // the options and the statuses, one list for the library and the loads

// Load status: 0, a positive MS-DOS error code passed on, or one of the library's statuses
// (<pi/pi.h>, one list for the library and the program's loads). A positive status is the error
// of the open (nothing else has happened) or of a read (the file is closed, page 0 is the
// drawing page again, lines already drawn stay). Every status after the open has closed the
// file. A load returns:
//   PI_OK              the whole picture has been drawn. A file that ends inside its compressed
//                      picture still loads: its last lines are decoded from what the input
//                      buffer held.
//   PI_WORK_TOO_SMALL  the usable size, from the buffer's first 16-byte boundary, is below 8,098
//                      bytes; nothing has happened, not even to the buffer, and the fade still
//                      uses the earlier work area.
//   PI_NOT_PI          the file does not begin with "Pi". Display mode and palette untouched.
//   PI_NOT_16_COLOURS  the header's plane count is not 4. Display mode and palette untouched.
//   PI_BAD_SIZE        width 0, height 0 or a width over 1,280. Refused before the palette is
//                      sent and before any pixel is drawn; with OPT_SET_MODE the display mode
//                      has been set.
//   PI_SHORT_FILE      the file ends inside its header (an unterminated comment or text, a cut
//                      extension, size or palette). As for PI_BAD_SIZE, the display mode may
//                      have been set, nothing else.

// The work size of the program's loads, and a load's options (bits 0-7 flags, bits 8-15 a
// transparent colour), as the picture core states them.
using pi::LoadOptions;
using pi::OPT_ECHO_COMMENT;
using pi::OPT_LUMA_PALETTE;
using pi::OPT_SET_MODE;
using pi::OPT_SET_PALETTE;
using pi::OPT_TRANSPARENT;
using pi::PROGRAM_WORK_SIZE;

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
