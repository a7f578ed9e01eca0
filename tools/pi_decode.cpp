#include "tools/pi_decode.h"

#include <algorithm>

#include "piload/decode.h"
#include "platform/pc98.h"

namespace pitool {

namespace {

// Keeps the picture's own pixels as colour numbers.
struct Collect {
  std::vector<uint8_t>& pixels;
  std::size_t filled = 0;
  void begin_picture(const piload::LoaderWorkArea& area) {
    pixels.assign(static_cast<std::size_t>(area.width) * area.height, 0);
    filled = 0;
  }
  void write_lines(const uint8_t* lines, uint16_t width, unsigned count) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(width) * count, pixels.size() - filled);
    for (std::size_t i = 0; i < n; ++i) pixels[filled + i] = lines[i] >> 4;
    filled += n;
  }
};

// Counts the lines handed over.
struct CountLines {
  unsigned lines = 0;
  unsigned height = 0;
  void begin_picture(const piload::LoaderWorkArea& area) { height = area.height; }
  void write_lines(const uint8_t*, uint16_t, unsigned count) { lines += count; }
};

// The block size of the counting decode: the program's own.
constexpr std::size_t COUNT_BLOCK = DEFAULT_WORK_SIZE - piload::INPUT_BUFFER_OFFSET;

}  // namespace

WorkBuffer::WorkBuffer(unsigned size) : storage_(size + 16, 0) {}

WorkBuffer::~WorkBuffer() {
  piload::forget_work_area(storage_.data(), storage_.size());
}

uint8_t* WorkBuffer::work() {
  const auto start = reinterpret_cast<uintptr_t>(storage_.data());
  return storage_.data() + ((16 - (start & 15)) & 15);
}

FileLines lines_from_file(const std::vector<uint8_t>& file) {
  // The loader reads the next block when it fetches the last byte of a block, which it does
  // only when it wants one of that byte's bits. A copy of the file is made to end one byte after
  // a block boundary, and the read at that boundary fails: the decode then stops exactly when
  // the first bit past the file's own bytes is wanted, and the lines it handed over came from the
  // file alone. The copy's comment is longer by the spaces that move the end there, which
  // changes nothing of the picture.
  FileLines counted;
  if (file.size() < 2) return counted;
  const std::size_t spaces = (COUNT_BLOCK - (file.size() + 1) % COUNT_BLOCK) % COUNT_BLOCK;
  std::vector<uint8_t> copy;
  copy.reserve(file.size() + spaces + 1);
  copy.insert(copy.end(), file.begin(), file.begin() + 2);
  copy.insert(copy.end(), spaces, ' ');
  copy.insert(copy.end(), file.begin() + 2, file.end());
  copy.push_back(0);
  const unsigned last_read = static_cast<unsigned>(copy.size() / COUNT_BLOCK);

  CountLines sink;
  {
    pc98::ServedLoad load(std::move(copy));
    pc98::fail_read(last_read + 1, pc98::DOS_READ_FAULT);
    WorkBuffer buffer(DEFAULT_WORK_SIZE);
    piload::decode_file(load.name(), buffer.work(), DEFAULT_WORK_SIZE, sink);
  }
  counted.from_file = std::min(sink.lines, sink.height);
  counted.height = sink.height;
  return counted;
}

int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out) {
  pc98::ServedLoad load(file);  // the bytes are not kept past the decode
  // A zeroed buffer, its work area on the buffer's first byte, as the program's first load of it
  // finds it.
  WorkBuffer buffer(work_size);
  out = DecodedPi{};
  Collect sink{out.pixels};
  const int16_t status = piload::decode_file(
      load.name(), buffer.work(), static_cast<uint16_t>(work_size), sink, 0, &out.header);
  return status;
}

std::string cut_body_message(const FileLines& lines) {
  return "the body ends early: " + std::to_string(lines.from_file) + " of " +
         std::to_string(lines.height) + " lines come from the file";
}

std::vector<files::Rgb8> rgb_palette(const piload::PiHeader& header) {
  std::vector<files::Rgb8> palette;
  for (const auto& c : header.palette) {
    palette.push_back(files::Rgb8{pc98::level_to_8bit(c[0]), pc98::level_to_8bit(c[1]),
                                  pc98::level_to_8bit(c[2])});
  }
  return palette;
}

std::string status_name(int16_t status) {
  switch (status) {
    case PI_OK:
      return "PI_OK (0)";
    case PI_WORK_TOO_SMALL:
      return "PI_WORK_TOO_SMALL (-8): the work buffer is too small";
    case PI_NOT_PI:
      return "PI_NOT_PI (-31): not a Pi file";
    case PI_NOT_16_COLOURS:
      return "PI_NOT_16_COLOURS (-32): not a 16-colour picture";
    case PI_BAD_SIZE:
      return "PI_BAD_SIZE (-33): width 0, height 0 or width over 1280";
    case PI_SHORT_FILE:
      return "PI_SHORT_FILE (-34): the file ends inside its header";
    case pc98::DOS_FILE_NOT_FOUND:
      return "DOS_FILE_NOT_FOUND (2)";
    case pc98::DOS_PATH_NOT_FOUND:
      return "DOS_PATH_NOT_FOUND (3)";
    case pc98::DOS_NO_HANDLE:
      return "DOS_NO_HANDLE (4)";
    case pc98::DOS_ACCESS_DENIED:
      return "DOS_ACCESS_DENIED (5)";
    case pc98::DOS_INVALID_HANDLE:
      return "DOS_INVALID_HANDLE (6)";
    case pc98::DOS_READ_FAULT:
      return "DOS_READ_FAULT (30): the file could not be read";
    default:
      return (status < 0 ? "loader status (" : "DOS error (") + std::to_string(status) + ")";
  }
}

}  // namespace pitool
