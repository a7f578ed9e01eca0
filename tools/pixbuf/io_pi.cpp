// A gdk-pixbuf loader module for Pi pictures, so that image viewers, file choosers and
// thumbnailers that open images through gdk-pixbuf show them, and programs save them. Pixels
// come from libpi, as those of pitool decode do, decoded straight into the pixbuf.
//
// The module runs inside other programs: it throws nothing out, refuses a bad file with the
// library's status and message as a GError, and keeps no state but each load's own, so that any
// number of threads may load at once. A load fed in pieces tells its size as soon as the header
// is in, from the header alone: a caller that asks for the size only (a file chooser, a
// thumbnailer sizing its work) gets it without a decode, and a picture's memory, the pixbuf, is
// the header's size and made before any decode.
//
// A cut file (its body ends early) gives the picture as the program's load shows it, as
// gdk-pixbuf's loaders give what a cut file holds: the loader's pixbuf, and its close fails with
// a GError that says how many lines came from the file.
//
// What a load leaves as the pixbuf's options (gdk_pixbuf_get_option), and a save takes:
//   comment         the comment as text (UTF-8 when it is, else Shift-JIS)
//   comment-bytes   the comment's own bytes, percent-encoded, when the text would not give them
//                   back: a save of both keeps them while the text is as it was read
//   position        "X,Y", of a file with a position record
//   transparent     the transparent colour's number, of a file that names one (its pixels are
//                   read clear: the pixbuf has alpha)
//   aspect          "N,M", the aspect bytes when they are not 0,0
//   x-dpi, y-dpi    72 and 36 for aspect 2,1, the 200-line display's tall pixels
// A save writes the clear pixels (alpha below 128) as one colour number, the transparent
// colour; "transparent" names one for a picture without clear pixels. "aspect" wins over the
// dpi.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pi/pi.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libpi/levels.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/picture_colours.h"
#include "tools/picture_colours/transparent_record.h"

namespace {

// Files larger than the most the largest picture can use are refused before they are held
// whole, by the library's bound.
constexpr std::size_t MAX_FILE_BYTES = PI_MAX_INPUT_BYTES;

struct Context {
  GdkPixbufModuleSizeFunc size_func = nullptr;
  GdkPixbufModulePreparedFunc prepared_func = nullptr;
  GdkPixbufModuleUpdatedFunc updated_func = nullptr;
  gpointer user_data = nullptr;
  std::vector<uint8_t> bytes;
  bool sized = false;      // the size has been told
  bool size_only = false;  // and the caller wants nothing more
  int want_width = 0;      // the size the caller asked for (a thumbnailer's, a preview's)
  int want_height = 0;
  std::size_t next_try = 0;  // the header is read again once this many bytes are in
};

// "PI_NOT_PI (-31): not a Pi file", as pitool names a status, and what follows it.
std::string status_text(int status, const std::string& detail = {}) {
  std::string text = std::string(pi_status_name(status)) + " (" + std::to_string(status) +
                     "): " + pi_status_message(status);
  return detail.empty() ? text : text + ": " + detail;
}

void set_error(GError** error, GdkPixbufError code, const std::string& message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

GdkPixbufError code_of(int status) {
  return status == PI_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

// The header's fields as the pixbuf's options.
void set_options(GdkPixbuf* pixbuf, const pi_info& info) {
  const std::string bytes(info.comment == nullptr ? "" : info.comment, info.comment_size);
  const std::string text = picture_colours::comment_as_text(bytes);
  if (!text.empty()) gdk_pixbuf_set_option(pixbuf, "comment", text.c_str());
  if (picture_colours::comment_from_text(text) != bytes) {
    char* escaped =
        g_uri_escape_bytes(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), nullptr);
    gdk_pixbuf_set_option(pixbuf, "comment-bytes", escaped);
    g_free(escaped);
  }
  auto set = [&](const char* key, const std::string& value) {
    gdk_pixbuf_set_option(pixbuf, key, value.c_str());
  };
  if (info.has_position) set("position", std::to_string(info.x) + "," + std::to_string(info.y));
  if (info.transparent >= 0) set("transparent", std::to_string(info.transparent));
  if (info.aspect_x != 0 || info.aspect_y != 0) {
    set("aspect", std::to_string(info.aspect_x) + "," + std::to_string(info.aspect_y));
  }
  if (info.aspect_x == 2 && info.aspect_y == 1) {
    set("x-dpi", "72");
    set("y-dpi", "36");
  }
}

// The picture as a pixbuf, RGB or, with a transparent colour, RGBA, made from the header's size
// before the body is decoded into it; or null with the error set. `lines` receives the lines
// that came from the file (fewer than the height for a cut file).
GdkPixbuf* decode(const std::vector<uint8_t>& bytes, unsigned& lines, GError** error) {
  pi_info info;
  int status = pi_read_info(bytes.data(), bytes.size(), &info);
  if (status != PI_OK) {
    set_error(error, code_of(status), status_text(status));
    return nullptr;
  }
  const bool alpha = info.transparent >= 0;
  const int width = static_cast<int>(info.width);
  const int height = static_cast<int>(info.height);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  if (pixbuf == nullptr) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
              status_text(PI_NO_MEMORY, "a " + std::to_string(width) + " x " +
                                            std::to_string(height) + " picture"));
    return nullptr;
  }
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const std::size_t capacity = gdk_pixbuf_get_byte_length(pixbuf);
  // Without alpha the colour numbers go first, a byte at the start of each row, and become
  // colours in place from each row's end backwards, so that no pixel is read after its place
  // has been written.
  status = pi_decode_into(bytes.data(), bytes.size(), nullptr, alpha ? PI_RGBA8 : PI_COLOUR_NUMBERS,
                          rows, stride, capacity, &info, &lines);
  if (status != PI_OK && status != PI_SHORT_BODY) {
    g_object_unref(pixbuf);
    set_error(error, code_of(status), status_text(status));
    return nullptr;
  }
  if (!alpha) {
    guchar colours[16][3];
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 3; ++k) colours[c][k] = pi::level_to_8bit(info.palette[c][k]);
    }
    for (int y = 0; y < height; ++y) {
      guchar* row = rows + static_cast<std::size_t>(y) * stride;
      for (int x = width - 1; x >= 0; --x) std::memcpy(row + 3 * x, colours[row[x] & 15], 3);
    }
  }
  set_options(pixbuf, info);
  return pixbuf;
}

// The picture made smaller, as a thumbnailer or a preview asks for it: decoded as colour numbers,
// a byte a pixel, and each pixel of the smaller pixbuf the mean of the colours it covers (the
// clear pixels' colour left out of the mean), so that the full-size pixbuf is never made. Null
// with the error set; `lines` as for decode.
GdkPixbuf* decode_smaller(const std::vector<uint8_t>& bytes, int width, int height, unsigned& lines,
                          GError** error) {
  pi_info info;
  int status = pi_read_info(bytes.data(), bytes.size(), &info);
  if (status != PI_OK) {
    set_error(error, code_of(status), status_text(status));
    return nullptr;
  }
  const std::size_t across = info.width, down = info.height;
  std::vector<uint8_t> numbers(across * down);
  unsigned from_file = 0;
  status = pi_decode_into(bytes.data(), bytes.size(), nullptr, PI_COLOUR_NUMBERS, numbers.data(),
                          across, numbers.size(), &info, &from_file);
  if (status != PI_OK && status != PI_SHORT_BODY) {
    set_error(error, code_of(status), status_text(status));
    return nullptr;
  }
  const bool alpha = info.transparent >= 0;
  const int clear = alpha ? info.transparent & 15 : -1;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  if (pixbuf == nullptr) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
    return nullptr;
  }
  const int channels = alpha ? 4 : 3;
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (int oy = 0; oy < height; ++oy) {
    const std::size_t y0 = down * oy / height, y1 = std::max(y0 + 1, down * (oy + 1) / height);
    for (int ox = 0; ox < width; ++ox) {
      const std::size_t x0 = across * ox / width;
      const std::size_t x1 = std::max(x0 + 1, across * (ox + 1) / width);
      std::size_t count[16] = {};
      for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) ++count[numbers[y * across + x] & 15];
      }
      std::size_t sum[3] = {}, shown = 0;
      for (int c = 0; c < 16; ++c) {
        if (c == clear) continue;
        shown += count[c];
        for (int k = 0; k < 3; ++k) sum[k] += count[c] * pi::level_to_8bit(info.palette[c][k]);
      }
      guchar* out = rows + static_cast<std::size_t>(oy) * stride + std::size_t(ox) * channels;
      for (int k = 0; k < 3; ++k)
        out[k] = static_cast<guchar>(shown ? (sum[k] + shown / 2) / shown : 0);
      if (alpha)
        out[3] = static_cast<guchar>((255 * shown + (y1 - y0) * (x1 - x0) / 2) /
                                     ((y1 - y0) * (x1 - x0)));
    }
  }
  lines = from_file;
  set_options(pixbuf, info);
  return pixbuf;
}

std::string cut_message(unsigned lines, unsigned height) {
  return status_text(PI_SHORT_BODY, std::to_string(lines) + " of " + std::to_string(height) +
                                        " lines come from the file");
}

// Reads the header from the bytes so far and tells the size once it is whole: true, or false
// with the error set when the whole file's header is refused. Before the last piece, a header
// that does not read waits for more bytes (what refuses it is said once the file is whole, as
// for a file loaded at once); it is read again when the bytes so far have doubled, so that a long
// comment fed in small pieces costs no more than twice its length.
bool tell_size(Context& context, bool last, GError** error) {
  if (context.sized || (!last && context.bytes.size() < context.next_try)) return true;
  context.next_try = 2 * context.bytes.size();
  pi_info info;
  const int status = pi_read_info(context.bytes.data(), context.bytes.size(), &info);
  if (status != PI_OK && !last) return true;
  if (status != PI_OK) {
    set_error(error, code_of(status), status_text(status));
    return false;
  }
  context.sized = true;
  int width = static_cast<int>(info.width);
  int height = static_cast<int>(info.height);
  if (context.size_func) context.size_func(&width, &height, context.user_data);
  // A size of 0 asks for the size alone.
  context.size_only = width == 0 || height == 0;
  context.want_width = width;
  context.want_height = height;
  return true;
}

const std::string TOO_LARGE = status_text(PI_TOO_LARGE);

// A whole file: the picture, also of a cut file, which is refused as gdk-pixbuf refuses a load
// that fails (its loaders' pixbuf is for the incremental load).
GdkPixbuf* load(FILE* file, GError** error) {
  try {
    std::vector<uint8_t> bytes;
    guchar block[65536];
    std::size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
      if (bytes.size() + got > MAX_FILE_BYTES) {
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, TOO_LARGE);
        return nullptr;
      }
      bytes.insert(bytes.end(), block, block + got);
    }
    if (ferror(file)) {
      set_error(error, GDK_PIXBUF_ERROR_FAILED, "the file could not be read");
      return nullptr;
    }
    unsigned lines = 0;
    GdkPixbuf* pixbuf = decode(bytes, lines, error);
    const auto height =
        pixbuf == nullptr ? 0u : static_cast<unsigned>(gdk_pixbuf_get_height(pixbuf));
    if (pixbuf != nullptr && lines < height) {
      set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, cut_message(lines, height));
      g_object_unref(pixbuf);
      return nullptr;
    }
    return pixbuf;
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
  }
  return nullptr;
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  Context* context = new (std::nothrow) Context;
  if (context == nullptr) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
    return nullptr;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

gboolean load_increment(gpointer data, const guchar* buf, guint size, GError** error) {
  auto* context = static_cast<Context*>(data);
  if (context->bytes.size() + size > MAX_FILE_BYTES) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, TOO_LARGE);
    return FALSE;
  }
  // Past the header of a caller that wants the size alone, the rest of the file is not kept.
  if (context->size_only) return TRUE;
  try {
    context->bytes.insert(context->bytes.end(), buf, buf + size);
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
    return FALSE;
  }
  return tell_size(*context, false, error) ? TRUE : FALSE;
}

// The whole file is in: the picture is decoded and handed over at once, unless the caller
// wanted its size alone. A cut file's picture is handed over too, its lines from the file as
// updated, and the load fails with the count.
gboolean stop_load(gpointer data, GError** error) {
  auto* context = static_cast<Context*>(data);
  gboolean ok = FALSE;
  try {
    ok = tell_size(*context, true, error) ? TRUE : FALSE;
    if (ok && !context->size_only) {
      unsigned lines = 0;
      pi_info info;
      const bool header =
          pi_read_info(context->bytes.data(), context->bytes.size(), &info) == PI_OK;
      const bool smaller = header && std::int64_t{context->want_width} * context->want_height <
                                         std::int64_t{info.width} * info.height;
      GdkPixbuf* pixbuf = smaller ? decode_smaller(context->bytes, context->want_width,
                                                   context->want_height, lines, error)
                                  : decode(context->bytes, lines, error);
      ok = pixbuf != nullptr;
      if (ok) {
        // The rows made from the file's own bytes, as rows of the pixbuf.
        const int rows =
            static_cast<int>(std::uint64_t{lines} * gdk_pixbuf_get_height(pixbuf) / info.height);
        if (context->prepared_func) context->prepared_func(pixbuf, nullptr, context->user_data);
        if (context->updated_func) {
          context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), rows,
                                context->user_data);
        }
        if (lines < info.height) {
          set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, cut_message(lines, info.height));
          ok = FALSE;
        }
        g_object_unref(pixbuf);
      }
    }
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
    ok = FALSE;
  }
  delete context;
  return ok;
}

// ---- Saving ------------------------------------------------------------------------------------

// Numbers from a text "A" or "A,B", each from 0 to `most`.
bool numbers_of(const char* text, int count, int most, int* out) {
  const char* at = text;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    const long n = std::strtol(at, &end, 10);
    if (end == at || n < 0 || n > most) return false;
    out[i] = static_cast<int>(n);
    at = end;
    if (i + 1 < count) {
      if (*at != ',') return false;
      ++at;
    }
  }
  return *at == '\0';
}

// The save's options as the header's fields; false with the error set for one out of range.
bool save_options(char** keys, char** values, std::string& comment, pi_encode_options& options,
                  GError** error) {
  pi_encode_options_init(&options);
  std::string text, kept;
  bool has_kept = false;
  for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
    const std::string key = keys[i];
    const char* value = values[i];
    int n[2];
    if (key == "comment") {
      text = value;
    } else if (key == "comment-bytes") {
      gsize size = 0;
      GBytes* bytes = g_uri_unescape_bytes(value, -1, nullptr, nullptr);
      if (bytes != nullptr) {
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        kept.assign(data, size);
        has_kept = true;
        g_bytes_unref(bytes);
      }
    } else if (key == "transparent" && numbers_of(value, 1, 255, n)) {
      options.transparent = n[0];
    } else if (key == "position" && numbers_of(value, 2, 65535, n)) {
      options.x = n[0];
      options.y = n[1];
      options.has_position = 1;
    } else if (key == "aspect" && numbers_of(value, 2, 255, n)) {
      options.aspect_x = static_cast<unsigned>(n[0]);
      options.aspect_y = static_cast<unsigned>(n[1]);
    } else if (key == "transparent" || key == "position" || key == "aspect") {
      set_error(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                "the option " + key + " is not " +
                    (key == "transparent" ? "a colour of 0 to 255"
                     : key == "position"  ? "X,Y of 0 to 65535"
                                          : "N,M of 0 to 255") +
                    ": \"" + value + "\"");
      return false;
    }
    // Other keys (the loader's own, such as original-width, that a program copying a load's
    // options passes on) say nothing about the header.
  }
  comment = picture_colours::comment_to_write(text, has_kept ? kept : std::string());
  options.comment = comment.data();
  options.comment_size = comment.size();
  return true;
}

// Dots per inch half as many down as across, in the options, are aspect 2,1 when no aspect is
// given.
void aspect_of_dpi(char** keys, char** values, pi_encode_options& options) {
  double across = 0, down = 0;
  bool aspect = false;
  for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
    if (std::strcmp(keys[i], "x-dpi") == 0) across = g_ascii_strtod(values[i], nullptr);
    if (std::strcmp(keys[i], "y-dpi") == 0) down = g_ascii_strtod(values[i], nullptr);
    if (std::strcmp(keys[i], "aspect") == 0) aspect = true;
  }
  if (!aspect && down > 0 && across > 2 * down - 0.5 && across < 2 * down + 0.5) {
    options.aspect_x = 2;
    options.aspect_y = 1;
  }
}

// The pixbuf as a Pi file: its colours, at most 16 of 4-bit levels, the clear pixels (alpha
// below 128) one colour number of their own, written as the transparent colour.
bool encode(GdkPixbuf* pixbuf, char** keys, char** values, std::vector<uint8_t>& file,
            GError** error) {
  try {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
      set_error(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "only 8-bit RGB pixbufs are written");
      return false;
    }
    std::string comment;
    pi_encode_options options;
    if (!save_options(keys, values, comment, options, error)) return false;
    aspect_of_dpi(keys, values, options);
    const auto width = static_cast<unsigned>(gdk_pixbuf_get_width(pixbuf));
    const auto height = static_cast<unsigned>(gdk_pixbuf_get_height(pixbuf));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const pi::Result<picture_colours::Numbered> numbered =
        gdk_pixbuf_get_has_alpha(pixbuf)
            ? picture_colours::from_rgba(width, height, pixels, stride)
            : picture_colours::from_colours(width, height, pixels, stride);
    if (!numbered) {
      set_error(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                "the picture cannot be a Pi picture: " + numbered.error().message);
      return false;
    }
    const picture_colours::Numbered& picture = *numbered;
    // The clear pixels' own number is the transparent colour; the option names one only for a
    // picture without clear pixels.
    if (picture.transparent >= 0) options.transparent = picture.transparent;
    const pi_image image = picture_colours::pi_image_of(picture);
    void* data = nullptr;
    size_t size = 0;
    const int status = picture_colours::encode_keeping_transparent(image, options, &data, &size);
    if (status != PI_OK) {
      set_error(error, code_of(status), status_text(status));
      return false;
    }
    file.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pi_free(data);
    return true;
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, status_text(PI_NO_MEMORY));
  }
  return false;
}

gboolean save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  std::vector<uint8_t> file;
  if (!encode(pixbuf, keys, values, file, error)) return FALSE;
  if (fwrite(file.data(), 1, file.size(), f) != file.size()) {
    set_error(error, GDK_PIXBUF_ERROR_FAILED, "the file could not be written");
    return FALSE;
  }
  return TRUE;
}

gboolean save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf,
                          gchar** keys, gchar** values, GError** error) {
  std::vector<uint8_t> file;
  if (!encode(pixbuf, keys, values, file, error)) return FALSE;
  return save_func(reinterpret_cast<const gchar*>(file.data()), file.size(), error, user_data);
}

gboolean is_save_option_supported(const gchar* key) {
  for (const char* known :
       {"comment", "comment-bytes", "transparent", "position", "aspect", "x-dpi", "y-dpi"}) {
    if (std::strcmp(key, known) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
  module->save = save;
  module->save_to_callback = save_to_callback;
  module->is_save_option_supported = is_save_option_supported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {
      {const_cast<gchar*>("Pi"), nullptr, 80},
      {nullptr, nullptr, 0},
  };
  static gchar* mime_types[] = {const_cast<gchar*>("image/x-pi"), nullptr};
  static gchar* extensions[] = {const_cast<gchar*>("pi"), nullptr};
  info->name = const_cast<gchar*>("pi");
  info->signature = signature;
  info->description = const_cast<gchar*>("Pi picture (16 colours)");
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  // The project's own terms: it states no licence of a kind gdk-pixbuf names.
  info->license = const_cast<gchar*>("other");
}

}  // extern "C"
