#include "host/window_keys.h"

namespace host {
namespace {

KeyAction machine_key(const pc98::key::Key& k, bool repeat) {
  // The break and pause keys act once a press: a held CTRL+S must not toggle the hold on and
  // off at the desktop's repeat rate.
  if (k.control) return repeat ? KeyAction{} : KeyAction{KeyAction::Kind::control, {}, *k.control};
  return {KeyAction::Kind::type, k.bytes, {}};
}
KeyAction window_order(KeyAction::Kind kind, bool repeat) {
  // A held key repeats characters, never orders to the window.
  return repeat ? KeyAction{} : KeyAction{kind, {}, {}};
}

}  // namespace

const std::vector<std::pair<SDL_Keycode, std::string_view>>& window_named_keys() {
  static const std::vector<std::pair<SDL_Keycode, std::string_view>> keys = [] {
    std::vector<std::pair<SDL_Keycode, std::string_view>> k{
        {SDLK_RETURN, "Enter"},
        {SDLK_KP_ENTER, "Enter"},
        {SDLK_BACKSPACE, "BS"},
        {SDLK_ESCAPE, "Esc"},
        {SDLK_TAB, "Tab"},
        {SDLK_UP, "Up"},
        {SDLK_DOWN, "Down"},
        {SDLK_LEFT, "Left"},
        {SDLK_RIGHT, "Right"},
        {SDLK_PAUSE, "STOP"},
        // F11 is STOP too, for keyboards without Pause/Break: the machine has no F11, and no
        // line of digits is typed with it.
        {SDLK_F11, "STOP"},
    };
    static const char* const function_keys[] = {"F1", "F2", "F3", "F4", "F5",
                                                "F6", "F7", "F8", "F9", "F10"};
    for (int n = 0; n < 10; ++n) k.emplace_back(SDLK_F1 + n, function_keys[n]);
    return k;
  }();
  return keys;
}

KeyAction key_action(SDL_Keycode sym, Uint16 mod, bool repeat) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  if (alt && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER))
    return window_order(KeyAction::Kind::toggle_full_screen, repeat);
  if (sym == SDLK_F12) return window_order(KeyAction::Kind::screenshot, repeat);
  for (const auto& [desktop_key, name] : window_named_keys()) {
    if (desktop_key == sym) return machine_key(*pc98::key::named(name), repeat);
  }
  // Alt+A: the machine has no Alt, so no key of it is lost. Its letter comes as text too, which
  // the window drops (text_is_order).
  if (text_is_order(sym, mod)) return window_order(KeyAction::Kind::toggle_aspect, repeat);
  if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
    return machine_key(*pc98::key::ctrl_letter(static_cast<char32_t>(sym)), repeat);
  }
  return {};
}

bool text_is_order(SDL_Keycode sym, Uint16 mod) {
  return sym == SDLK_a && (mod & KMOD_ALT) != 0 && (mod & KMOD_CTRL) == 0;
}

std::vector<std::string> text_keys(const char* utf8) {
  std::vector<std::string> keys;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    if (*p < 0x80) {
      if (const auto byte = pc98::key::typed_byte(*p)) keys.emplace_back(1, *byte);
      ++p;
      continue;
    }
    // Decode one UTF-8 sequence; a malformed one is skipped a byte at a time.
    int length = (*p & 0xe0) == 0xc0 ? 2 : (*p & 0xf0) == 0xe0 ? 3 : (*p & 0xf8) == 0xf0 ? 4 : 1;
    char32_t c = length == 1 ? 0 : (*p & (0x7f >> length));
    int i = 1;
    for (; i < length && (p[i] & 0xc0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3f);
    if (i < length) length = 1;
    // Only a character's shortest form is that character.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (length > 1 && c >= least) {
      if (const auto byte = pc98::key::typed_byte(c)) keys.emplace_back(1, *byte);
    }
    p += length;
  }
  return keys;
}

}  // namespace host
