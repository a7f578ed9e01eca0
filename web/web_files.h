// The picture page's files: pitool's files live in the module's memory file system, and a
// picture to be encoded has been decoded by the browser before pitool reads it.
#pragma once

#include "platform/png_io.h"

namespace web {

// The picture the next decode_png gives, whatever bytes it is handed: the browser has decoded
// the page's file already (PNG, JPEG or any format it reads).
void hand_over_picture(pc98::PngImage image);

}  // namespace web
