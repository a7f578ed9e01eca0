// The machine's key vocabulary, and the front ends that translate into it with its names: the
// key script takes every name as its token, the browser page's table names only keys of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/key_script.h"
#include "platform/keys.h"
#include "tests/holds.h"

namespace {

using pc98::ControlKey;
using pc98::key::Key;

std::set<std::string> vocabulary() {
  std::set<std::string> names;
  for (const pc98::key::NamedKey& k : pc98::key::named_keys()) names.insert(k.name);
  return names;
}

TEST(KeyVocabularyTest, EveryNameIsOneKeyOfItsOwn) {
  std::set<std::string> seen_names;
  for (const pc98::key::NamedKey& k : pc98::key::named_keys()) {
    EXPECT_TRUE(seen_names.insert(k.name).second) << k.name << " twice";
    EXPECT_NE(k.key.bytes.empty(), !k.key.control) << k.name << ": bytes or a press, not both";
    EXPECT_EQ(pc98::key::named(k.name), k.key) << k.name;
  }
  EXPECT_EQ(pc98::key::named("Backspace"), std::nullopt);  // one name a key
  EXPECT_EQ(pc98::key::named("enter"), std::nullopt);      // written exactly so
}

struct CtrlCase {
  char32_t letter;
  std::optional<Key> expected;
};

TEST(KeyVocabularyTest, CtrlWithALetterIsItsCodeOrTheBreakAndPauseKeys) {
  const CtrlCase cases[] = {
      {U'a', Key{"\x01", {}}},
      {U'z', Key{"\x1a", {}}},
      {U'Z', Key{"\x1a", {}}},
      {U'c', Key{{}, ControlKey::ctrl_c}},
      {U'C', Key{{}, ControlKey::ctrl_c}},
      {U's', Key{{}, ControlKey::ctrl_s}},
      {U'`', std::nullopt},
      {U'{', std::nullopt},
      {U'@', std::nullopt},
      {U'[', std::nullopt},
      {U'1', std::nullopt},
      {U'\x01', std::nullopt},
      {U'\u00e4', std::nullopt},
  };
  for (const CtrlCase& c : cases) {
    EXPECT_EQ(pc98::key::ctrl_letter(c.letter), c.expected)
        << "U+" << std::hex << static_cast<uint32_t>(c.letter);
  }
}

TEST(KeyVocabularyTest, TypedCharactersAreTheBytesTheKeyboardHas) {
  const std::pair<char32_t, std::optional<char>> cases[] = {
      {0x1f, std::nullopt},
      {0x20, ' '},
      {0x7e, '~'},
      {0x7f, std::nullopt},
      {0xa1, std::nullopt},
      {0xe9, std::nullopt},
      {0xff60, std::nullopt},
      {0xff61, '\xa1'},
      {0xff71, '\xb1'},
      {0xff9f, '\xdf'},
      {0xffa0, std::nullopt},
      {0x1f600, std::nullopt},
  };
  for (const auto& [code_point, byte] : cases) {
    EXPECT_EQ(pc98::key::typed_byte(code_point), byte)
        << "U+" << std::hex << static_cast<uint32_t>(code_point);
  }
}

// Every name of the vocabulary is a token of the key script giving that key, and the script
// knows no other key names.
TEST(KeyScriptNamesTest, AreTheVocabularysNames) {
  for (const pc98::key::NamedKey& k : pc98::key::named_keys()) {
    host::KeyScript script;
    ASSERT_TRUE(holds(host::parse_key_script("<" + k.name + ">"), script)) << k.name;
    ASSERT_EQ(script.steps.size(), 1u) << k.name;
    const host::ScriptStep& step = script.steps[0];
    if (k.key.control) {
      EXPECT_EQ(step.kind, host::ScriptStep::Kind::control) << k.name;
      EXPECT_EQ(step.control, *k.key.control) << k.name;
    } else {
      EXPECT_EQ(step.kind, host::ScriptStep::Kind::type) << k.name;
      EXPECT_EQ(step.bytes, k.key.bytes) << k.name;
    }
  }
  for (const char* other : {"<Backspace>", "<Escape>", "<stop>", "<CTRL-A>", "<F11>"}) {
    EXPECT_FALSE(host::parse_key_script(other)) << other;
  }
}

// The page's table of the browser's keys (web/program.js) names keys of the vocabulary only,
// and every one of them but the two that CTRL with a letter reaches.
TEST(PageKeyNamesTest, AreTheVocabularysNames) {
  std::ifstream file(PROGRAM_PAGE_SCRIPT);
  ASSERT_TRUE(file) << "cannot read " << PROGRAM_PAGE_SCRIPT;
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  const std::size_t start = source.find("const NAMED = {");
  ASSERT_NE(start, std::string::npos) << "the page's table of named keys";
  const std::size_t end = source.find("};", start);
  const std::string table = source.substr(start, end - start);

  std::set<std::string> page;
  const std::regex entry(R"((\w+): '([^']*)')");
  for (std::sregex_iterator it(table.begin(), table.end(), entry), none; it != none; ++it) {
    page.insert((*it)[2]);
  }
  // The function keys are added by a loop after the table, by their own names.
  const std::regex function_loop(
      R"(for \(let n = 1; n <= 10; n\+\+\) NAMED\['F' \+ n\] = 'F' \+ n;)");
  ASSERT_TRUE(std::regex_search(source, function_loop)) << "the page's function keys F1 to F10";
  for (int n = 1; n <= 10; ++n) page.insert("F" + std::to_string(n));

  std::set<std::string> expected = vocabulary();
  expected.erase("CTRL-C");
  expected.erase("CTRL-S");
  EXPECT_EQ(page, expected);
}

}  // namespace
