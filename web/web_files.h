// The picture page's PNG files: a picture to be encoded has been decoded by the browser before
// pitool reads it.
#pragma once

#include "files/png.h"

namespace web {

// The picture the next decode_png gives, whatever bytes it is handed: the browser has decoded
// the page's file already (PNG, JPEG or any format it reads).
void hand_over_picture(files::PngImage image);

}  // namespace web
