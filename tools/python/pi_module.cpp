// pillow_pi._pi: libpi for Python. The Pillow plug-in and the module's own functions
// (pillow_pi/__init__.py) stand on these; their statuses are returned, and the package turns
// them into its exceptions.
//
// Every call into the library, and the colour numbering before a write, runs with the GIL
// released, so that threads decode and encode at once. The input stays held as a buffer view
// meanwhile: a bytearray cannot be resized under a decode.
#include <pi/pi.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "libpi/levels.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/picture_colours.h"
#include "tools/picture_colours/quantize.h"
#include "tools/picture_colours/transparent_record.h"

namespace py = pybind11;

namespace {

// A read-only, contiguous view of a bytes-like object, held until it goes out of scope.
class Bytes {
 public:
  explicit Bytes(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const unsigned char* data() const { return static_cast<const unsigned char*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

py::dict info_dict(const pi_info& info) {
  py::dict out;
  out["width"] = info.width;
  out["height"] = info.height;
  out["position"] = info.has_position ? py::object(py::make_tuple(info.x, info.y)) : py::none();
  out["transparency"] = info.transparent >= 0 ? py::object(py::int_(info.transparent)) : py::none();
  out["aspect"] = py::make_tuple(info.aspect_x, info.aspect_y);
  py::list palette;
  for (const auto& c : info.palette) palette.append(py::make_tuple(c[0], c[1], c[2]));
  out["palette"] = palette;
  out["comment"] = py::bytes(info.comment == nullptr ? "" : info.comment, info.comment_size);
  return out;
}

py::tuple read_info(const py::object& data) {
  const Bytes bytes(data);
  pi_info info{};
  int status;
  {
    py::gil_scoped_release released;
    status = pi_read_info(bytes.data(), bytes.size(), &info);
  }
  if (status != PI_OK) return py::make_tuple(status, py::none());
  return py::make_tuple(status, info_dict(info));
}

// The picture as the library gives it: also a picture whose body ends early, with fewer lines
// from the file than its height.
py::tuple decode(const py::object& data) {
  const Bytes bytes(data);
  pi_info info{};
  int status;
  {
    py::gil_scoped_release released;
    status = pi_read_info(bytes.data(), bytes.size(), &info);
  }
  if (status != PI_OK) return py::make_tuple(status, py::none());
  // The pixels go straight into the bytes object that is returned.
  const std::size_t size = std::size_t{info.width} * info.height;
  auto pixels = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!pixels) throw py::error_already_set();
  unsigned lines_from_file = 0;
  {
    py::gil_scoped_release released;
    status =
        pi_decode_into(bytes.data(), bytes.size(), nullptr, PI_COLOUR_NUMBERS,
                       PyBytes_AS_STRING(pixels.ptr()), info.width, size, &info, &lines_from_file);
  }
  if (status != PI_OK && status != PI_SHORT_BODY) return py::make_tuple(status, py::none());
  py::dict out = info_dict(info);
  out["pixels"] = pixels;
  out["lines_from_file"] = lines_from_file;
  return py::make_tuple(status, out);
}

struct Options {
  std::string comment;
  std::optional<std::pair<int, int>> position;
  int transparent = -1;
  std::pair<unsigned, unsigned> aspect{0, 0};
};

// Writes the numbered picture; the status and the file's bytes (None on a status). The
// picture's own transparent colour, when it has one, is the file's; else the options'.
py::tuple encode(const picture_colours::Numbered& picture, const Options& options) {
  const pi_image image = picture_colours::pi_image_of(picture);
  pi_encode_options o;
  pi_encode_options_init(&o);
  o.comment = options.comment.data();
  o.comment_size = options.comment.size();
  if (options.position) {
    o.x = options.position->first;
    o.y = options.position->second;
    o.has_position = 1;
  }
  o.transparent = picture.transparent >= 0 ? picture.transparent : options.transparent;
  o.aspect_x = options.aspect.first;
  o.aspect_y = options.aspect.second;
  void* data = nullptr;
  size_t size = 0;
  int status;
  {
    py::gil_scoped_release released;
    status = picture_colours::encode_keeping_transparent(image, o, &data, &size);
  }
  if (status != PI_OK) return py::make_tuple(status, py::none());
  py::object out;
  try {
    out = py::bytes(static_cast<const char*>(data), size);
  } catch (...) {
    pi_free(data);
    throw;
  }
  pi_free(data);
  return py::make_tuple(status, out);
}

// From palette indices, one byte a pixel, their palette as red, green, blue bytes and each
// entry's alpha (entries past its end opaque).
py::tuple encode_indexed(unsigned width, unsigned height, const py::object& indices,
                         const py::object& palette, const py::object& alpha,
                         const Options& options) {
  const Bytes pixels(indices);
  const Bytes rgb(palette);
  const Bytes entry_alpha(alpha);
  if (pixels.size() != std::size_t{width} * height) throw py::value_error("not one byte a pixel");
  std::vector<picture_colours::Rgb> entries;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    entries.push_back({rgb.data()[i], rgb.data()[i + 1], rgb.data()[i + 2]});
  }
  const std::vector<uint8_t> alphas(entry_alpha.data(), entry_alpha.data() + entry_alpha.size());
  pi::Result<picture_colours::Numbered> picture = pi::Fault{};
  {
    py::gil_scoped_release released;
    picture = picture_colours::from_indexed(width, height, pixels.data(), width, entries, alphas);
  }
  if (!picture) throw py::value_error(picture.error().message);
  return encode(*picture, options);
}

// From red, green, blue bytes (and alpha, with four channels), reduced to 16 colours of levels
// first when `quantize`.
py::tuple encode_colours(unsigned width, unsigned height, const py::object& colours,
                         unsigned channels, bool quantize, const Options& options) {
  const Bytes pixels(colours);
  if (channels != 3 && channels != 4) throw py::value_error("not 3 or 4 channels");
  const std::size_t stride = std::size_t{width} * channels;
  if (pixels.size() != stride * height) throw py::value_error("not one colour a pixel");
  pi::Result<picture_colours::Numbered> picture = pi::Fault{};
  {
    py::gil_scoped_release released;
    if (quantize) {
      picture = picture_colours::quantized(width, height, pixels.data(), stride, channels);
    } else if (channels == 4) {
      picture = picture_colours::from_rgba(width, height, pixels.data(), stride);
    } else {
      picture = picture_colours::from_colours(width, height, pixels.data(), stride);
    }
  }
  if (!picture) throw py::value_error(picture.error().message);
  return encode(*picture, options);
}

// The palette's levels as 8-bit red, green, blue bytes, as the display shows them.
py::bytes rgb_palette(const std::vector<std::tuple<uint8_t, uint8_t, uint8_t>>& levels) {
  std::string out;
  for (const auto& [r, g, b] : levels) {
    out += static_cast<char>(pi::level_to_8bit(r));
    out += static_cast<char>(pi::level_to_8bit(g));
    out += static_cast<char>(pi::level_to_8bit(b));
  }
  return py::bytes(out);
}

}  // namespace

PYBIND11_MODULE(_pi, m) {
  m.doc() = "libpi, the Pi picture library, for pillow_pi";
  py::class_<Options>(m, "Options")
      .def(py::init<>())
      .def_readwrite("comment", &Options::comment)
      .def_readwrite("position", &Options::position)
      .def_readwrite("transparent", &Options::transparent)
      .def_readwrite("aspect", &Options::aspect);
  m.def("read_info", &read_info, "(status, the header's fields or None)");
  m.def("decode", &decode, "(status, the picture or None)");
  m.def("encode_indexed", &encode_indexed, "(status, the file's bytes or None)");
  m.def("encode_colours", &encode_colours, "(status, the file's bytes or None)");
  m.def("rgb_palette", &rgb_palette, "the palette's levels as 8-bit red, green, blue bytes");
  m.def(
      "comment_as_text",
      [](const py::bytes& bytes) { return picture_colours::comment_as_text(std::string(bytes)); },
      "a comment's bytes as text: UTF-8 when they are, else Shift-JIS");
  m.def(
      "comment_from_text",
      [](const std::string& text) { return py::bytes(picture_colours::comment_from_text(text)); },
      "the bytes of a comment given as text: Shift-JIS when every character has a form, else "
      "UTF-8");
  m.def("status_name", &pi_status_name);
  m.def("status_message", &pi_status_message);
  m.attr("OK") = int{PI_OK};
  m.attr("SHORT_FILE") = int{PI_SHORT_FILE};
  m.attr("SHORT_BODY") = int{PI_SHORT_BODY};
  m.attr("TOO_LARGE") = int{PI_TOO_LARGE};
  m.attr("__version__") = PILLOW_PI_VERSION;
  m.attr("libpi_version") = pi_version_string();
  m.attr("MAX_INPUT_BYTES") = PI_MAX_INPUT_BYTES;
}
