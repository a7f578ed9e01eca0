// A picture written with its transparent colour as a file may name it: the record's byte is any
// number from 0 to 255, of which the program's loads look at the low four bits, and a plug-in
// that reads such a file writes it back as it was. The encoder takes colours 0 to 15 alone, so
// the file is encoded with the low four bits and the record's byte set back to the number read.
#pragma once

#include <pi/pi.h>

#include <cstddef>

namespace picture_colours {

// As pi_encode, with options->transparent from -1 to 255.
inline int encode_keeping_transparent(const pi_image& image, pi_encode_options options, void** data,
                                      std::size_t* size) {
  const int as_read = options.transparent;
  if (as_read > 15 && as_read <= 255) options.transparent = as_read & 15;
  const int status = pi_encode(&image, &options, data, size);
  if (status != PI_OK || as_read <= 15) return status;
  pi_header header;
  if (pi_read_header(*data, *size, &header) != PI_OK || header.record_count == 0) return status;
  // The records lie inside the file just written: the first of type 2 is its transparent colour,
  // the colour in its fifth byte.
  auto* records = static_cast<unsigned char*>(*data) +
                  (header.records - static_cast<const unsigned char*>(*data));
  for (std::size_t r = 0; r < header.record_count; ++r) {
    if (records[5 * r] == 2) {
      records[5 * r + 4] = static_cast<unsigned char>(as_read);
      break;
    }
  }
  return status;
}

}  // namespace picture_colours
