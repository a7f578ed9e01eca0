#include "host/window_keys.h"

namespace host {
namespace {

KeyAction type(std::string bytes) {
  return {KeyAction::Kind::type, std::move(bytes), {}};
}
KeyAction type(char byte) {
  return type(std::string(1, byte));
}
KeyAction control(pc98::ControlKey k) {
  return {KeyAction::Kind::control, {}, k};
}
KeyAction window_order(KeyAction::Kind kind, bool repeat) {
  // A held key repeats characters, never orders to the window.
  return repeat ? KeyAction{} : KeyAction{kind, {}, {}};
}

}  // namespace

KeyAction key_action(SDL_Keycode sym, Uint16 mod, bool repeat) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      if (alt) return window_order(KeyAction::Kind::toggle_full_screen, repeat);
      return type(pc98::key::ENTER);
    case SDLK_BACKSPACE:
      return type(pc98::key::BACKSPACE);
    case SDLK_ESCAPE:
      return type(pc98::key::ESCAPE);
    case SDLK_TAB:
      return type(pc98::key::TAB);
    case SDLK_UP:
      return type(pc98::key::UP);
    case SDLK_DOWN:
      return type(pc98::key::DOWN);
    case SDLK_LEFT:
      return type(pc98::key::LEFT);
    case SDLK_RIGHT:
      return type(pc98::key::RIGHT);
    case SDLK_F12:
      return window_order(KeyAction::Kind::screenshot, repeat);
    // The break and pause keys act once a press: a held CTRL+S must not toggle the hold on
    // and off at the desktop's repeat rate.
    case SDLK_PAUSE:
    // F11 is STOP too, for keyboards without Pause/Break: the machine has no F11, and no line
    // of digits is typed with it.
    case SDLK_F11:
      return repeat ? KeyAction{} : control(pc98::ControlKey::stop);
    default:
      break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F10) return type(pc98::key::function_key(sym - SDLK_F1 + 1));
  // Alt+A: the machine has no Alt, so no key of it is lost. Its letter comes as text too, which
  // the window drops (text_is_order).
  if (text_is_order(sym, mod)) return window_order(KeyAction::Kind::toggle_aspect, repeat);
  if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
    if (sym == SDLK_c) return repeat ? KeyAction{} : control(pc98::ControlKey::ctrl_c);
    if (sym == SDLK_s) return repeat ? KeyAction{} : control(pc98::ControlKey::ctrl_s);
    // Any other CTRL with a letter is that letter's control code, as on the machine.
    return type(static_cast<char>(sym - SDLK_a + 1));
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
      if (*p >= 0x20 && *p < 0x7f) keys.emplace_back(1, static_cast<char>(*p));
      ++p;
      continue;
    }
    // Decode one UTF-8 sequence; a malformed one is skipped a byte at a time.
    int length = (*p & 0xe0) == 0xc0 ? 2 : (*p & 0xf0) == 0xe0 ? 3 : (*p & 0xf8) == 0xf0 ? 4 : 1;
    char32_t c = length == 1 ? 0 : (*p & (0x7f >> length));
    int i = 1;
    for (; i < length && (p[i] & 0xc0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3f);
    if (i < length) length = 1;
    // U+FF61-U+FF9F, the half-width katakana, are the machine's bytes 0xa1-0xdf.
    if (length == 3 && c >= 0xff61 && c <= 0xff9f)
      keys.emplace_back(1, static_cast<char>(0xa1 + (c - 0xff61)));
    p += length;
  }
  return keys;
}

}  // namespace host
