// Names for the cases of a parameterised test, so that a failing case names itself and
// `ctest -R` can pick one: a case's `what`, or a plain value as it prints, with every run of
// characters other than letters and digits made one underscore.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace test_support {

inline std::string case_name(const std::string& text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Pieces for a case_what: a number with its sign in words, a byte or word in hex, a text with its
// signs and spaces in words (so that "-5", "+5" and "5" stay apart), a list.
inline std::string number(long long value) {
  return value < 0 ? "minus_" + std::to_string(-value) : std::to_string(value);
}
inline std::string hex(unsigned value, int digits = 2) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 15];
  return out;
}
inline std::string spelled(const std::string& text) {
  static const std::pair<char, const char*> words[] = {
      {'-', "minus"},      {'+', "plus"},  {'.', "dot"},      {' ', "space"},  {',', "comma"},
      {'<', "lt"},         {'>', "gt"},    {'\n', "newline"}, {'\r', "cr"},    {'\t', "tab"},
      {'\\', "backslash"}, {'/', "slash"}, {':', "colon"},    {'#', "hash"},   {'@', "at"},
      {'=', "equals"},     {'*', "star"},  {'\'', "quote"},   {'"', "dquote"}, {'_', "underscore"},
  };
  if (text.empty()) return "empty";
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
      continue;
    }
    std::string word = "x" + hex(static_cast<unsigned char>(c));
    for (const auto& [sign, name] : words) {
      if (sign == c) word = name;
    }
    out += "_" + word + "_";
  }
  return out;
}
template <class List, class Piece>
std::string joined(const List& list, Piece piece) {
  if (list.empty()) return "none";
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : "_") + piece(item);
  return out;
}

// INSTANTIATE_TEST_SUITE_P(Prefix, Suite, cases, test_support::CaseName{}). A case is named by a
// case_what(case) beside its struct, for a table whose columns say it all or whose `what` is not
// the case's name, else by its `what` or `name`; numbers and strings name themselves.
struct CaseName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    if constexpr (requires { std::string(case_what(info.param)); }) {
      return case_name(case_what(info.param));
    } else if constexpr (requires { std::string(info.param.what); }) {
      return case_name(std::string(info.param.what));
    } else if constexpr (requires { std::string(info.param.name); }) {
      return case_name(std::string(info.param.name));
    } else {
      static_assert(std::is_arithmetic_v<T> || std::is_convertible_v<T, std::string>,
                    "a case struct needs a `what` to name it");
      return case_name(testing::PrintToString(info.param));
    }
  }
};

}  // namespace test_support
