// A gdk-pixbuf loader module for Pi pictures, so that image viewers, file choosers and
// thumbnailers that open images through gdk-pixbuf show them. Pixels come from the picture core's
// one decode, as those of pitool decode do.
//
// The module runs inside other programs: it throws nothing out, refuses a bad file with the
// loader's own message as a GError, and keeps no state but each load's own, so that any number
// of threads may load at once. A load fed in pieces tells its size as soon as the header is in,
// from the header alone: a caller that asks for the size only (a file chooser, a thumbnailer
// sizing its work) gets it without a decode.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

#include <new>
#include <vector>

#include "libpi/decode.h"
#include "libpi/levels.h"
#include "libpi/status.h"

namespace {

// Files larger than the most the largest picture can use are refused before they are held
// whole, by the same bound as pitool's.
constexpr std::size_t MAX_FILE_BYTES = PI_MAX_INPUT_BYTES;

struct Context {
  GdkPixbufModuleSizeFunc size_func = nullptr;
  GdkPixbufModulePreparedFunc prepared_func = nullptr;
  GdkPixbufModuleUpdatedFunc updated_func = nullptr;
  gpointer user_data = nullptr;
  std::vector<uint8_t> bytes;
  bool sized = false;        // the size has been told
  bool size_only = false;    // and the caller wants nothing more
  std::size_t next_try = 0;  // the header is read again once this many bytes are in
};

void set_error(GError** error, GdkPixbufError code, const std::string& message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// The picture as an RGB pixbuf, or null with the error set.
GdkPixbuf* decode(const std::vector<uint8_t>& bytes, GError** error) {
  try {
    pi::Result<pi::DecodedPicture> decoded = pi::decode_picture(bytes);
    if (!decoded) {
      const bool no_memory = decoded.error().kind == pi::Fault::Kind::no_memory;
      set_error(error,
                no_memory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                no_memory ? "not enough memory for the picture" : decoded.error().message);
      return nullptr;
    }
    const pi::DecodedPicture& picture = *decoded;
    // As pitool decode: lines the file does not hold are not shown as its picture.
    if (!picture.lines.complete()) {
      set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, pi::cut_body_message(picture.lines));
      return nullptr;
    }
    const int width = picture.header.width;
    const int height = picture.header.height;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == nullptr) {
      set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "not enough memory for a " + std::to_string(width) + " x " +
                    std::to_string(height) + " picture");
      return nullptr;
    }
    const auto& levels = picture.header.palette;
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
      guchar* out = rows + static_cast<std::size_t>(y) * stride;
      const uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const auto& c = levels[in[x] & 15];
        out[x * 3] = pi::level_to_8bit(c[0]);
        out[x * 3 + 1] = pi::level_to_8bit(c[1]);
        out[x * 3 + 2] = pi::level_to_8bit(c[2]);
      }
    }
    return pixbuf;
  } catch (const std::bad_alloc&) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for the picture");
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_FAILED, "the picture could not be decoded");
  }
  return nullptr;
}

// Reads the header from the bytes so far and tells the size once it is whole: true, or false
// with the error set when the whole file's header is refused. Before the last piece, a header
// that does not read waits for more bytes (what refuses it is said once the file is whole, as
// for a file loaded at once); it is read again when the bytes so far have doubled, so that a long
// comment fed in small pieces costs no more than twice its length.
bool tell_size(Context& context, bool last, GError** error) {
  if (context.sized || (!last && context.bytes.size() < context.next_try)) return true;
  context.next_try = 2 * context.bytes.size();
  pi::PiHeader header;
  const int status = pi::read_picture_header(context.bytes, header);
  if (status != PI_OK && !last) return true;
  if (status != PI_OK) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, pi::status_text(status));
    return false;
  }
  context.sized = true;
  int width = header.width;
  int height = header.height;
  if (context.size_func) context.size_func(&width, &height, context.user_data);
  // A size of 0 asks for the size alone.
  context.size_only = width == 0 || height == 0;
  return true;
}

GdkPixbuf* load(FILE* file, GError** error) {
  try {
    std::vector<uint8_t> bytes;
    guchar block[65536];
    std::size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
      if (bytes.size() + got > MAX_FILE_BYTES) {
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is too large for a Pi picture");
        return nullptr;
      }
      bytes.insert(bytes.end(), block, block + got);
    }
    if (ferror(file)) {
      set_error(error, GDK_PIXBUF_ERROR_FAILED, "the file could not be read");
      return nullptr;
    }
    return decode(bytes, error);
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for the file");
  }
  return nullptr;
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  Context* context = new (std::nothrow) Context;
  if (context == nullptr) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to begin");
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
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is too large for a Pi picture");
    return FALSE;
  }
  // Past the header of a caller that wants the size alone, the rest of the file is not kept.
  if (context->size_only) return TRUE;
  try {
    context->bytes.insert(context->bytes.end(), buf, buf + size);
  } catch (...) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for the file");
    return FALSE;
  }
  return tell_size(*context, false, error) ? TRUE : FALSE;
}

// The whole file is in: the picture is decoded and handed over at once, unless the caller
// wanted its size alone.
gboolean stop_load(gpointer data, GError** error) {
  auto* context = static_cast<Context*>(data);
  gboolean ok = tell_size(*context, true, error) ? TRUE : FALSE;
  if (ok && !context->size_only) {
    GdkPixbuf* pixbuf = decode(context->bytes, error);
    ok = pixbuf != nullptr;
    if (ok) {
      if (context->prepared_func) context->prepared_func(pixbuf, nullptr, context->user_data);
      if (context->updated_func) {
        context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                              gdk_pixbuf_get_height(pixbuf), context->user_data);
      }
      g_object_unref(pixbuf);
    }
  }
  delete context;
  return ok;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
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
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}

}  // extern "C"
