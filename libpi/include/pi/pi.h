/* libpi: 16-colour Pi pictures from memory to pixels and back.
 *
 * Every function is reentrant and may be called from any thread at once: all the state of a
 * call lives in the call. Nothing is read from or written to files. Memory is bounded: an input
 * longer than PI_MAX_INPUT_BYTES is refused unread (PI_TOO_LARGE), and an allocation that fails
 * is a status (PI_NO_MEMORY), never a crash.
 *
 * A picture decodes exactly as the bmicheck program loads it, read block by block as the
 * program reads its files; a file whose body ends early still gives the whole picture as such a
 * load shows it, its last lines made from what the loader's input buffer held, with the status
 * PI_SHORT_BODY and the count of lines made from the file's own bytes.
 *
 * Growth: every struct ends in reserved room (words that are zero). A later 1.x gives such a
 * word a meaning with 0 meaning what 1.1 does, so a struct keeps its size and layout, and a
 * program built against 1.1 runs with any later 1.x unchanged. Clear a struct the library reads
 * (= {0}, memset, or its _init call) so that its reserved words are zero; the library refuses
 * one that is not (PI_RESERVED_NOT_ZERO), and zeroes them in every struct it fills.
 */
#ifndef PI_PI_H
#define PI_PI_H

#include <stddef.h>

#if defined(__GNUC__)
#define PI_API __attribute__((visibility("default")))
#else
#define PI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; pi_version gives the library's, which may be a later 1.x. */
#define PI_VERSION_MAJOR 1
#define PI_VERSION_MINOR 2
#define PI_VERSION_PATCH 0
/* The version as one number, major * 10000 + minor * 100 + patch: 10200 for 1.2.0. */
#define PI_VERSION (PI_VERSION_MAJOR * 10000 + PI_VERSION_MINOR * 100 + PI_VERSION_PATCH)

/* The library's version as PI_VERSION counts it. */
PI_API int pi_version(void);
/* The library's version as text, "1.2.0". A static string. */
PI_API const char* pi_version_string(void);

/* Statuses: 0, a positive MS-DOS error (only the program's own loads, which read through DOS,
 * meet those), or one of these. */
enum {
  PI_OK = 0,
  PI_WORK_TOO_SMALL = -8,  /* the program's loads: a work buffer below 8,098 usable bytes */
  PI_NOT_PI = -31,         /* the data does not begin with "Pi" */
  PI_NOT_16_COLOURS = -32, /* the header's plane count is not 4 */
  PI_BAD_SIZE = -33,       /* a width outside 1 to 1,280 or a height outside 1 to 65,535 */
  PI_SHORT_FILE = -34,     /* the data ends inside the header */
  PI_SHORT_BODY = -35,     /* the body ends early: the picture is whole, lines_from_file fewer */
  PI_TOO_LARGE = -36, /* more than a Pi file as an encoder writes it: PI_MAX_INPUT_BYTES; or, for
                         pi_encode, a file that would be longer than that */
  PI_NO_MEMORY = -37, /* an allocation failed */
  /* Arguments, each cause a status of its own: */
  PI_BAD_ARGUMENT = -38,      /* no longer returned; kept so that 1.0's callers still compile */
  PI_NULL_POINTER = -39,      /* a pointer that must not be null is */
  PI_BAD_WORK_SIZE = -40,     /* a work size above 65,535 */
  PI_BAD_POSITION = -41,      /* a position outside 0 to 65,535 */
  PI_BAD_TRANSPARENT = -42,   /* a transparent colour outside -1 to 15 */
  PI_BAD_ASPECT = -43,        /* an aspect byte above 255 */
  PI_BAD_COLOUR_NUMBER = -44, /* a pixel above 15 */
  PI_BAD_LEVEL = -45,         /* a palette level above 15 */
  PI_BAD_COMMENT = -46,       /* a comment holding a byte 0x1a or 0x00, which would end it */
  PI_BAD_FORMAT = -47,        /* a pixel format that is neither PI_COLOUR_NUMBERS nor PI_RGBA8 */
  PI_BAD_STRIDE = -48,        /* a stride shorter than a row of the picture */
  PI_BUFFER_TOO_SMALL = -49,  /* a buffer shorter than the picture at its stride */
  PI_RESERVED_NOT_ZERO = -50, /* a struct's reserved room is not zero */
  PI_BAD_ENCODE_LEVEL = -51   /* an encode level outside 0 to 9 */
};

/* The most bytes of input taken: the longest body the largest picture can use as an encoder
 * writes it (no length code of more than sixteen ones), 199,229,442 bytes, and 1 MiB of
 * header. */
#define PI_MAX_INPUT_BYTES ((size_t)200278018u)

typedef struct pi_info { /* the header, as pitool info shows it */
  unsigned width, height;
  int x, y, has_position; /* the last position record, which a load uses; 0, 0, 0 when none */
  int transparent;        /* the first transparent-colour record's colour; -1 when none */
  unsigned aspect_x, aspect_y;
  unsigned char palette[16][3]; /* red, green, blue, 4-bit levels 0-15 */
  const char* comment;
  size_t comment_size; /* raw bytes inside data, no NUL */
  unsigned reserved[8];
} pi_info;

typedef struct pi_image { /* one byte a pixel: colour numbers 0-15 */
  pi_info info;
  unsigned char* pixels;    /* width * height bytes, rows top to bottom */
  unsigned lines_from_file; /* == height when the body is complete */
  unsigned reserved[8];
} pi_image;

typedef struct pi_encode_options { /* pitool encode's options */
  const char* comment;
  size_t comment_size;
  int x, y, has_position;
  int transparent;
  unsigned aspect_x, aspect_y;
  /* Since 1.2: how hard the encoder searches, 1 (quickest) to 9 (smallest files, as 1.1 wrote
   * them), as zlib counts; 0 is PI_DEFAULT_ENCODE_LEVEL. */
  int level;
  int reserved[7]; /* the encoder's further options, 0 their defaults, take these words */
} pi_encode_options;

/* The level 0 stands for: the quickest whose files stay within 1 % of level 9's. */
#define PI_DEFAULT_ENCODE_LEVEL 5

/* Beyond the picture's fields, the header as the file holds it, for tools that show it all. */
typedef struct pi_header {
  pi_info info;
  const char* text;
  size_t text_size; /* the text after the comment's 0x1a, up to the zero byte */
  unsigned mode;    /* bit 7: no palette in the file */
  unsigned planes;
  unsigned char saver_code[4];
  unsigned extension_size;
  /* The extension records scanned, each 5 bytes inside data (type 1: x and y, 2: three unused
   * bytes and a colour; big-endian words), in file order; the scan ends at another type or at
   * the extension's end, and a record begun inside it may run on past it. A header cut inside
   * a record counts only the records before it. */
  const unsigned char* records;
  size_t record_count;
  int file_palette;   /* the palette came from the file, not the default one */
  size_t body_offset; /* where the compressed body begins in data */
  unsigned reserved[8];
} pi_header;

/* How a decode reads, for tools that load as the program does with another work buffer. */
typedef struct pi_decode_options {
  /* The bytes of the program's work buffer for the load, 8,098 to 65,535 (default 10,000, the
   * program's own): the loader reads its file in blocks of work_size - 8,032 bytes, which
   * decides what the last lines of a picture whose body ends early are made from. */
  unsigned work_size;
  unsigned reserved[8];
} pi_decode_options;

/* pitool encode's defaults: no comment, no position record, no transparent colour (-1), aspect
 * 0, 0. */
PI_API void pi_encode_options_init(pi_encode_options* options);
/* The options that write the header's fields as info holds them, for a read then a write: its
 * comment (pointing where info->comment does), position, transparent colour and aspect; the
 * rest as pi_encode_options_init sets them. */
PI_API void pi_encode_options_from_info(pi_encode_options* options, const pi_info* info);

/* Reads the header alone, in time independent of the picture's size. 0 or a status; on a
 * status, *info holds the fields read before it. info->comment points into data. */
PI_API int pi_read_info(const void* data, size_t size, pi_info* info);

/* Decodes the whole picture. 0, or PI_SHORT_BODY with the whole picture and
 * lines_from_file < height, or another status with image->pixels NULL. image->info.comment
 * points into data. Free the pixels with pi_image_free, whatever the status. */
PI_API int pi_decode(const void* data, size_t size, pi_image* image);

/* As pi_read_info, with the whole header. */
PI_API int pi_read_header(const void* data, size_t size, pi_header* header);

/* The program's work size. */
PI_API void pi_decode_options_init(pi_decode_options* options);
/* As pi_decode, read with the options (NULL: the defaults); a work size outside 8,098 to
 * 65,535 is PI_WORK_TOO_SMALL or PI_BAD_ARGUMENT. */
PI_API int pi_decode_with(const void* data, size_t size, const pi_decode_options* options,
                          pi_image* image);

/* The forms pi_decode_into writes a pixel in. */
enum {
  PI_COLOUR_NUMBERS = 0, /* one byte, the colour number 0-15 */
  PI_RGBA8 = 1 /* four bytes, red, green, blue and alpha: the palette's levels as 0-255 (level x
                  17), alpha 255, and 0 for the transparent colour's pixels */
};

/* Decodes the picture into the caller's buffer: row y at pixels + y * stride, in the format
 * (PI_COLOUR_NUMBERS or PI_RGBA8); the bytes of a row past its last pixel are left as they are.
 * capacity is the buffer's length in bytes, which must hold (height - 1) * stride plus a row.
 * options as for pi_decode_with (NULL: the defaults). Read the size first with pi_read_info.
 * 0, or PI_SHORT_BODY with the whole picture and *lines_from_file < height, or another status
 * with the buffer's contents unspecified. *info receives the header (info->comment points into
 * data) and *lines_from_file the lines that came from the file; either may be NULL. Nothing is
 * left to free. */
PI_API int pi_decode_into(const void* data, size_t size, const pi_decode_options* options,
                          int format, void* pixels, size_t stride, size_t capacity, pi_info* info,
                          unsigned* lines_from_file);

/* Frees the pixels of a decode and sets them to NULL; NULL or an image without pixels is fine. */
PI_API void pi_image_free(pi_image* image);

/* Writes image->pixels (info.width x info.height, colour numbers 0-15) with info.palette as a
 * Pi file, as pitool encode writes it; the header's other fields come from the options (NULL:
 * the defaults). *data receives the file, to be freed with pi_free, *size its length. 0 or a
 * status: PI_BAD_SIZE, one of the argument statuses, PI_TOO_LARGE for a file that pi_decode
 * would refuse as longer than PI_MAX_INPUT_BYTES (a comment of hundreds of megabytes), or
 * PI_NO_MEMORY; on a status *data is NULL. */
PI_API int pi_encode(const pi_image* image, const pi_encode_options* options, void** data,
                     size_t* size);

/* Frees what pi_encode wrote; NULL is fine. */
PI_API void pi_free(void* data);

/* The status's name, for example "PI_NOT_PI"; positive ones are DOS errors ("DOS_READ_FAULT"),
 * unknown ones "PI_UNKNOWN_STATUS". Static strings. */
PI_API const char* pi_status_name(int status);
/* The message for the status, for example "not a Pi file". Static strings. */
PI_API const char* pi_status_message(int status);

#ifdef __cplusplus
}
#endif

#endif /* PI_PI_H */
