#include "tools/arguments.h"

#include <algorithm>
#include <cstring>

#include "files/host_files.h"
#include "tools/faults.h"

namespace pitool {

namespace {

const OptionRule* find_long(const std::string& name) {
  for (const OptionRule& o : option_rules()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

const OptionRule* find_short(char letter) {
  for (const OptionRule& o : option_rules()) {
    if (o.letter != 0 && o.letter == letter) return &o;
  }
  return nullptr;
}

bool taken_by(const OptionRule& o, const std::string& command) {
  const std::string list = std::string(" ") + o.commands + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

// How the user wrote an option, for messages.
std::string spelled(const OptionRule& o, bool as_short) {
  return as_short ? std::string("-") + o.letter : std::string("--") + o.name;
}

}  // namespace

const std::vector<OptionRule>& option_rules() {
  static const std::vector<OptionRule> rules = {
      {"output", 'o', true, "decode encode"},
      {"jobs", 'j', true, "decode encode"},
      {"quiet", 'q', false, "decode encode"},
      {"verbose", 'v', false, "decode encode"},
      {"no-clobber", 'n', false, "decode encode"},
      {"preserve", 'p', false, "decode encode"},
      {"recursive", 'r', false, "decode encode"},
      {"dereference", 'L', false, "decode encode"},
      {"files-from", 0, true, "decode encode"},
      {"null", '0', false, "decode encode"},
      {"strip", 0, false, "decode encode"},
      {"screen", 0, false, "decode"},
      {"work-size", 0, true, "decode"},
      {"allow-short", 0, false, "decode"},
      {"comment", 0, true, "encode"},
      {"position", 0, true, "encode"},
      {"transparent", 0, true, "encode"},
      {"aspect", 0, true, "encode"},
      {"quantize", 0, false, "encode"},
      {"dither", 0, false, "encode"},
      {"text", 0, true, "info"},
      {"help", 'h', false, ""},
      {"version", 'V', false, ""},
  };
  return rules;
}

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments out;
  // Options in the order given, checked against the command once it is known, since they may
  // come before it.
  struct Given {
    const OptionRule* rule;
    bool as_short;
    std::string value;
  };
  std::vector<Given> given;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      if (out.command.empty()) {
        out.command = a;
      } else {
        out.positional.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::string value;
      const auto eq = name.find('=');
      const bool has_value = eq != std::string::npos;
      if (has_value) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const OptionRule* o = find_long(name);
      if (o == nullptr) throw usage_fault("unknown option --" + files::printable(name));
      if (o->takes_value && !has_value) {
        if (i + 1 >= args.size()) throw usage_fault("--" + name + " needs a value");
        value = args[++i];
      }
      if (!o->takes_value && has_value) throw usage_fault("--" + name + " takes no value");
      given.push_back(Given{o, false, value});
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of the word, or the
    // next word.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const OptionRule* o = find_short(a[k]);
      if (o == nullptr) throw usage_fault("unknown option -" + files::printable(a.substr(k, 1)));
      std::string value;
      if (o->takes_value) {
        if (k + 1 < a.size()) {
          value = a.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw usage_fault(spelled(*o, true) + " needs a value");
        }
        given.push_back(Given{o, true, value});
        break;
      }
      given.push_back(Given{o, true, value});
    }
  }
  for (const Given& g : given) {
    const bool own = std::strlen(g.rule->commands) == 0;
    if (!own && !out.command.empty() && out.command != "help" && !taken_by(*g.rule, out.command)) {
      throw usage_fault("unknown option " + spelled(*g.rule, g.as_short) + " for " +
                        files::printable(out.command));
    }
    if (!own && out.command.empty()) {
      throw usage_fault(spelled(*g.rule, g.as_short) + " needs a command before or after it");
    }
    if (!out.options.emplace(g.rule->name, g.value).second) {
      throw usage_fault("--" + std::string(g.rule->name) + " given twice");
    }
  }
  return out;
}

}  // namespace pitool
