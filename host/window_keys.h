// What a key of the desktop keyboard does: a key for the machine's key buffer, a press of the
// break or pause keys, or an order to the window itself.
#pragma once

#include <SDL.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc98.h"

namespace host {

struct KeyAction {
  enum class Kind { none, type, control, toggle_full_screen, toggle_aspect, screenshot };
  Kind kind = Kind::none;
  std::string bytes;                                  // Kind::type: the key's one or two bytes
  pc98::ControlKey control = pc98::ControlKey::stop;  // Kind::control
  bool operator==(const KeyAction&) const = default;
};

// The desktop's keys that are the machine's named keys (platform/keys.h), by those names. CTRL
// with a letter and typed characters reach the machine through the same table's rules.
const std::vector<std::pair<SDL_Keycode, std::string_view>>& window_named_keys();

// A key going down (repeat: the desktop's key repeat sent it again). Characters come as text
// (text_keys), so a character key without CTRL does nothing here.
KeyAction key_action(SDL_Keycode sym, Uint16 mod, bool repeat);

// Whether the text that this key going down brings (SDL sends it right after the key) belongs
// to a window order and is not to be typed: the letter of Alt+A.
bool text_is_order(SDL_Keycode sym, Uint16 mod);

// The keys of typed text (UTF-8), one byte each: printable ASCII and the half-width katakana,
// which the machine's keyboard has. Anything else has no key there and is dropped.
std::vector<std::string> text_keys(const char* utf8);

}  // namespace host
