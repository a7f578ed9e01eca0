/*
 * Walks a PNG held whole in memory, chunk by chunk and without libpng, to check its framing, read
 * its size or text, or splice chunks in. A chunk is a 4-byte length, a 4-byte name, the data and a
 * 4-byte CRC, so each walk steps by 12 plus the length, and only once that length is known to fit
 * in what remains. Position therefore never passes the end, and the unsigned size minus position
 * cannot wrap. The splicing functions leave their input alone and return a new vector, their added
 * chunks framed by append_png_chunk.
 */
#include "files/png_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace files {

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t HEADER_END = 8 + 12 + 13;  // the signature and the whole IHDR chunk

// Entry n is byte n put through eight steps of the reflected CRC-32 polynomial. For n = 128, seven
// shifts leave 1 and the eighth gives 0xedb88320.
const std::array<uint32_t, 256> CRC_TABLE = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

uint32_t crc_of(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) crc = CRC_TABLE[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

// Big-endian, as PNG stores its numbers. Nothing is checked here: the caller must know that four
// bytes exist at `at`.
uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The size test comes first because the later ones read fixed offsets. True also means that bytes
// 16 to 23 (width and height) and an insertion at HEADER_END lie within the file.
bool begins_as_png(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= HEADER_END && std::memcmp(bytes.data(), SIGNATURE, 8) == 0 &&
         word_at(bytes, 8) == 13 && std::memcmp(&bytes[12], "IHDR", 4) == 0;
}

// A text chunk's data as keyword and UTF-8 text; false for a compressed or malformed one.
bool text_of(const std::string& name, const uint8_t* data, std::size_t size, PngText& text) {
  const auto* end = data + size;
  const auto* nul = std::find(data, end, 0);
  if (nul == end) return false;
  text.keyword.assign(data, nul);
  text.text.clear();
  const uint8_t* body = nul + 1;
  if (name == "tEXt") {
    for (const uint8_t* p = body; p < end; ++p) {
      if (*p < 0x80) {
        text.text += static_cast<char>(*p);
      } else {  // Latin-1
        // Two UTF-8 bytes for 0x80 to 0xff: 0xe9 becomes 0xc3 (0xc0 | 3), then 0xa9 (0x80 | 0x29).
        text.text += static_cast<char>(0xc0 | *p >> 6);
        text.text += static_cast<char>(0x80 | (*p & 0x3f));
      }
    }
    return true;
  }
  // iTXt: compression flag and method, language, translated keyword, then the text.
  if (end - body < 2 || body[0] != 0) return false;
  const uint8_t* language_end = std::find(body + 2, end, 0);
  if (language_end == end) return false;
  const uint8_t* translated_end = std::find(language_end + 1, end, 0);
  if (translated_end == end) return false;
  // The text has no terminator and runs to the chunk's end, so it may be empty.
  text.text.assign(translated_end + 1, end);
  return true;
}

}  // namespace

void append_png_word(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void append_png_chunk(std::vector<uint8_t>& out, const std::string& name,
                      const std::vector<uint8_t>& data) {
  append_png_word(out, static_cast<uint32_t>(data.size()));
  // Kept as an offset, since the inserts may move the buffer. The CRC covers name and data but not
  // the length.
  const std::size_t start = out.size();
  out.insert(out.end(), name.begin(), name.begin() + 4);
  out.insert(out.end(), data.begin(), data.end());
  append_png_word(out, crc_of(out.data() + start, out.size() - start));
}

bool chunks_within(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8) return false;
  std::size_t at = 8;
  while (bytes.size() - at >= 12) {
    const uint32_t length = static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                            bytes[at + 2] << 8 | bytes[at + 3];
    // Compared by subtraction, because adding 12 to a length near 2^32 could wrap where size_t has
    // 32 bits.
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return true;
    at += 12 + std::size_t{length};
  }
  // Without an IEND, the last chunk must end exactly at the last byte; 1 to 11 bytes left over
  // give false.
  return at == bytes.size();
}

bool png_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height) {
  if (!begins_as_png(bytes)) return false;
  width = word_at(bytes, 16);
  height = word_at(bytes, 20);
  return true;
}

PngExtras read_extras(const std::vector<uint8_t>& png, const std::vector<std::string>& names) {
  PngExtras extras;
  if (!begins_as_png(png)) return extras;
  std::size_t at = 8;
  while (png.size() - at >= 12) {
    const uint32_t length = word_at(png, at);
    if (length > png.size() - at - 12) break;
    const std::string name(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* data = &png[at + 8];
    // A chunk with a wrong CRC is skipped and the walk goes on, whereas a length past the end
    // stops it, keeping what was found.
    const bool sound =
        crc_of(&png[at + 4], std::size_t{length} + 4) == word_at(png, at + 8 + length);
    if (name == "IEND") break;
    const bool room = extras.texts.size() + extras.chunks.size() < MAX_KEPT_CHUNKS;
    if (!room) {
      // Past the bound every chunk is skipped unread: a file of millions of empty texts costs
      // its own bytes and no more.
    } else if (sound && (name == "tEXt" || name == "iTXt")) {
      PngText text;
      if (text_of(name, data, length, text)) extras.texts.push_back(std::move(text));
    } else if (sound && std::find(names.begin(), names.end(), name) != names.end()) {
      extras.chunks.push_back(PngChunk{name, std::vector<uint8_t>(data, data + length)});
    }
    at += 12 + std::size_t{length};
  }
  return extras;
}

std::vector<uint8_t> with_extras(const std::vector<uint8_t>& png, const PngExtras& extras) {
  if (!begins_as_png(png) || (extras.chunks.empty() && extras.texts.empty())) return png;
  std::vector<uint8_t> out(png.begin(), png.begin() + HEADER_END);
  for (const PngChunk& chunk : extras.chunks) append_png_chunk(out, chunk.name, chunk.data);
  for (const PngText& t : extras.texts) {
    // ASCII as tEXt, which every reader knows; anything else as UTF-8 in iTXt (not compressed,
    // no language).
    const bool ascii = std::all_of(t.text.begin(), t.text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<uint8_t> data(t.keyword.begin(), t.keyword.end());
    data.push_back(0);
    // Compression flag, compression method, then the terminators of an empty language and an empty
    // translated keyword: what text_of steps over.
    if (!ascii) data.insert(data.end(), {0, 0, 0, 0});
    data.insert(data.end(), t.text.begin(), t.text.end());
    append_png_chunk(out, ascii ? "tEXt" : "iTXt", data);
  }
  out.insert(out.end(), png.begin() + HEADER_END, png.end());
  return out;
}

}  // namespace files

namespace files {

// PNG wants tRNS after PLTE and before the first IDAT, so it goes straight after the palette. The
// picture comes back unchanged when no PLTE is met before IDAT.
std::vector<uint8_t> with_palette_alpha(const std::vector<uint8_t>& png,
                                        const std::vector<uint8_t>& alpha) {
  if (!begins_as_png(png) || alpha.empty()) return png;
  for (std::size_t at = HEADER_END; png.size() - at >= 12;) {
    const uint32_t length = word_at(png, at);
    if (length > png.size() - at - 12) break;
    const std::size_t next = at + 12 + std::size_t{length};
    if (std::memcmp(&png[at + 4], "PLTE", 4) == 0) {
      std::vector<uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(next));
      append_png_chunk(out, "tRNS", alpha);
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(next), png.end());
      return out;
    }
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) break;
    at = next;
  }
  return png;
}

}  // namespace files
