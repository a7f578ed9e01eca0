// The plan of a conversion: which input goes to which output, decided before anything is read
// or written, so that every usage error stops the command before its first file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "files/host_files.h"
#include "tools/batch.h"

namespace pitool {

namespace fs = std::filesystem;

namespace {

bool ends_with_folded(const std::string& name, const std::string& extension) {
  if (name.size() <= extension.size()) return false;
  return std::equal(extension.rbegin(), extension.rend(), name.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// An output folder as the user wrote it: a name ending in /, or a folder that exists.
bool names_a_folder(const std::string& output) {
  std::error_code ignored;
  return output.back() == '/' || fs::is_directory(output, ignored);
}

// A folder's name without a trailing separator or dots: the form that sorts parents first.
std::string folder_name(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p.string();
}

struct Walked {
  fs::path input;
  fs::path relative;  // where its output lies below the output folder, with the input's name
};

// The pictures below a folder, sorted, each with its path below the folder. Folders that are
// symlinks are not followed (no loops, no tree outside the one named).
void walk(const std::string& root, const Direction& direction, std::vector<Walked>& found,
          std::vector<Fault>& faults) {
  std::error_code fault;
  fs::recursive_directory_iterator it(root, fault), end;
  std::vector<Walked> here;
  for (; !fault && it != end; it.increment(fault)) {
    const std::string name = it->path().filename().string();
    if (!ends_with_folded(name, direction.from)) continue;
    // A link to nothing is no picture; a picture's name that cannot be looked at (a loop of
    // links, say) is a fault of its own, not a file that is not there.
    std::error_code looked;
    const fs::file_type type = it->status(looked).type();
    if (looked && type != fs::file_type::not_found) {
      faults.push_back(Fault{Fault::Kind::unreadable,
                             "cannot be looked at (" + looked.message() + ")", it->path().string(),
                             Fault::Side::input});
    }
    if (type != fs::file_type::regular) continue;
    here.push_back(Walked{it->path(), it->path().lexically_relative(root)});
  }
  if (fault) {
    faults.push_back(Fault{Fault::Kind::unreadable,
                           "the folder cannot be read (" + fault.message() + ")", root,
                           Fault::Side::input});
  }
  std::sort(here.begin(), here.end(),
            [](const Walked& a, const Walked& b) { return a.relative < b.relative; });
  found.insert(found.end(), here.begin(), here.end());
}

}  // namespace

std::string output_name(const std::string& input_name, const Direction& direction) {
  const std::string from = direction.from;
  if (ends_with_folded(input_name, from)) {
    return input_name.substr(0, input_name.size() - from.size()) + direction.to;
  }
  return input_name + direction.to;
}

std::vector<std::string> split_names(const std::vector<uint8_t>& list, bool nul_separated) {
  const char separator = nul_separated ? '\0' : '\n';
  std::vector<std::string> names;
  std::string name;
  for (uint8_t byte : list) {
    if (static_cast<char>(byte) == separator) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(byte);
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

Plan plan_conversions(const PlanRequest& request) {
  Plan plan;
  const auto& inputs = request.inputs;
  if (inputs.empty()) {
    throw usage_fault(request.listed ? "the list of names holds no name" : "no input file given");
  }
  const bool batch = request.listed || request.recursive || (inputs.size() > 2) ||
                     (inputs.size() == 2 && request.output);
  auto folder_refusal = [&](const std::string& in) {
    std::error_code ignored;
    if (in != "-" && fs::is_directory(in, ignored) && !request.recursive) {
      throw usage_fault("'" + files::printable(in) +
                        "' is a folder (-r converts the pictures below it)");
    }
  };
  // Under no_clobber an output is left out only when the name was seen to exist. A name that
  // cannot be looked at (too long, a loop of links, a folder that may not be searched) stays
  // in the plan, so that its write fails with the kernel's reason instead of passing as kept.
  auto keep = [&](const std::string& in, const std::string& out) {
    std::error_code fault;
    if (request.no_clobber && out != "-" &&
        fs::symlink_status(out, fault).type() != fs::file_type::not_found && !fault) {
      plan.skipped.push_back(out);
      return;
    }
    plan.items.push_back(BatchItem{in, out});
  };

  if (!batch) {
    const std::string& in = inputs[0];
    folder_refusal(in);
    // IN OUT, IN -o OUT, or IN alone for standard output. Only -o may name a folder to write
    // into; an OUT that is a folder is refused when it is written, as every output is.
    std::string out = inputs.size() == 2 ? inputs[1] : request.output.value_or("-");
    if (out.empty()) throw usage_fault("the output needs a file or folder name");
    if (inputs.size() == 1) {
      if (out != "-" && names_a_folder(out)) {
        if (in == "-")
          throw usage_fault("standard input has no name to give its output in a folder");
        plan.folders.push_back(out);
        out = (fs::path(out) / output_name(fs::path(in).filename().string(), request.direction))
                  .string();
      }
    }
    keep(in, out);
    return plan;
  }

  if (!request.output) {
    throw usage_fault(request.recursive || request.listed
                          ? "-r and --files-from need -o DIR, the folder for the outputs"
                          : "one input and its output name, or many inputs and -o DIR");
  }
  const std::string& dir = *request.output;
  if (dir.empty()) throw usage_fault("-o needs a folder");
  if (dir == "-") throw usage_fault("standard output (-o -) takes one file only");
  plan.many = true;

  std::vector<Walked> all;
  for (const std::string& in : inputs) {
    if (in == "-") throw usage_fault("standard input (-) cannot be one of many files");
    folder_refusal(in);
    std::error_code ignored;
    if (request.recursive && fs::is_directory(in, ignored)) {
      walk(in, request.direction, all, plan.faults);
      continue;
    }
    const fs::path name = fs::path(in).filename();
    if (name.empty() || name == "." || name == "..") {
      throw usage_fault("'" + files::printable(in) + "' is not a file name");
    }
    all.push_back(Walked{in, name});
  }

  std::map<std::string, std::string> taken;  // input by output
  std::set<std::string> folders;
  for (const Walked& w : all) {
    const fs::path below = w.relative.parent_path();
    const fs::path out_path =
        fs::path(dir) / below / output_name(w.relative.filename().string(), request.direction);
    const std::string out = out_path.lexically_normal().string();
    const std::string in = w.input.string();
    const auto [place, fresh] = taken.emplace(out, in);
    if (!fresh) {
      throw usage_fault(files::printable(place->second) + " and " + files::printable(in) +
                        " would both be written to " + files::printable(out));
    }
    folders.insert(folder_name(fs::path(dir) / below));
    keep(in, out_path.string());
  }
  plan.folders.assign(folders.begin(), folders.end());
  if (plan.folders.empty()) plan.folders.push_back(folder_name(dir));
  return plan;
}

}  // namespace pitool
