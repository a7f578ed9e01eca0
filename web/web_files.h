// The picture page's PNG files: a picture to be encoded has been decoded by the browser before
// pitool reads it.
#pragma once

#include "files/png.h"

namespace web {

// The picture the next decode_png gives, whatever bytes it is handed: the browser has decoded
// the page's file already (PNG, JPEG or any format it reads).
void hand_over_picture(files::PngImage image);
// Drops a picture handed over that no decode took (its encode was refused before reading).
void forget_picture();

}  // namespace web
