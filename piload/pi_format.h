// The Pi file header's fixed values, shared by the loader's header reader and the tools that
// write Pi files.
//
// The header, in file order:
//   "Pi"  comment  0x1a  further text  0x00  mode  aspect(2)  planes  saver code(4)
//   extension length(2, big-endian)  extension records  width(2)  height(2)  palette(48)
// then the compressed body. Mode bit 7 set: no palette in the file, the default one serves.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t PI_MAGIC_0 = 0x50;  // 'P'
inline constexpr uint8_t PI_MAGIC_1 = 0x69;  // 'i'
inline constexpr uint8_t PI_COMMENT_END = 0x1a;
inline constexpr uint8_t PI_TEXT_END = 0x00;
inline constexpr uint8_t PI_MODE_NO_PALETTE = 0x80;
inline constexpr uint8_t PI_PLANES_16_COLOURS = 4;
// Extension records: type 1 x(2) y(2) is the picture's position; type 2 with three unused
// bytes and a colour names the transparent colour; any other type ends the scan.
inline constexpr uint8_t PI_RECORD_POSITION = 1;
inline constexpr uint8_t PI_RECORD_TRANSPARENT = 2;
inline constexpr std::size_t PI_RECORD_BYTES = 5;
