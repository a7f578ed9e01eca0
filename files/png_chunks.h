// A PNG's ancillary chunks read from and put into its bytes, apart from the codec that makes the
// pixels: the native build's libpng and the browser edition's own writer give files that both
// go through here, and a picture the browser decoded still has its bytes read for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace files {

// A text chunk: its keyword and its text in UTF-8.
struct PngText {
  std::string keyword;
  std::string text;
  bool operator==(const PngText&) const = default;
};

// An ancillary chunk of the file's own, such as a private one: its four-letter name and data.
struct PngChunk {
  std::string name;
  std::vector<uint8_t> data;
  bool operator==(const PngChunk&) const = default;
};

// What a PNG carries beside its pixels, as far as pitool reads and writes it.
struct PngExtras {
  std::vector<PngText> texts;
  std::vector<PngChunk> chunks;
};

// Whether every chunk up to IEND lies within the file (bytes beginning as a PNG does), and the
// reading's message when one does not.
bool chunks_within(const std::vector<uint8_t>& bytes);
inline constexpr const char* CHUNK_PAST_END =
    "unreadable PNG: a chunk runs past the end of the file";

// The width and height in a PNG's header, read before anything else of it, so that a picture
// can be refused by its size alone; false when the bytes do not begin as a PNG does.
bool png_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);

// A big-endian 32-bit word, and a whole chunk (length, four-letter name, data, CRC), appended to
// a PNG being written.
void append_png_word(std::vector<uint8_t>& out, uint32_t value);
void append_png_chunk(std::vector<uint8_t>& out, const std::string& name,
                      const std::vector<uint8_t>& data);

// The most chunks read_extras keeps of one file, texts and named chunks together, as the PNG
// reader keeps no more than this many of the chunks it does not know.
inline constexpr std::size_t MAX_KEPT_CHUNKS = 256;

// The text chunks (tEXt, Latin-1 made UTF-8, and iTXt that is not compressed; compressed texts
// are left out) and the chunks of the given four-letter names, in file order, the first
// MAX_KEPT_CHUNKS of them. A chunk whose CRC does not match, and everything from a chunk that
// runs past the end, is left out.
PngExtras read_extras(const std::vector<uint8_t>& png, const std::vector<std::string>& names);

// The PNG with the extras' chunks put in after its header: the chunks, then each text as a
// tEXt when it is ASCII, else as an iTXt. The bytes as they are when they do not begin with a
// PNG's header.
std::vector<uint8_t> with_extras(const std::vector<uint8_t>& png, const PngExtras& extras);

// A palette PNG with its entries' alpha (as many as given; the rest opaque) as a tRNS chunk
// right after its palette. The bytes as they are when they hold no palette before their pixels.
std::vector<uint8_t> with_palette_alpha(const std::vector<uint8_t>& png,
                                        const std::vector<uint8_t>& alpha);

}  // namespace files
