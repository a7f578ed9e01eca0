// Display mode, palette and fade.
#include "piload/palette.h"

#include <array>

#include "libpi/format.h"
#include "piload/pi_load.h"
#include "piload/pipeline.h"
#include "platform/pc98.h"

namespace piload {
namespace {

// Luminance weights of red, green and blue (sum 128), as tables of k x weight.
constexpr std::array<uint16_t, 16> weighted(uint16_t weight) {
  std::array<uint16_t, 16> table{};
  for (uint16_t k = 0; k < 16; ++k) table[k] = static_cast<uint16_t>(k * weight);
  return table;
}
constexpr auto LUMA_RED = weighted(38);
constexpr auto LUMA_GREEN = weighted(75);
constexpr auto LUMA_BLUE = weighted(15);

uint8_t full_or_none(unsigned code, unsigned bit) {
  return (code & bit) ? 0xff : 0x00;
}

}  // namespace

void set_graphics_mode(LoaderWorkArea& area, uint8_t aspect_first, uint8_t aspect_second) {
  if (pi_aspect_is_200_lines(aspect_first, aspect_second)) {
    pc98::crt_set_display_mode(pc98::CRT_MODE_200_LINES);
    pc98::out(pc98::PORT_MODE_FF1, pc98::MODE_FF1_200_LINES);
    pc98::crt_graphics_on();
    pc98::out(pc98::PORT_MODE_FF2, pc98::MODE_FF2_ANALOGUE);
    area.state_flags |= pi::FLAG_200_LINES;
  } else {
    pc98::crt_set_display_mode(pc98::CRT_MODE_400_LINES);
    pc98::crt_graphics_on();
    pc98::out(pc98::PORT_MODE_FF2, pc98::MODE_FF2_ANALOGUE);
  }
}

void apply_palette(LoaderWorkArea& area) {
  // Exact product, truncated quotient, no clamping: levels above 100 give entries above 15.
  for (unsigned k = 0; k < 16; ++k)
    area.fade_table[k] = static_cast<uint8_t>(k * area.fade_level / 100);

  // Levels are taken by their low four bits, so a palette left in the buffer by something other
  // than a load never indexes outside the tables.
  const bool luma = (area.options & OPT_LUMA_PALETTE) != 0;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned red = area.palette[3 * i] & 0x0f;
    const unsigned green = area.palette[3 * i + 1] & 0x0f;
    const unsigned blue = area.palette[3 * i + 2] & 0x0f;
    pc98::out(pc98::PORT_PALETTE_INDEX, static_cast<uint8_t>(i));
    if (!luma) {
      pc98::out(pc98::PORT_PALETTE_RED, area.fade_table[red]);
      pc98::out(pc98::PORT_PALETTE_GREEN, area.fade_table[green]);
      pc98::out(pc98::PORT_PALETTE_BLUE, area.fade_table[blue]);
    } else {
      // The brightest entries get the lowest codes.
      const unsigned y = 64u + LUMA_RED[red] + LUMA_GREEN[green] + LUMA_BLUE[blue];
      const unsigned shade = y / 256;
      const unsigned code = area.fade_table[7 - shade];
      pc98::out(pc98::PORT_PALETTE_BLUE, full_or_none(code, 1));
      pc98::out(pc98::PORT_PALETTE_RED, full_or_none(code, 2));
      pc98::out(pc98::PORT_PALETTE_GREEN, full_or_none(code, 4));
    }
  }
}

}  // namespace piload

void pi_fade(int16_t fade_level) {
  piload::LoaderWorkArea* area = piload::last_work_area();
  if (area == nullptr) return;
  area->fade_level = static_cast<uint8_t>(fade_level & 0xff);
  piload::apply_palette(*area);
}
