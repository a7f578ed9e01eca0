// The option table against what tells of it: --help, the manual page's option list and the bash
// completion, so that an option cannot be added to the table and left out of one of them (or
// the other way round).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/arguments.h"
#include "tools/commands.h"

namespace {

using pitool::option_rules;
using pitool::OptionRule;

const std::vector<std::string> COMMANDS = pitool::command_names();

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string long_name(const OptionRule& o) {
  return std::string("--") + o.name;
}

// --help names every option once, as "-x, --name VALUE" or "--name VALUE" at the start of its
// line, and in the table's order.
TEST(OptionTable, HelpShowsEveryOptionOnceInTheTablesOrder) {
  const std::string help = pitool::usage("");
  std::size_t last = 0;
  for (const OptionRule& o : option_rules()) {
    const std::regex line(
        "\n +" + std::regex_replace(o.spelled(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "  ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(help, m, line)) << o.spelled() << " is not in --help";
    const auto at = static_cast<std::size_t>(m.position(0));
    EXPECT_GT(at, last) << o.spelled() << " is out of the table's order in --help";
    last = at;
    const std::string rest = m.suffix();
    EXPECT_FALSE(std::regex_search(rest, line)) << o.spelled() << " is twice in --help";
  }
  // A command's own usage shows its options and pitool's own, and no other command's.
  for (const std::string& command : COMMANDS) {
    const std::string text = pitool::usage(command);
    for (const OptionRule& o : option_rules()) {
      const bool shown = text.find(" " + o.spelled() + "  ") != std::string::npos;
      EXPECT_EQ(shown, o.takes(command) || o.commands[0] == '\0')
          << o.spelled() << " in the usage of " << command;
    }
  }
}

// The manual page's OPTIONS list: "*-x*, *--name* _VALUE_" and its description, each option of
// the table once, in its order, with its short form and whether it takes a value; an option of
// one command says so first, "(decode) ...".
TEST(OptionTable, TheManualPageListsEveryOption) {
  const std::string page = read_text(PITOOL_MAN_PAGE);
  const auto from = page.find("\n# OPTIONS\n");
  ASSERT_NE(from, std::string::npos);
  const auto to = page.find("\n# ", from + 1);
  std::istringstream list(page.substr(from, to - from));
  struct Entry {
    std::string name;
    char letter = 0;
    bool value = false;
    std::string first_line;
  };
  std::vector<Entry> entries;
  const std::regex head(R"(^(\*-([^-*])\*, )?\*--([a-z0-9-]+)\*( +\S.*)?$)");
  for (std::string line; std::getline(list, line);) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      entries.push_back({m[3], m[2].matched ? m[2].str()[0] : '\0', m[4].matched, ""});
    } else if (!entries.empty() && entries.back().first_line.empty() && !line.empty() &&
               line[0] == '\t') {
      entries.back().first_line = line.substr(1);
    }
  }
  const std::vector<OptionRule>& rules = option_rules();
  ASSERT_EQ(entries.size(), rules.size()) << "the manual page's options and the table's";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const OptionRule& o = rules[i];
    const Entry& e = entries[i];
    EXPECT_EQ(e.name, o.name) << "option " << i + 1 << " of the manual page";
    EXPECT_EQ(e.letter, o.letter) << long_name(o) << "'s short form in the manual page";
    EXPECT_EQ(e.value, o.takes_value()) << long_name(o) << "'s value in the manual page";
    const std::string commands = o.commands;
    if (!commands.empty() && commands.find(' ') == std::string::npos) {
      EXPECT_EQ(e.first_line.rfind("(" + commands, 0), 0u)
          << long_name(o) << " is " << commands << "'s: " << e.first_line;
    }
  }
}

const OptionRule* rule_named(const std::string& name) {
  for (const OptionRule& o : option_rules())
    if (name == o.name) return &o;
  return nullptr;
}

// The picture page gives pitool options of its own making and shows a refused one at its field,
// by the name the module hands over from this table: each option the page's scripts spell, and
// each of the page's fields, must be an option of the table (a field's, one encode takes with a
// value), or a rename in the table alone would leave the page giving an unknown option or a
// refusal never shown at its field.
TEST(OptionTable, ThePicturePageNamesOptionsOfTheTable) {
  for (const char* script : {"view.js", "pitool_worker.js"}) {
    const std::string source = read_text(std::string(PICTURE_PAGE_DIR) + "/" + script);
    ASSERT_FALSE(source.empty()) << script;
    const std::regex spelled(R"('--([a-z0-9][a-z0-9-]*)')");
    for (std::sregex_iterator m(source.begin(), source.end(), spelled), end; m != end; ++m)
      EXPECT_NE(rule_named((*m)[1]), nullptr) << script << " gives --" << (*m)[1];
  }
  const std::string view = read_text(std::string(PICTURE_PAGE_DIR) + "/view.js");
  const auto from = view.find("const FIELD_OF_OPTION = {");
  ASSERT_NE(from, std::string::npos) << "the picture page's field map";
  const std::string map = view.substr(from, view.find("};", from) - from);
  const std::regex entry(R"(\b([a-z0-9-]+): \[')");
  std::set<std::string> fields;
  for (std::sregex_iterator m(map.begin(), map.end(), entry), end; m != end; ++m) {
    const std::string name = (*m)[1];
    fields.insert(name);
    const OptionRule* o = rule_named(name);
    ASSERT_NE(o, nullptr) << "the page's field for --" << name;
    EXPECT_TRUE(o->takes("encode") && o->takes_value()) << "the page's field for --" << name;
  }
  EXPECT_EQ(fields, (std::set<std::string>{"comment", "position", "transparent", "aspect"}))
      << "the page's fields as the map reads";
}

// The bash completion, run through bash itself in a folder of one picture of each kind.
class Completion : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pitool_options_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"a.pi", "b.png"}) std::ofstream(dir_ + "/" + name) << "";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The reply to completing the last of the words typed after "pitool".
  std::set<std::string> complete(const std::vector<std::string>& words) const {
    std::string command =
        "cd '" + dir_ + "' && bash -c 'source \"$1\"; shift; COMP_WORDS=(\"$@\"); " +
        "COMP_CWORD=$(($# - 1)); _pitool; printf \"%s\\n\" \"${COMPREPLY[@]}\"' _ '" +
        PITOOL_COMPLETION + "' pitool";
    for (const std::string& w : words) command += " '" + w + "'";
    std::set<std::string> reply;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return reply;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::string word(line);
      if (!word.empty() && word.back() == '\n') word.pop_back();
      if (!word.empty()) reply.insert(word);
    }
    ::pclose(out);
    return reply;
  }

  static void add_spellings(const OptionRule& o, std::set<std::string>& to) {
    to.insert(long_name(o));
    if (o.letter != 0) to.insert(std::string("-") + o.letter);
  }

  std::string dir_;
};

// The commands of pitool's table, and help; after help, the table's commands.
TEST_F(Completion, OffersTheCommandsOfTheTable) {
  std::set<std::string> commands(COMMANDS.begin(), COMMANDS.end());
  EXPECT_EQ(complete({"help", ""}), commands) << "pitool help ''";
  commands.insert("help");
  EXPECT_EQ(complete({""}), commands) << "pitool ''";
}

// After a command: every option it takes, and help; before one: pitool's own options and those
// of every conversion (the options that more than one command takes).
TEST_F(Completion, OffersEachCommandsOptions) {
  for (const std::string& command : COMMANDS) {
    std::set<std::string> want;
    for (const OptionRule& o : option_rules()) {
      if (o.takes(command) || std::string(o.name) == "help") add_spellings(o, want);
    }
    EXPECT_EQ(complete({command, "-"}), want) << "pitool " << command << " -";
  }
  std::set<std::string> before;
  for (const OptionRule& o : option_rules()) {
    const std::string commands = o.commands;
    if (commands.empty() || commands.find(' ') != std::string::npos) add_spellings(o, before);
  }
  EXPECT_EQ(complete({"-"}), before) << "pitool -";
}

// An option's value is never taken for the command or an input: after it the commands are
// still offered, and its own value is not completed as the command's pictures are.
TEST_F(Completion, KnowsWhichOptionsTakeAValue) {
  const std::set<std::string> commands = complete({""});
  ASSERT_TRUE(commands.count("decode")) << "pitool ''";
  for (const OptionRule& o : option_rules()) {
    std::vector<std::string> spellings = {long_name(o)};
    if (o.letter != 0) spellings.push_back(std::string("-") + o.letter);
    const std::string command =
        o.commands[0] == '\0'
            ? "decode"
            : std::string(o.commands).substr(0, std::string(o.commands).find(' '));
    for (const std::string& spelled : spellings) {
      if (o.takes_value()) {
        EXPECT_EQ(complete({spelled, "1", ""}), commands) << "pitool " << spelled << " 1 ''";
        EXPECT_NE(complete({command, spelled, ""}), complete({command, ""}))
            << "pitool " << command << " " << spelled << " '' completes the command's inputs";
      } else if (o.takes("decode")) {
        // A flag takes no word: what follows it is the input.
        EXPECT_EQ(complete({"decode", spelled, ""}), complete({"decode", ""}))
            << "pitool decode " << spelled << " ''";
      }
    }
  }
}

}  // namespace
