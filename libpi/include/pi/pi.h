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

/* Statuses: 0, a positive MS-DOS error (only the program's own loads, which read through DOS,
 * meet those), or one of these. */
enum {
  PI_OK = 0,
  PI_WORK_TOO_SMALL = -8,  /* the program's loads: a work buffer below 8,098 usable bytes */
  PI_NOT_PI = -31,         /* the data does not begin with "Pi" */
  PI_NOT_16_COLOURS = -32, /* the header's plane count is not 4 */
  PI_BAD_SIZE = -33,       /* width 0, height 0, or a width over 1,280 */
  PI_SHORT_FILE = -34,     /* the data ends inside the header */
  PI_SHORT_BODY = -35,     /* the body ends early: the picture is whole, lines_from_file fewer */
  PI_TOO_LARGE = -36,      /* more than a Pi file as an encoder writes it: PI_MAX_INPUT_BYTES */
  PI_NO_MEMORY = -37,      /* an allocation failed */
  PI_BAD_ARGUMENT = -38    /* a null pointer where data is needed, or values outside their range */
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
} pi_info;

typedef struct pi_image { /* one byte a pixel: colour numbers 0-15 */
  pi_info info;
  unsigned char* pixels;    /* width * height bytes, rows top to bottom */
  unsigned lines_from_file; /* == height when the body is complete */
} pi_image;

typedef struct pi_encode_options { /* pitool encode's options */
  const char* comment;
  size_t comment_size;
  int x, y, has_position;
  int transparent;
  unsigned aspect_x, aspect_y;
} pi_encode_options;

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
} pi_header;

/* How a decode reads, for tools that load as the program does with another work buffer. */
typedef struct pi_decode_options {
  /* The bytes of the program's work buffer for the load, 8,098 to 65,535 (default 10,000, the
   * program's own): the loader reads its file in blocks of work_size - 8,032 bytes, which
   * decides what the last lines of a picture whose body ends early are made from. */
  unsigned work_size;
} pi_decode_options;

/* pitool encode's defaults: no comment, no position record, no transparent colour (-1), aspect
 * 0, 0. */
PI_API void pi_encode_options_init(pi_encode_options* options);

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

/* Frees the pixels of a decode and sets them to NULL; NULL or an image without pixels is fine. */
PI_API void pi_image_free(pi_image* image);

/* Writes image->pixels (info.width x info.height, colour numbers 0-15) with info.palette as a
 * Pi file, as pitool encode writes it; the header's other fields come from the options (NULL:
 * the defaults). *data receives the file, to be freed with pi_free, *size its length. 0 or a
 * status (PI_BAD_SIZE, PI_BAD_ARGUMENT, PI_NO_MEMORY); on a status *data is NULL. */
PI_API int pi_encode(const pi_image* image, const pi_encode_options* options, void** data,
                     size_t* size);

/* Frees what pi_encode wrote; NULL is fine. */
PI_API void pi_free(void* data);

/* The status's name, for example "PI_NOT_PI"; positive ones are DOS errors ("DOS_READ_FAULT"),
 * unknown ones "PI_UNKNOWN_STATUS". Static strings. */
PI_API const char* pi_status_name(int status);
/* The loader's message for the status, for example "not a Pi file". Static strings. */
PI_API const char* pi_status_message(int status);

#ifdef __cplusplus
}
#endif

#endif /* PI_PI_H */
