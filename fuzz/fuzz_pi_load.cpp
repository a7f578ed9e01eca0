// pi_load of arbitrary bytes, served as a file by the emulated DOS.
//
// The input's first bytes choose how the load is called; the rest is the file:
//   0     bits 0-2 the work size (WORK_SIZES), bits 3-6 how far the buffer starts past a 16-byte
//         boundary, bit 7 a counted-name load
//   1, 2  the options word, little-endian
//   3, 4  x, little-endian int16 (negative: the file's position)
//   5, 6  y, the same
//   7     the fade level
//   8     bits 0-3: the n-th read of the load fails (0: none); bit 4: with code 5, else 6
//   9...  the file
//
// Before every input the machine is reset (page 0 drawn and shown). After every load: the load
// has returned a status it may return, no file is open, the charger is off, page 0 is the
// drawing page and the bytes around the work buffer are as they were. Those bytes are also
// poisoned, so that any touch of them is reported where it happens.
#include <sanitizer/asan_interface.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "piload/pi_load.h"
#include "platform/pc98.h"
#include "tests/piload/decode_file.h"
#include "tests/piload/plain_decoder.h"

namespace {

constexpr std::array<uint16_t, 8> WORK_SIZES = {8097, 8098, 8099, 8200, 10000, 12288, 32768, 65535};
constexpr std::size_t CONTROL_BYTES = 9;
constexpr std::size_t GUARD_BYTES = 64;
constexpr uint8_t GUARD_FILL = 0xa5;
constexpr char NAME[] = "SERVED.PI";  // pc98::ServedLoad::name()
static_assert(std::string_view(NAME) == pc98::ServedLoad::name());

// Pictures that cost more than this are left out, so that every input runs in well under a
// millisecond: a line costs its pixels and a fixed part (the plane writer's edges, the charger's
// ports). Every shape the loader treats apart still fits: the widest line (1,280 pixels) for a
// few groups, a picture one pixel wide of hundreds of lines, and with a position low on the
// screen a picture that runs on into page 1 and past the plane window.
constexpr uint32_t PICTURE_BUDGET = 1u << 14;
constexpr uint32_t LINE_COST = 32;

alignas(16) uint8_t arena[GUARD_BYTES + 15 + 65535 + GUARD_BYTES];
// What the bytes around the work buffer hold before and must hold after every load.
const std::array<uint8_t, GUARD_BYTES> GUARD_PATTERN = [] {
  std::array<uint8_t, GUARD_BYTES> p;
  p.fill(GUARD_FILL);
  return p;
}();

[[noreturn]] void fail(const char* what, int16_t status) {
  std::fprintf(stderr, "fuzz_pi_load: %s (status %d)\n", what, status);
  std::abort();
}

bool may_return(int16_t status) {
  switch (status) {
    case PI_OK:
    case PI_WORK_TOO_SMALL:
    case PI_NOT_PI:
    case PI_NOT_16_COLOURS:
    case PI_BAD_SIZE:
    case PI_SHORT_FILE:
      return true;
    default:
      // DOS error codes: those the open can give, and those this target makes reads fail with.
      return status >= pc98::DOS_FILE_NOT_FOUND && status <= pc98::DOS_INVALID_HANDLE;
  }
}

// Whether the picture costs more than the budget. The comment ends differently when it is
// echoed, and so does everything after it.
bool too_large(const std::vector<uint8_t>& file, LoadOptions options) {
  const auto header = plain_decoder::read_header(file, (options & OPT_ECHO_COMMENT) != 0);
  return header && (uint32_t{header->width} + LINE_COST) * header->height > PICTURE_BUDGET;
}

bool guards_intact(const uint8_t* work, uint16_t size) {
  return std::memcmp(work - GUARD_BYTES, GUARD_PATTERN.data(), GUARD_BYTES) == 0 &&
         std::memcmp(work + size, GUARD_PATTERN.data(), GUARD_BYTES) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < CONTROL_BYTES) return -1;
  const uint16_t work_size = WORK_SIZES[data[0] & 7];
  const std::size_t misalignment = (data[0] >> 3) & 15;
  const bool counted = (data[0] & 0x80) != 0;
  const auto options = static_cast<LoadOptions>(data[1] | data[2] << 8);
  const auto x = static_cast<int16_t>(data[3] | data[4] << 8);
  const auto y = static_cast<int16_t>(data[5] | data[6] << 8);
  const int16_t fade_level = data[7];
  const unsigned failing_read = data[8] & 15;
  const int failure_code = data[8] & 16 ? pc98::DOS_ACCESS_DENIED : pc98::DOS_INVALID_HANDLE;

  std::vector<uint8_t> file(data + CONTROL_BYTES, data + size);
  if (too_large(file, options)) return -1;
  pc98::ServedLoad served(std::move(file));
  if (failing_read != 0) pc98::fail_read(failing_read, failure_code);

  // The whole arena starts every load alike: a file that ends early decodes from what the
  // buffer held before, and that must not be the last input's bytes.
  uint8_t* work = arena + GUARD_BYTES + misalignment;
  std::memset(arena, GUARD_FILL, sizeof arena);
  ASAN_POISON_MEMORY_REGION(arena, sizeof arena);
  ASAN_UNPOISON_MEMORY_REGION(work, work_size);

  int16_t status;
  if (counted) {
    std::array<uint8_t, sizeof NAME> counted_name{};
    counted_name[0] = sizeof NAME - 1;
    for (std::size_t i = 0; i + 1 < sizeof NAME; ++i) counted_name[i + 1] = NAME[i];
    status = pi_load_counted(counted_name.data(), work, work_size, x, y, fade_level, options);
  } else {
    status = pi_load(NAME, work, work_size, x, y, fade_level, options);
  }
  // A fade uses the work area of the last load that passed the size check.
  if (status != PI_WORK_TOO_SMALL) pi_fade(static_cast<int16_t>(fade_level + 20));

  ASAN_UNPOISON_MEMORY_REGION(arena, sizeof arena);
  const pc98::Machine& m = pc98::machine();
  if (!may_return(status)) fail("a status no load returns", status);
  if (pc98::open_file_count() != 0) fail("a file left open", status);
  if (m.grcg.on()) fail("the charger left on", status);
  if (m.display.draw_page != 0) fail("page 1 left as the drawing page", status);
  if (!guards_intact(work, work_size)) fail("a write outside the work buffer", status);
  return 0;
}
