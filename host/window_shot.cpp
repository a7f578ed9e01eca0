#include "host/window_shot.h"

#include <cstdio>
#include <filesystem>

#include "files/host_files.h"
#include "files/png.h"

namespace host {

std::string next_screenshot_path(const std::string& folder) {
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bmicheck-%04d.png", n);
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return path.string();
  }
  return {};
}

bool save_screenshot(const pc98::Frame& frame, const std::string& path, std::string& error) {
  const std::vector<uint8_t> png =
      files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
  return files::write_file(path, png, error);
}

}  // namespace host
