// Screenshots of the window: bmicheck-NNNN.png, numbered from 0001, in a folder.
#pragma once

#include <string>

#include "libpi/result.h"
#include "platform/renderer.h"

namespace host {

// The first name bmicheck-NNNN.png not yet taken in folder ("" is the current directory); an
// unwritable fault when all 9,999 are.
pi::Result<std::string> next_screenshot_path(const std::string& folder);

// Saves the frame as the PNG `path`; else an unwritable fault whose message names the file.
pi::Result<void> save_screenshot(const pc98::Frame& frame, const std::string& path);

}  // namespace host
