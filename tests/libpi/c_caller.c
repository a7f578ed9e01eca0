/* A C11 caller of the library: the header as C sees it. */
#include <pi/pi.h>
#include <stdlib.h>
#include <string.h>

#include "tests/libpi/c_caller.h"

/* Encodes a 13 by 7 picture with a six-byte comment in memory, decodes the encoder's own buffer
   and compares size, pixels and comment with what went in. */
int c_round_trip(void) {
  enum { WIDTH = 13, HEIGHT = 7 };
  unsigned char pixels[WIDTH * HEIGHT];
  pi_image image;
  pi_image decoded;
  pi_encode_options options;
  void* data = NULL;
  size_t size = 0;
  int status;
  unsigned i;
  memset(&image, 0, sizeof image);
  /* 7 shares no factor with 16, so the values run 0, 7, 14, 5 and on through all sixteen colour
     numbers before they repeat, and none exceeds 15. */
  for (i = 0; i < WIDTH * HEIGHT; ++i) pixels[i] = (unsigned char)(i * 7 % 16);
  for (i = 0; i < 16; ++i) image.info.palette[i][1] = (unsigned char)i;
  image.info.width = WIDTH;
  image.info.height = HEIGHT;
  image.pixels = pixels;
  pi_encode_options_init(&options);
  options.comment = "from C";
  options.comment_size = 6;
  status = pi_encode(&image, &options, &data, &size);
  if (status != PI_OK) return status;
  status = pi_decode(data, size, &decoded);
  if (status == PI_OK &&
      (decoded.info.width != WIDTH || decoded.info.height != HEIGHT ||
       memcmp(decoded.pixels, pixels, sizeof pixels) != 0 || decoded.info.comment_size != 6 ||
       memcmp(decoded.info.comment, "from C", 6) != 0)) {
    status = 1;
  }
  pi_image_free(&decoded);
  pi_free(data);
  return status;
}
