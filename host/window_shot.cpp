#include "host/window_shot.h"

#include <cstdio>
#include <filesystem>

#include "files/host_files.h"
#include "files/png.h"

namespace host {

pi::Result<std::string> next_screenshot_path(const std::string& folder) {
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bmicheck-%04d.png", n);
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    // A name is taken only when something is seen to have it, a link to nothing too. One that
    // cannot be looked at (a folder too long or not searchable) is tried, and its write says
    // why it fails, rather than every number being passed over as taken.
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found ||
        ec) {
      return path.string();
    }
  }
  return pi::Fault{pi::Fault::Kind::unwritable,
                   "bmicheck-0001.png to bmicheck-9999.png are all taken"};
}

pi::Result<void> save_screenshot(const pc98::Frame& frame, const std::string& path) {
  return files::write_file(
      path, files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data()));
}

}  // namespace host
