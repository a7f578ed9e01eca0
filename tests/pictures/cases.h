// The table of picture cases (cases.tsv beside this file) as C++ runners read it. The format is
// in README.md beside this file.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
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
      if (equals == std::string::npos) throw std::runtime_error(c.name + ": not key=value: " + word);
      c.expect.emplace(word.substr(0, equals), word.substr(equals + 1));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace picture_cases
