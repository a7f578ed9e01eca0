/* A program of someone else's that uses the installed libpi, built with nothing but
 * `pkg-config --cflags --libs libpi`.
 *
 *   use_libpi OUT_DIR FILE.pi...
 *
 * Every file must decode completely; its picture is written as OUT_DIR/NAME.ppm (the palette's
 * levels times 17) for the caller to hold against a PNG of the same pixels. Each picture is
 * encoded again with its own header fields and decoded: pixels, palette and fields must come
 * back. A copy cut inside its body must decode with PI_SHORT_BODY, the whole picture and fewer
 * lines from the file. Then eight threads at once do all of it again, and every byte they get
 * must equal the first run's. Exit 0 when all holds, 1 with a line on standard error for
 * each fault. */
#include <pi/pi.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 8

typedef struct file_result {
  int status;
  unsigned width, height, lines_from_file;
  unsigned char* pixels; /* width * height */
  unsigned char palette[16][3];
  void* encoded;
  size_t encoded_size;
  int cut_status;
  unsigned cut_lines;
  unsigned char* cut_pixels;
} file_result;

typedef struct input {
  const char* path;
  unsigned char* data;
  size_t size;
} input;

static input* inputs;
static int input_count;
static file_result* first; /* the single run's results, one per input */

static int fault(const char* path, const char* what) {
  fprintf(stderr, "use_libpi: %s: %s\n", path, what);
  return 1;
}

static int same_info(const pi_info* a, const pi_info* b) {
  return a->width == b->width && a->height == b->height && a->x == b->x && a->y == b->y &&
         a->has_position == b->has_position && a->transparent == b->transparent &&
         a->aspect_x == b->aspect_x && a->aspect_y == b->aspect_y &&
         memcmp(a->palette, b->palette, sizeof a->palette) == 0 &&
         a->comment_size == b->comment_size &&
         (a->comment_size == 0 || memcmp(a->comment, b->comment, a->comment_size) == 0);
}

/* Decodes, encodes, decodes again and decodes a cut copy; 0 when every step held. */
static int run_one(const input* in, file_result* out) {
  int faults = 0;
  pi_image image;
  pi_info info;
  memset(out, 0, sizeof *out);
  out->status = pi_decode(in->data, in->size, &image);
  if (out->status != PI_OK) {
    fprintf(stderr, "use_libpi: %s: %s (%d): %s\n", in->path, pi_status_name(out->status),
            out->status, pi_status_message(out->status));
    pi_image_free(&image);
    return 1;
  }
  out->width = image.info.width;
  out->height = image.info.height;
  out->lines_from_file = image.lines_from_file;
  out->pixels = image.pixels; /* kept; freed by the caller */
  memcpy(out->palette, image.info.palette, sizeof out->palette);
  if (image.lines_from_file != image.info.height)
    faults += fault(in->path, "lines short of a whole file");

  if (pi_read_info(in->data, in->size, &info) != PI_OK || !same_info(&info, &image.info)) {
    faults += fault(in->path, "the header alone reads otherwise than the decode");
  }

  {
    pi_encode_options options;
    pi_image again;
    pi_encode_options_from_info(&options, &image.info);
    if (pi_encode(&image, &options, &out->encoded, &out->encoded_size) != PI_OK) {
      faults += fault(in->path, "pi_encode failed");
    } else if (pi_decode(out->encoded, out->encoded_size, &again) != PI_OK) {
      faults += fault(in->path, "its own encoding does not decode");
    } else {
      if (!same_info(&again.info, &image.info)) faults += fault(in->path, "the header changed");
      if (memcmp(again.pixels, image.pixels, (size_t)out->width * out->height) != 0) {
        faults += fault(in->path, "the pixels changed in a round trip");
      }
    }
    pi_image_free(&again);
  }

  {
    /* Cut after the header and a little of the body: the picture is whole, its lines few. */
    pi_image cut;
    out->cut_status = pi_decode(in->data, in->size / 2, &cut);
    out->cut_lines = cut.lines_from_file;
    out->cut_pixels = cut.pixels;
    if (out->cut_status != PI_SHORT_BODY || cut.pixels == NULL ||
        cut.lines_from_file >= out->height || cut.info.height != out->height) {
      faults += fault(in->path, "a copy cut in half does not decode as a short body");
    }
  }
  return faults;
}

static void free_result(file_result* r) {
  free(r->pixels); /* pi_image_free frees with free(), as its pixels came from malloc() */
  pi_free(r->encoded);
  free(r->cut_pixels);
}

static int same_result(const file_result* a, const file_result* b) {
  const size_t n = (size_t)a->width * a->height;
  return a->status == b->status && a->width == b->width && a->height == b->height &&
         a->lines_from_file == b->lines_from_file && memcmp(a->pixels, b->pixels, n) == 0 &&
         memcmp(a->palette, b->palette, sizeof a->palette) == 0 &&
         a->encoded_size == b->encoded_size &&
         memcmp(a->encoded, b->encoded, a->encoded_size) == 0 && a->cut_status == b->cut_status &&
         a->cut_lines == b->cut_lines && memcmp(a->cut_pixels, b->cut_pixels, n) == 0;
}

static void* thread_run(void* arg) {
  int faults = 0;
  int i;
  (void)arg;
  /* Each thread starts at another file, so that different pictures are decoded at once. */
  for (i = 0; i < input_count; ++i) {
    const int k = (i + (int)(size_t)arg) % input_count;
    file_result r;
    if (run_one(&inputs[k], &r) != 0 || !same_result(&r, &first[k])) {
      faults += fault(inputs[k].path, "a thread's bytes differ from the single run's");
    }
    if (r.status == PI_OK) free_result(&r);
  }
  return (void*)(size_t)faults;
}

static int read_all(const char* path, input* in) {
  FILE* f = fopen(path, "rb");
  long size;
  in->path = path;
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0) {
    if (f) fclose(f);
    return 0;
  }
  in->size = (size_t)size;
  in->data = malloc(in->size ? in->size : 1);
  if (in->data == NULL || fread(in->data, 1, in->size, f) != in->size) {
    fclose(f);
    return 0;
  }
  fclose(f);
  return 1;
}

static int write_ppm(const char* dir, const char* path, const file_result* r) {
  const char* base = strrchr(path, '/');
  char name[4096];
  FILE* f;
  size_t i;
  base = base ? base + 1 : path;
  snprintf(name, sizeof name, "%s/%s.ppm", dir, base);
  f = fopen(name, "wb");
  if (f == NULL) return 0;
  fprintf(f, "P6\n%u %u\n255\n", r->width, r->height);
  for (i = 0; i < (size_t)r->width * r->height; ++i) {
    const unsigned char* level = r->palette[r->pixels[i] & 15];
    const unsigned char rgb[3] = {(unsigned char)(level[0] * 17), (unsigned char)(level[1] * 17),
                                  (unsigned char)(level[2] * 17)};
    fwrite(rgb, 1, 3, f);
  }
  return fclose(f) == 0;
}

int main(int argc, char** argv) {
  int faults = 0;
  int i;
  pthread_t threads[THREADS];
  if (argc < 3) {
    fprintf(stderr, "usage: use_libpi OUT_DIR FILE.pi...\n");
    return 2;
  }
  input_count = argc - 2;
  inputs = calloc((size_t)input_count, sizeof *inputs);
  first = calloc((size_t)input_count, sizeof *first);
  if (inputs == NULL || first == NULL) return fault("use_libpi", "out of memory");
  for (i = 0; i < input_count; ++i) {
    if (!read_all(argv[i + 2], &inputs[i])) return fault(argv[i + 2], "cannot be read");
  }
  for (i = 0; i < input_count; ++i) {
    if (run_one(&inputs[i], &first[i]) != 0) {
      ++faults;
      continue;
    }
    if (!write_ppm(argv[1], inputs[i].path, &first[i]))
      faults += fault(inputs[i].path, "no PPM written");
  }
  if (faults != 0) return 1;

  for (i = 0; i < THREADS; ++i) {
    if (pthread_create(&threads[i], NULL, thread_run, (void*)(size_t)i) != 0) {
      return fault("use_libpi", "no thread");
    }
  }
  for (i = 0; i < THREADS; ++i) {
    void* thread_faults = NULL;
    pthread_join(threads[i], &thread_faults);
    faults += (int)(size_t)thread_faults;
  }
  for (i = 0; i < input_count; ++i) {
    free_result(&first[i]);
    free(inputs[i].data);
  }
  free(first);
  free(inputs);
  printf("use_libpi: %d files, %d threads: %s\n", input_count, THREADS,
         faults ? "faults" : "the same bytes");
  return faults != 0;
}
