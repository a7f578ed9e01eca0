// The table of picture cases (tests/pictures/cases.tsv) through the C API: a Pi file read with
// pi_decode (and pi_decode_into for its alpha), a PNG written as the plug-ins write one, through
// the shared colour numbering and comment rule and then pi_encode.
#include <gtest/gtest.h>
#include <pi/pi.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files/png.h"
#include "tests/holds.h"
#include "tests/pictures/cases.h"
#include "tools/picture_colours/comment_text.h"
#include "tools/picture_colours/picture_colours.h"

namespace {

using picture_cases::Case;
using picture_cases::Picture;

// Makes one test of each case that read_cases takes from the table, and the case's action picks
// its route. A read goes from bytes_of through read_pi into a Picture, which picture_cases::check
// compares with the row. A write goes through write_png first, and the bytes it makes come back
// through read_pi for the same check. A round trip adds write_again between two readings, which
// are held to the row and then to each other. A refused write is judged by the text that write_png
// leaves in its error argument.
const std::string TABLE = BMICHECK_CASES_TABLE;

// What the C API cannot tell, and why.
const std::map<std::string, std::string> NOT_TOLD = {
    {"shape", "the C API gives the aspect bytes, not a way to show the pixels"},
};

std::vector<uint8_t> bytes_of(const std::string& file) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(holds(files::read_file(picture_cases::folder_of(TABLE) + "/" + file), bytes))
      << error;
  return bytes;
}

// A refused file gives a Picture with little more than its status name, and its pixels stay unset,
// which the refuse_read cases rely on. PI_SHORT_BODY is no refusal here: its picture is filled in
// like a whole one.
Picture read_pi(const std::vector<uint8_t>& file) {
  Picture p;
  pi_image image{};
  const int status = pi_decode(file.data(), file.size(), &image);
  p.status = pi_status_name(status);
  if (status != PI_OK && status != PI_SHORT_BODY) return p;
  if (image.pixels == nullptr) {
    ADD_FAILURE() << pi_status_name(status) << " without the picture";
    return p;
  }
  const pi_info& info = image.info;
  p.width = info.width;
  p.height = info.height;
  p.lines = image.lines_from_file;
  p.comment = std::string(info.comment, info.comment_size);
  p.text = picture_colours::comment_as_text(*p.comment);
  p.position = info.has_position ? std::optional(std::pair{info.x, info.y}) : std::nullopt;
  p.transparent = info.transparent;
  p.aspect = std::pair{static_cast<int>(info.aspect_x), static_cast<int>(info.aspect_y)};
  // The 48 bytes are sixteen entries of three, copied in one run because the array's rows lie end
  // to end.
  p.palette = std::vector<uint8_t>(&info.palette[0][0], &info.palette[0][0] + 48);
  p.pixels =
      std::vector<uint8_t>(image.pixels, image.pixels + std::size_t{info.width} * info.height);
  // Counts the colour numbers in use, not the palette's entries: pixels 3, 3, 7 give 2.
  p.colours = static_cast<unsigned>(std::set<uint8_t>(p.pixels->begin(), p.pixels->end()).size());
  pi_image_free(&image);
  // The alpha as RGBA gives it, straight into a buffer of ours.
  auto rgba = std::make_shared<std::vector<uint8_t>>(std::size_t{info.width} * info.height * 4);
  const int into = pi_decode_into(file.data(), file.size(), nullptr, PI_RGBA8, rgba->data(),
                                  std::size_t{info.width} * 4, rgba->size(), nullptr, nullptr);
  EXPECT_EQ(into, status);
  const unsigned width = info.width;
  // The lambda holds its own share of the buffer, so the alpha can still be asked for after this
  // function has returned.
  p.alpha_at = [rgba, width](int x, int y) -> std::optional<int> {
    return (*rgba)[(std::size_t(y) * width + std::size_t(x)) * 4 + 3];
  };
  return p;
}

// The PNG as the plug-ins write a picture: numbered with its alpha, the comment given as text
// when the row gives it. false with the refusal in `error`.
bool write_png(const Case& c, std::vector<uint8_t>& file, std::string& error) {
  files::PngImage png;
  if (!holds(files::decode_png(bytes_of(c.file)), png)) return false;
  picture_colours::Numbered numbered;
  const auto w = static_cast<unsigned>(png.width);
  const auto h = static_cast<unsigned>(png.height);
  pi::Result<picture_colours::Numbered> made = pi::Fault{};
  if (png.paletted) {
    std::vector<picture_colours::Rgb> palette;
    for (const files::Rgb8& e : png.palette) palette.push_back({e.r, e.g, e.b});
    // An entry that no pixel uses keeps 255, opaque.
    std::vector<uint8_t> alpha(palette.size(), 255);
    // Each pixel's alpha goes to its palette entry: pixel 5 with index 2 sets alpha[2] from
    // rgba[23]. Where pixels of one entry differ, the last one stands.
    for (std::size_t i = 0; i < png.indices.size(); ++i)
      alpha[png.indices[i]] = png.rgba[4 * i + 3];
    made = picture_colours::from_indexed(w, h, png.indices.data(), w, palette, alpha);
  } else {
    made = picture_colours::from_rgba(w, h, png.rgba.data(), std::size_t{w} * 4);
  }
  if (!made) {
    error = made.error().message;
    return false;
  }
  numbered = std::move(made).value();
  pi_encode_options options;
  pi_encode_options_init(&options);
  std::string comment;
  if (c.has("given_text")) {
    comment = picture_colours::comment_from_text(picture_cases::from_hex(c.value("given_text")));
  }
  // The options take a bare pointer, so the string is declared outside the if above and lives
  // until pi_encode has returned.
  options.comment = comment.data();
  options.comment_size = comment.size();
  options.transparent = numbered.transparent;
  const pi_image image = picture_colours::pi_image_of(numbered);
  void* data = nullptr;
  size_t size = 0;
  const int status = pi_encode(&image, &options, &data, &size);
  if (status != PI_OK) {
    error = pi_status_message(status);
    return false;
  }
  file.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  pi_free(data);
  return true;
}

// A decoded picture written again with every field it read, the comment as its bytes.
std::vector<uint8_t> write_again(const std::vector<uint8_t>& original) {
  pi_image image{};
  // Stricter than read_pi: a short body counts as a failure here, so a round trip needs a file
  // that decodes whole.
  EXPECT_EQ(pi_decode(original.data(), original.size(), &image), PI_OK);
  pi_encode_options options;
  pi_encode_options_from_info(&options, &image.info);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pi_encode(&image, &options, &data, &size), PI_OK);
  std::vector<uint8_t> file(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  pi_free(data);
  pi_image_free(&image);
  return file;
}

// Every failure is added without stopping the test, so one run shows all that is wrong with a
// case.
void expect_holds(const Case& c, const picture_cases::Checked& checked) {
  for (const std::string& f : picture_cases::failures(c, checked, NOT_TOLD, std::cout)) {
    ADD_FAILURE() << f;
  }
}

class CApiCases : public testing::TestWithParam<Case> {};

TEST_P(CApiCases, Holds) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name + ": " + c.what);
  if (c.action == "read" || c.action == "refuse_read") {
    const Picture p = read_pi(bytes_of(c.file));
    if (c.action == "refuse_read") {
      EXPECT_FALSE(p.pixels) << "a picture from a refused file";
    }
    expect_holds(c, picture_cases::check(c, p));
  } else if (c.action == "round_trip") {
    const std::vector<uint8_t> original = bytes_of(c.file);
    const Picture read = read_pi(original);
    const Picture written = read_pi(write_again(original));
    // Both readings are held to the same row, so a field lost in writing shows up even where the
    // first reading was right.
    expect_holds(c, picture_cases::check(c, read));
    expect_holds(c, picture_cases::check(c, written));
    expect_holds(c, picture_cases::kept_faults(c, read, written));
  } else if (c.action == "write" || c.action == "refuse_write") {
    std::vector<uint8_t> file;
    std::string error;
    const bool written = write_png(c, file, error);
    if (c.action == "write") {
      // Stops the test here, since write_png fills the file only when it succeeds.
      ASSERT_TRUE(written) << error;
      expect_holds(c, picture_cases::check(c, read_pi(file)));
    } else {
      EXPECT_FALSE(written) << "a file written of a picture to refuse";
      // The row gives just a part of the message, found anywhere in it.
      EXPECT_NE(error.find(c.value("says")), std::string::npos) << error;
    }
  } else {
    // Without this branch a misspelt action in the table would pass with nothing checked.
    FAIL() << "an action the runner does not know: " << c.action;
  }
}

// The row's name becomes the test's name, so it must be unique and made of letters, digits and
// underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Table, CApiCases, testing::ValuesIn(picture_cases::read_cases(TABLE)),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
