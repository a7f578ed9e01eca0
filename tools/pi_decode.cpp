#include "tools/pi_decode.h"

#include <cstring>
#include <new>

#include "platform/pc98.h"

namespace pitool {

namespace {

// The header as the library read it, in the form pitool shows it.
void header_from(const pi_header& read, piload::PiHeader& header) {
  const pi_info& info = read.info;
  header = piload::PiHeader{};
  if (info.comment != nullptr) header.comment.assign(info.comment, info.comment_size);
  if (read.text != nullptr) header.further_text.assign(read.text, read.text_size);
  header.mode = static_cast<uint8_t>(read.mode);
  header.aspect = {static_cast<uint8_t>(info.aspect_x), static_cast<uint8_t>(info.aspect_y)};
  header.planes = static_cast<uint8_t>(read.planes);
  std::memcpy(header.saver_code.data(), read.saver_code, 4);
  header.extension_length = static_cast<uint16_t>(read.extension_size);
  for (std::size_t r = 0; r < read.record_count; ++r) {
    const unsigned char* record = read.records + r * PI_RECORD_BYTES;
    if (record[0] == PI_RECORD_POSITION) {
      header.positions.push_back({static_cast<uint16_t>(record[1] << 8 | record[2]),
                                  static_cast<uint16_t>(record[3] << 8 | record[4])});
    }
  }
  if (info.transparent >= 0) header.transparent_colour = static_cast<uint8_t>(info.transparent);
  header.width = static_cast<uint16_t>(info.width);
  header.height = static_cast<uint16_t>(info.height);
  header.file_palette = read.file_palette != 0;
  for (std::size_t c = 0; c < 16; ++c) {
    for (std::size_t k = 0; k < 3; ++k) header.palette[c][k] = info.palette[c][k];
  }
  header.body_offset = static_cast<uint32_t>(read.body_offset);
}

// Memory that runs out inside the library is pitool's own fault of that kind, said as such.
int checked(int status) {
  if (status == PI_NO_MEMORY) throw std::bad_alloc();
  return status;
}

// Frees a decode's pixels however the decode ends.
struct Pixels {
  pi_image image{};
  ~Pixels() { pi_image_free(&image); }
};

}  // namespace

int16_t decode_pi(const std::vector<uint8_t>& file, unsigned work_size, DecodedPi& out) {
  out = DecodedPi{};
  pi_header header{};
  int status = checked(pi_read_header(file.data(), file.size(), &header));
  header_from(header, out.header);
  if (status != PI_OK) return static_cast<int16_t>(status);
  pi_decode_options options;
  pi_decode_options_init(&options);
  options.work_size = work_size;
  Pixels decoded;
  status = checked(pi_decode_with(file.data(), file.size(), &options, &decoded.image));
  if (status != PI_OK && status != PI_SHORT_BODY) return static_cast<int16_t>(status);
  const pi_info& info = decoded.image.info;
  out.pixels.assign(decoded.image.pixels,
                    decoded.image.pixels + std::size_t{info.width} * info.height);
  out.lines.from_file = decoded.image.lines_from_file;
  out.lines.height = info.height;
  return PI_OK;
}

FileLines lines_from_file(const std::vector<uint8_t>& file) {
  DecodedPi decoded;
  decode_pi(file, DEFAULT_WORK_SIZE, decoded);
  return decoded.lines;
}

int read_picture_header(const std::vector<uint8_t>& file, piload::PiHeader& header) {
  pi_header read{};
  const int status = checked(pi_read_header(file.data(), file.size(), &read));
  header_from(read, header);
  return status;
}

int encode_picture(const PiPicture& picture, std::vector<uint8_t>& file) {
  pi_image image{};
  image.info.width = static_cast<unsigned>(picture.width);
  image.info.height = static_cast<unsigned>(picture.height);
  for (std::size_t c = 0; c < 16; ++c) {
    image.info.palette[c][0] = picture.palette[c].red;
    image.info.palette[c][1] = picture.palette[c].green;
    image.info.palette[c][2] = picture.palette[c].blue;
  }
  // The library reads the pixels and writes nothing to them.
  image.pixels = const_cast<unsigned char*>(picture.pixels.data());
  pi_encode_options options;
  pi_encode_options_init(&options);
  options.comment = picture.comment.data();
  options.comment_size = picture.comment.size();
  if (picture.position) {
    options.has_position = 1;
    options.x = picture.position->x;
    options.y = picture.position->y;
  }
  if (picture.transparent) options.transparent = *picture.transparent;
  options.aspect_x = picture.aspect[0];
  options.aspect_y = picture.aspect[1];
  void* data = nullptr;
  std::size_t size = 0;
  const int status = checked(pi_encode(&image, &options, &data, &size));
  if (status != PI_OK) return status;
  try {
    file.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  } catch (...) {
    pi_free(data);
    throw;
  }
  pi_free(data);
  return PI_OK;
}

std::mutex& machine_turn() {
  static std::mutex turn;
  return turn;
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

std::string status_name(int status) {
  if (status == PI_OK) return "PI_OK (0)";
  return std::string(pi_status_name(status)) + " (" + std::to_string(status) +
         "): " + pi_status_message(status);
}

}  // namespace pitool
