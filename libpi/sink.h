// Where the decoder's complete groups of lines go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pi {

// A sink takes write_lines(lines, width, count): count lines (1 to 4) of width bytes each, top
// to bottom, one byte a pixel with its colour number in bits 7-4. It may also take
// begin_picture(const LoaderWorkArea&), once after the header and before the body, which may
// give a status that refuses the picture (a decode from memory then ends with it, no line
// written), and begin_group(), at every group before the history lines are taken from it.
template <class S>
concept LineSink = requires(S& sink, const uint8_t* lines, uint16_t width, unsigned count) {
  sink.write_lines(lines, width, count);
};

// Asks for the `bytes` from `at` on to be brought into the cache for writing: the rows the next
// group of lines goes into, asked for as a group is written, so that fetching them overlaps the
// decoding of that group instead of holding up its writes.
inline void prefetch_for_writing(uint8_t* at, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(at + k, 1);
}

// n bytes of lines as colour numbers 0-15 (each byte's high four bits into its low four),
// thirty-two, sixteen or eight pixels at a time.
inline void to_colour_numbers(const uint8_t* lines, uint8_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low_four = _mm_set1_epi8(0x0f);
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_srli_epi16(a, 4), low_four));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16),
                     _mm_and_si128(_mm_srli_epi16(b, 4), low_four));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_srli_epi16(sixteen, 4), low_four));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, lines + i, 8);
    eight = (eight >> 4) & 0x0f0f0f0f0f0f0f0f;
    std::memcpy(out + i, &eight, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(lines[i] >> 4);
}

// A line of `width` pixels packed two a byte, the left one in the high four bits, into
// (width + 1) / 2 bytes; after an odd width's last pixel the low four bits are zero.
inline void to_packed_pairs(const uint8_t* line, uint8_t* out, std::size_t width) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each pair as a 16-bit lane, left pixel in the low byte: its high four bits stay, the right
  // pixel's come down beside them, and the lanes' low bytes are packed together.
  const __m128i left = _mm_set1_epi16(0x00f0);
  for (; i + 32 <= width; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i + 16));
    const __m128i pa = _mm_or_si128(_mm_and_si128(a, left), _mm_srli_epi16(a, 12));
    const __m128i pb = _mm_or_si128(_mm_and_si128(b, left), _mm_srli_epi16(b, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), _mm_packus_epi16(pa, pb));
  }
#endif
  for (; i + 2 <= width; i += 2) {
    out[i / 2] = static_cast<uint8_t>((line[i] & 0xf0) | line[i + 1] >> 4);
  }
  if (i < width) out[i / 2] = static_cast<uint8_t>(line[i] & 0xf0);
}

}  // namespace pi
