// A Pi file held in memory read as a load of the program reads it: the header alone, or the
// header and the picture's colour numbers in one pass. Every surface that shows a Pi picture
// decodes here: the C API, pitool, the desktop's image loader. Every function here may be called
// from any thread; each call keeps its state in a work buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libpi/header.h"
#include "libpi/load.h"
#include "libpi/result.h"

namespace pi {

// How many of the picture's lines a load makes from the file's own bytes: all of them for a
// complete file; fewer when the body ends early and a load makes the rest from what its input
// buffer held before. The decoder counts them itself: a line is the file's when no bit it needed
// lay past the file's end.
struct FileLines {
  unsigned from_file = 0;
  unsigned height = 0;
  bool complete() const { return from_file >= height; }
};

// How a decode writes the picture's pixels: a colour number a byte, width x height bytes; or
// two a byte, the left pixel in the high four bits, each row (width + 1) / 2 bytes with a zero
// low half after an odd width's last pixel, as a 4-bit palette PNG holds its rows.
enum class PixelForm { colour_numbers, packed_pairs };

// The bytes of one row in the form.
inline std::size_t row_bytes(PixelForm form, unsigned width) {
  return form == PixelForm::packed_pairs ? (std::size_t{width} + 1) / 2 : width;
}

// Where a decode puts the pixels: `take(bytes, context)` gives room for the picture's rows in
// the form, height x row_bytes(form, width) bytes, once the header is read, or null when there
// is no memory for them.
struct PixelRoom {
  uint8_t* (*take)(std::size_t bytes, void* context);
  void* context;
  PixelForm form = PixelForm::colour_numbers;
};

// A call's work buffer, zeroed as the program's first load of a fresh buffer finds it, its work
// area on a 16-byte boundary with work_size bytes from there. The program's work size and below
// (every call with the default options) live on the stack, so that a decode into the caller's
// memory allocates nothing; only a larger work size is taken from the heap. ok() is false when
// that fails.
class CallBuffer {
 public:
  explicit CallBuffer(unsigned work_size);
  CallBuffer(const CallBuffer&) = delete;
  CallBuffer& operator=(const CallBuffer&) = delete;
  bool ok() const { return work_ != nullptr; }
  void* work() const { return work_; }

 private:
  struct FreeBytes {
    void operator()(void* bytes) const { std::free(bytes); }
  };
  alignas(16) unsigned char local_[PROGRAM_WORK_SIZE];
  std::unique_ptr<unsigned char, FreeBytes> heap_;
  unsigned char* work_ = nullptr;
};

// Refuses what no decode takes, before a byte is read: PI_TOO_LARGE beyond PI_MAX_INPUT_BYTES,
// PI_NULL_POINTER for missing data, PI_BAD_WORK_SIZE for a work size over 65,535,
// PI_WORK_TOO_SMALL below the loader's least; else PI_OK.
int check_input(const void* data, std::size_t size, unsigned work_size);

// Reads the header of `file`, with the program's work size: PI_OK, or the status that refused it
// with `header` as far as it was read. PI_NO_MEMORY when memory runs out.
int read_picture_header(std::span<const uint8_t> file, PiHeader& header);

// Decodes `file` as a load with a work buffer of `work_size` bytes reads it, in blocks of that
// buffer's input size: the header into `header` (as far as it was read, also after a refusal),
// the pixels (row by row, in the room's form) into `room`, and how many lines came from the file
// into `lines`. PI_OK for the whole picture, also when the body ends early (lines.complete() is
// false, and the last lines are as a load shows them); else the status that refused it
// (PI_NO_MEMORY when `room` gives nothing or memory runs out). After a refusal the pixels `room`
// gave, if any, are the caller's to free.
int decode(std::span<const uint8_t> file, unsigned work_size, PiHeader& header, PixelRoom room,
           FileLines& lines);

// A cut body, in a message: how many lines came from the file.
std::string cut_body_message(const FileLines& lines);

// A decoded picture held whole.
struct DecodedPicture {
  PiHeader header;              // as far as it was read, also after a refusal
  std::vector<uint8_t> pixels;  // colour numbers 0-15, row by row, width x height
  FileLines lines;
};

// As decode, into `out`: PI_OK (a cut body included, see out.lines) or the refusal.
int decode(std::span<const uint8_t> file, unsigned work_size, DecodedPicture& out);

// The same, as a result: the picture (its lines may be cut short), or the refusal as a fault
// (status_fault).
Result<DecodedPicture> decode_picture(std::span<const uint8_t> file,
                                      unsigned work_size = PROGRAM_WORK_SIZE);

}  // namespace pi
