/*
 * Turns key names, CTRL letters and typed characters into the keys handed to the machine, with
 * CTRL+C and CTRL+S looked up in the same table as the named keys.
 */
#include "platform/keys.h"

namespace pc98::key {

std::string function_key(int n) {
  // A list of two chars keeps the leading zero byte, at which a C string literal would end.
  return std::string{'\0', static_cast<char>(0x3a + n)};
}

const std::vector<NamedKey>& named_keys() {
  static const std::vector<NamedKey> keys = [] {
    const auto byte = [](char c) { return Key{std::string(1, c), {}}; };
    std::vector<NamedKey> k{
        {"Enter", byte(ENTER)},  {"BS", byte(BACKSPACE)},   {"Esc", byte(ESCAPE)},
        {"Tab", byte(TAB)},      {"Up", Key{UP, {}}},       {"Down", Key{DOWN, {}}},
        {"Left", Key{LEFT, {}}}, {"Right", Key{RIGHT, {}}},
    };
    for (int n = 1; n <= 10; ++n) k.push_back({"F" + std::to_string(n), Key{function_key(n), {}}});
    k.push_back({"STOP", Key{{}, ControlKey::stop}});
    k.push_back({"CTRL-C", Key{{}, ControlKey::ctrl_c}});
    k.push_back({"CTRL-S", Key{{}, ControlKey::ctrl_s}});
    return k;
  }();
  return keys;
}

std::optional<Key> named(std::string_view name) {
  for (const NamedKey& k : named_keys()) {
    if (k.name == name) return k.key;
  }
  return std::nullopt;
}

std::optional<Key> ctrl_letter(char32_t letter) {
  if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
  if (letter < 'a' || letter > 'z') return std::nullopt;
  // These two are caught before the general rule, which would make CTRL+C the plain byte 3 instead
  // of a control press.
  if (letter == 'c') return named("CTRL-C");
  if (letter == 's') return named("CTRL-S");
  return Key{std::string(1, static_cast<char>(letter - 'a' + 1)), {}};
}

std::optional<char> typed_byte(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7f) return static_cast<char>(code_point);
  // U+FF71 is 0x10 past U+FF61 and so becomes 0xb1.
  if (code_point >= 0xff61 && code_point <= 0xff9f)
    return static_cast<char>(0xa1 + (code_point - 0xff61));
  return std::nullopt;
}

}  // namespace pc98::key
