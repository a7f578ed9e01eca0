// The table of picture cases (cases.tsv beside this file) as C++ runners read it. The format is
// in README.md beside this file.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace picture_cases {

struct Case {
  std::string name;
  std::string action;  // read, round_trip, write, refuse_read, refuse_write
  std::string file;    // relative to the table's folder
  std::multimap<std::string, std::string> expect;
  std::string what;

  bool has(const std::string& key) const { return expect.count(key) != 0; }
  // The key's value; the first when it repeats.
  const std::string& value(const std::string& key) const {
    const auto found = expect.find(key);
    if (found == expect.end()) throw std::runtime_error(name + ": no " + key);
    return found->second;
  }
  std::vector<std::string> values(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [at, end] = expect.equal_range(key); at != end; ++at) out.push_back(at->second);
    return out;
  }
  // kept=comment,position,...: whether the name is among them.
  bool keeps(const std::string& field) const {
    if (!has("kept")) return false;
    std::stringstream list(value("kept"));
    for (std::string item; std::getline(list, item, ',');) {
      if (item == field) return true;
    }
    return false;
  }
};

// A row as test frameworks print it: its name.
inline void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Hex as bytes ("8365" is "\x83\x65").
inline std::string from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex: " + hex);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// "24,300" as the two numbers.
inline std::pair<int, int> pair_of(const std::string& text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) throw std::runtime_error("not n,m: " + text);
  return {std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
}

// Every row of the table at path.
inline std::vector<Case> read_cases(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::stringstream split(line);
    for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
    if (columns.size() != 5) throw std::runtime_error(path + ": not five columns: " + line);
    Case c{columns[0], columns[1], columns[2], {}, columns[4]};
    std::stringstream words(columns[3]);
    for (std::string word; words >> word;) {
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos)
        throw std::runtime_error(c.name + ": not key=value: " + word);
      c.expect.emplace(word.substr(0, equals), word.substr(equals + 1));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// What a surface read or wrote, as far as it can tell; what it cannot tell stays empty, and a
// row's key about it is then named as not checked.
struct Picture {
  std::optional<std::string> status;  // a libpi status name
  std::optional<unsigned> width, height, lines;
  std::optional<std::string> comment;                          // the bytes
  std::optional<std::string> text;                             // the comment as text, UTF-8
  std::optional<std::optional<std::pair<int, int>>> position;  // told, and none or x,y
  std::optional<int> transparent;                              // -1: none
  std::optional<std::pair<int, int>> aspect;
  std::optional<std::pair<int, int>> shape;     // a pixel's width to its height, as shown
  std::optional<unsigned> colours;              // colour numbers the pixels use
  std::optional<std::vector<uint8_t>> palette;  // 48 levels
  std::optional<std::vector<uint8_t>> pixels;   // colour numbers
  std::function<std::optional<int>(int x, int y)> alpha_at;  // 0-255; empty: cannot tell
};

struct Checked {
  std::vector<std::string> faults;
  std::vector<std::string> not_told;  // keys the surface cannot tell
};

namespace detail {

inline std::string shown(const std::pair<int, int>& p) {
  return std::to_string(p.first) + "," + std::to_string(p.second);
}

template <typename T, typename Same>
void compare(Checked& out, const std::string& key, const std::optional<T>& seen, Same same,
             const std::string& wanted, const std::string& got_text) {
  if (!seen) {
    out.not_told.push_back(key);
  } else if (!same(*seen)) {
    out.faults.push_back(key + ": wanted " + wanted + ", got " + got_text);
  }
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace detail

// Holds the picture to every expectation of the row but kept (see kept_faults) and given_text
// (what the runner gives).
inline Checked check(const Case& c, const Picture& p) {
  Checked out;
  using detail::compare;
  for (const auto& [key, value] : c.expect) {
    if (key == "kept" || key == "given_text" || key == "says") continue;
    if (key == "status") {
      compare(
          out, key, p.status, [&](const std::string& s) { return s == value; }, value,
          p.status.value_or(""));
    } else if (key == "width" || key == "height" || key == "lines" || key == "colours") {
      const auto& seen = key == "width"    ? p.width
                         : key == "height" ? p.height
                         : key == "lines"  ? p.lines
                                           : p.colours;
      compare(
          out, key, seen, [&](unsigned n) { return std::to_string(n) == value; }, value,
          seen ? std::to_string(*seen) : "");
    } else if (key == "comment") {
      compare(
          out, key, p.comment, [&](const std::string& b) { return detail::hex(b) == value; }, value,
          p.comment ? detail::hex(*p.comment) : "");
    } else if (key == "text") {
      compare(
          out, key, p.text, [&](const std::string& t) { return detail::hex(t) == value; }, value,
          p.text ? detail::hex(*p.text) : "");
    } else if (key == "position") {
      const auto want = value == "-" ? std::optional<std::pair<int, int>>{} : pair_of(value);
      compare(
          out, key, p.position,
          [&](const std::optional<std::pair<int, int>>& at) { return at == want; }, value,
          p.position && *p.position ? detail::shown(**p.position) : "-");
    } else if (key == "transparent") {
      compare(
          out, key, p.transparent, [&](int t) { return std::to_string(t) == value; }, value,
          p.transparent ? std::to_string(*p.transparent) : "");
    } else if (key == "aspect" || key == "shape") {
      const auto& seen = key == "aspect" ? p.aspect : p.shape;
      compare(
          out, key, seen, [&](const std::pair<int, int>& a) { return a == pair_of(value); }, value,
          seen ? detail::shown(*seen) : "");
    } else if (key == "transparent_at" || key == "opaque_at") {
      if (!p.alpha_at) {
        out.not_told.push_back(key);
        continue;
      }
      const auto [x, y] = pair_of(value);
      const std::optional<int> alpha = p.alpha_at(x, y);
      const int want = key == "transparent_at" ? 0 : 255;
      if (alpha != want) {
        out.faults.push_back(key + " " + value + ": alpha " +
                             (alpha ? std::to_string(*alpha) : std::string("unknown")));
      }
    } else {
      out.faults.push_back("unknown key " + key);
    }
  }
  return out;
}

// The kept fields that differ between the picture read and the one written from it.
inline Checked kept_faults(const Case& c, const Picture& read, const Picture& written) {
  Checked out;
  const auto same = [&](const std::string& field, const auto& a, const auto& b) {
    if (!c.keeps(field)) return;
    if (!a || !b) {
      out.not_told.push_back("kept " + field);
    } else if (*a != *b) {
      out.faults.push_back("kept " + field + ": not the same after the write");
    }
  };
  same("comment", read.comment, written.comment);
  same("position", read.position, written.position);
  same("transparent", read.transparent, written.transparent);
  same("aspect", read.aspect, written.aspect);
  same("palette", read.palette, written.palette);
  same("pixels", read.pixels, written.pixels);
  return out;
}

// The faults of a check, for the runner to report, a key not told among them unless the
// surface's `excused` gives the reason it cannot tell it, which goes to `notes`.
inline std::vector<std::string> failures(const Case& c, const Checked& checked,
                                         const std::map<std::string, std::string>& excused,
                                         std::ostream& notes) {
  std::vector<std::string> out;
  for (const std::string& fault : checked.faults) out.push_back(c.name + ": " + fault);
  for (const std::string& key : checked.not_told) {
    const auto reason = excused.find(key);
    if (reason == excused.end()) {
      out.push_back(c.name + ": " + key + " is not told, and no reason is given");
    } else {
      notes << c.name << ": " << key << " not checked: " << reason->second << "\n";
    }
  }
  return out;
}

// The folder of the table and its pictures.
inline std::string folder_of(const std::string& table) {
  const std::size_t slash = table.rfind('/');
  return slash == std::string::npos ? "." : table.substr(0, slash);
}

}  // namespace picture_cases
