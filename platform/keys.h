// The machine's keys, and the one vocabulary of their names that every front end translates
// into: the key script's tokens, the window's keys and the page's events all end here.
//
// A key of the machine is either bytes for its key buffer (one-byte keys are their byte; keys
// without a one-byte code are two bytes, a zero byte then the key's code) or a press of the
// break and pause keys, which the program's own handlers take at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

enum class ControlKey { stop, ctrl_c, ctrl_s };

// The keys the machine's key buffer holds; more are dropped.
inline constexpr std::size_t KEY_ROOM = 16;

namespace key {
inline constexpr char ENTER = 13;
inline constexpr char BACKSPACE = 8;
inline constexpr char ESCAPE = 27;
inline constexpr char TAB = 9;
inline const std::string UP{'\0', '\x48'};
inline const std::string DOWN{'\0', '\x50'};
inline const std::string LEFT{'\0', '\x4b'};
inline const std::string RIGHT{'\0', '\x4d'};
// F1 .. F10: '\0' followed by 0x3b .. 0x44.
std::string function_key(int n);

// What a front end hands the machine for one key going down.
struct Key {
  std::string bytes;                  // for the key buffer, when control is empty
  std::optional<ControlKey> control;  // a break or pause press
  bool operator==(const Key&) const = default;
};

// The keys that have a name, by the names the key script writes between angle brackets:
//   Enter BS Esc Tab Up Down Left Right F1 .. F10   keys for the buffer
//   STOP CTRL-C CTRL-S                               the break and pause keys
struct NamedKey {
  std::string name;
  Key key;
};
const std::vector<NamedKey>& named_keys();
// The key of a name; empty for a name that is not in the table.
std::optional<Key> named(std::string_view name);

// CTRL held with a letter ('a'-'z', either case): CTRL+C and CTRL+S are the break and pause
// keys, any other letter its control code (CTRL+A is 1). Empty for anything but a letter.
std::optional<Key> ctrl_letter(char32_t letter);

// A typed character as the byte of its key: printable ASCII is its own byte, the half-width
// katakana U+FF61-U+FF9F are the machine's 0xa1-0xdf. Empty for a character the machine's
// keyboard does not have.
std::optional<char> typed_byte(char32_t code_point);
}  // namespace key

}  // namespace pc98
