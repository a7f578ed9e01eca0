/*
 * Turns a key script's text into a list of steps in one left-to-right pass, stopping at the first
 * fault. Line and column are kept beside the index, so that each step and each fault carries its
 * place. Nothing is typed or waited for here: the steps are only recorded, in script order, for a
 * player to act on.
 */
#include "host/key_script.h"

#include "files/printable.h"

#include <cstdio>

namespace host {

namespace {

using Kind = ScriptStep::Kind;

std::string describe_byte(unsigned char c) {
  char text[48];
  std::snprintf(text, sizeof text, "the byte 0x%02x cannot be typed", c);
  return text;
}

}  // namespace

pi::Result<KeyScript> parse_key_script(std::string_view text) {
  if (text.size() > KEY_SCRIPT_MAX_BYTES) {
    return pi::Fault{
        pi::Fault::Kind::too_large,
        "1:1: the key script is larger than " + std::to_string(KEY_SCRIPT_MAX_BYTES) + " bytes"};
  }
  KeyScript script;
  int line = 1;
  int column = 1;
  std::size_t shots = 0;
  std::size_t i = 0;
  auto fail = [](int at_line, int at_column, const std::string& what) {
    return pi::Fault{pi::Fault::Kind::bad_file,
                     std::to_string(at_line) + ":" + std::to_string(at_column) + ": " + what};
  };
  auto add = [&](ScriptStep step, int at_column) {
    step.line = line;
    step.column = at_column;
    script.steps.push_back(std::move(step));
  };

  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only a '#' in column 1 opens a comment; after a tab or any other character it is typed. The
    // newline is left for the branch below, which counts the line.
    if (column == 1 && c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\t') {
      ++i;
      ++column;
      continue;
    }
    if (c == '<') {
      // Stopping at a newline as well keeps a forgotten '>' from swallowing the lines that follow,
      // and lets the fault point at the '<'.
      const std::size_t close = text.find_first_of(">\n", i + 1);
      if (close == std::string_view::npos || text[close] != '>') {
        return fail(line, column, "'<' without its '>' on the same line (a literal '<' is <lt>)");
      }
      const std::string_view token = text.substr(i + 1, close - i - 1);
      const int at = column;
      ScriptStep step;
      if (const auto key = pc98::key::named(token)) {
        if (key->control) {
          step.kind = Kind::control;
          step.control = *key->control;
        } else {
          step.bytes = key->bytes;
        }
      } else if (token == "lt") {
        step.bytes = "<";
      } else if (token == "wait") {
        step.kind = Kind::wait_key;
      } else if (token == "wait pause") {
        step.kind = Kind::wait_pause;
      } else if (token == "shot" || token.substr(0, 5) == "shot ") {
        // A bare "shot" is let in too: its substr(4) is empty, so it gets the fault about the
        // name.
        step.kind = Kind::shot;
        // Spaces around the name are the token's layout, not the file's name.
        std::string_view name = token.substr(4);
        const std::size_t first = name.find_first_not_of(' ');
        // For the token "shot  a b " the rest is "  a b ": first is 2, the last non-space is at 4,
        // and the length 3 gives "a b".
        name = first == std::string_view::npos
                   ? std::string_view{}
                   : name.substr(first, name.find_last_not_of(' ') - first + 1);
        step.name = std::string(name);
        if (step.name.empty()) return fail(line, at, "<shot NAME> needs a name");
        if (++shots > KEY_SCRIPT_MAX_SHOTS) {
          return fail(line, at,
                      "more than " + std::to_string(KEY_SCRIPT_MAX_SHOTS) + " shots in one script");
        }
        for (unsigned char n : step.name) {
          if (n < 0x20 || n > 0x7e) return fail(line, at, "a shot's name is printable ASCII");
        }
      } else {
        return fail(line, at, "unknown token <" + files::printable(std::string(token)) + ">");
      }
      add(std::move(step), at);
      // With <lt> at index 10, close is 13: the column grows by 4 and i becomes 14.
      column += static_cast<int>(close - i + 1);
      i = close + 1;
      continue;
    }
    if (c < 0x20 || c > 0x7e) return fail(line, column, describe_byte(c));
    ScriptStep step;
    step.bytes = std::string(1, static_cast<char>(c));
    add(std::move(step), column);
    ++column;
    ++i;
  }
  return script;
}

}  // namespace host
