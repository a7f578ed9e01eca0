// Build-time tool: turns the unifont hex font into the glyph and character tables of the text
// screen, so the executables need no font file at run time.
//
//   make_glyphs FONT.hex OUTPUT.cpp
//
// The font file has one glyph a line, "XXXX:bitmap": XXXX the Unicode code point in hex, the
// bitmap 32 hex digits for an 8 x 16 glyph or 64 for a 16 x 16 one, top row first, bit 7 of each
// byte leftmost. The JIS X 0208 codes reach Unicode through the C library's iconv, as EUC-JP
// bytes (each JIS byte with bit 7 set); the machine's own row of circled numbers and units,
// which EUC-JP leaves out, is asked of the Microsoft variant of EUC-JP.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int JIS_ROWS = 94;  // rows and cells 0x21..0x7e
constexpr int JIS_CODES = JIS_ROWS * JIS_ROWS;
constexpr int NEC_ROW = 0x2d;  // circled numbers, Roman numerals, units: the machine's own row

struct Glyph {
  int width = 0;              // 8 or 16
  std::vector<uint8_t> bits;  // 16 or 32 bytes
};

bool hex_digit(char c, int& v) {
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return false;
  return true;
}

bool read_font(const char* path, std::map<uint32_t, Glyph>& font) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "make_glyphs: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      std::cerr << "make_glyphs: " << path << ":" << number << ": no ':' in the line\n";
      return false;
    }
    const uint32_t cp =
        static_cast<uint32_t>(std::strtoul(line.substr(0, colon).c_str(), nullptr, 16));
    const std::string hex = line.substr(colon + 1);
    if (hex.size() != 32 && hex.size() != 64) continue;  // neither 8 nor 16 wide: not used
    Glyph g;
    g.width = hex.size() == 32 ? 8 : 16;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi, lo;
      if (!hex_digit(hex[i], hi) || !hex_digit(hex[i + 1], lo)) {
        std::cerr << "make_glyphs: " << path << ":" << number << ": bad hex digit\n";
        return false;
      }
      g.bits.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    font[cp] = std::move(g);
  }
  return true;
}

// One character in the given encoding to a code point, or 0 when the encoding has none.
uint32_t to_unicode(const char* encoding, const std::vector<char>& bytes) {
  iconv_t cd = iconv_open("UTF-32LE", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::vector<char> in = bytes;
  char out[16];
  char* inp = in.data();
  char* outp = out;
  std::size_t in_left = in.size(), out_left = sizeof out;
  const std::size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || in_left != 0 || sizeof out - out_left != 4) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(out);
  return static_cast<uint32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24);
}

// The glyph of codes without a character: a dotted square, which no character looks like (a
// solid one would be the enclosure radical).
std::array<uint8_t, 32> blank_box() {
  std::array<uint8_t, 32> box{};
  for (int row = 1; row <= 14; ++row) {
    uint16_t bits;
    if (row == 1)
      bits = 0x5554;
    else if (row == 14)
      bits = 0x2aaa;
    else
      bits = row % 2 ? 0x0002 : 0x4000;
    box[row * 2] = static_cast<uint8_t>(bits >> 8);
    box[row * 2 + 1] = static_cast<uint8_t>(bits);
  }
  return box;
}

void write_bytes(std::ostream& out, const uint8_t* bytes, int n) {
  out << "{";
  for (int i = 0; i < n; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s0x%02x", i ? "," : "", bytes[i]);
    out << buf;
  }
  out << "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_glyphs FONT.hex OUTPUT.cpp\n";
    return 2;
  }
  std::map<uint32_t, Glyph> font;
  if (!read_font(argv[1], font)) return 1;

  // Half-width set: ASCII, then the JIS X 0201 katakana at 0xa1..0xdf.
  std::array<uint32_t, 256> half_unicode{};
  std::array<std::array<uint8_t, 16>, 256> half_glyphs{};
  for (int code = 0; code < 256; ++code) {
    uint32_t cp = 0;
    if (code >= 0x20 && code <= 0x7e)
      cp = static_cast<uint32_t>(code);
    else if (code >= 0xa1 && code <= 0xdf)
      cp = to_unicode("EUC-JP", {static_cast<char>(0x8e), static_cast<char>(code)});
    half_unicode[code] = cp;
    if (cp == 0) continue;
    const auto it = font.find(cp);
    if (it != font.end() && it->second.width == 8)
      std::memcpy(half_glyphs[code].data(), it->second.bits.data(), 16);
  }

  // Full-width set: JIS X 0208 rows 0x21..0x7e.
  const auto box = blank_box();
  std::vector<uint32_t> full_unicode(JIS_CODES, 0);
  std::vector<std::array<uint8_t, 32>> full_glyphs(JIS_CODES, box);
  int with_glyph = 0, centred = 0, unknown = 0;
  for (int hi = 0x21; hi <= 0x7e; ++hi) {
    for (int lo = 0x21; lo <= 0x7e; ++lo) {
      const int index = (hi - 0x21) * JIS_ROWS + (lo - 0x21);
      const std::vector<char> euc{static_cast<char>(hi | 0x80), static_cast<char>(lo | 0x80)};
      uint32_t cp = to_unicode("EUC-JP", euc);
      if (cp == 0 && hi == NEC_ROW) cp = to_unicode("EUC-JP-MS", euc);
      full_unicode[index] = cp;
      if (cp == 0) {
        ++unknown;
        continue;
      }
      const auto it = font.find(cp);
      if (it == font.end()) continue;
      auto& g = full_glyphs[index];
      if (it->second.width == 16) {
        std::memcpy(g.data(), it->second.bits.data(), 32);
        ++with_glyph;
      } else {
        // Only a half-width glyph: centred in the 16-pixel cell; box-drawing and block
        // characters are widened instead, so that their lines join the neighbouring cells.
        const bool widen = cp >= 0x2500 && cp <= 0x259f;
        for (int row = 0; row < 16; ++row) {
          const uint8_t narrow = it->second.bits[row];
          uint16_t bits = static_cast<uint16_t>(narrow << 4);
          if (widen) {
            bits = 0;
            for (int b = 0; b < 8; ++b)
              if (narrow & (0x80 >> b)) bits |= static_cast<uint16_t>(0xc000 >> (2 * b));
          }
          g[row * 2] = static_cast<uint8_t>(bits >> 8);
          g[row * 2 + 1] = static_cast<uint8_t>(bits);
        }
        ++centred;
      }
    }
  }

  std::ostringstream out;
  out << "// Generated by make_glyphs from " << argv[1] << ". Do not edit.\n"
      << "#include \"platform/font/glyph_tables.h\"\n\n"
      << "namespace pc98::font {\n\n"
      << "const uint32_t HALF_UNICODE[256] = {";
  for (int i = 0; i < 256; ++i) out << (i ? "," : "") << (i % 16 ? "" : "\n") << half_unicode[i];
  out << "};\n\nconst uint8_t HALF_GLYPHS[256][16] = {\n";
  for (int i = 0; i < 256; ++i) {
    write_bytes(out, half_glyphs[i].data(), 16);
    out << ",\n";
  }
  out << "};\n\nconst uint32_t FULL_UNICODE[" << JIS_CODES << "] = {";
  for (int i = 0; i < JIS_CODES; ++i)
    out << (i ? "," : "") << (i % 16 ? "" : "\n") << full_unicode[i];
  out << "};\n\nconst uint8_t BLANK_BOX[32] = ";
  write_bytes(out, box.data(), 32);
  out << ";\n\nconst uint8_t FULL_GLYPHS[" << JIS_CODES << "][32] = {\n";
  for (int i = 0; i < JIS_CODES; ++i) {
    write_bytes(out, full_glyphs[i].data(), 32);
    out << ",\n";
  }
  out << "};\n\n}  // namespace pc98::font\n";

  // Written through a temporary file, so an interrupted run leaves no half table behind.
  const std::string target = argv[2];
  const std::string temporary = target + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    if (!file) {
      std::cerr << "make_glyphs: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::cerr << "make_glyphs: cannot rename " << temporary << " to " << target << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << "make_glyphs: " << with_glyph << " full-width glyphs, " << centred
            << " centred half-width ones, " << unknown << " JIS codes without a character\n";
  return 0;
}
