// The plan of a conversion: which input goes to which output, decided before anything is read
// or written, so that every usage error stops the command before its first file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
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
  std::shared_ptr<const files::Descriptor> root;
};

// A folder of the walk: open, and its subfolders not yet walked, last first.
struct Level {
  files::Descriptor folder;
  fs::path relative;
  std::vector<std::string> folders;
};

// Reads one folder: its pictures into `found`, its subfolders (never links to folders, so no
// loops and no tree outside the one named) into level.folders. 0 or the errno of the fault.
int read_level(Level& level, const std::string& root, const Direction& direction,
               const std::shared_ptr<const files::Descriptor>& handle, bool dereference,
               std::vector<Walked>& found, std::vector<Fault>& faults,
               std::vector<std::string>& notes) {
  // The stream takes a descriptor of its own; the level keeps its O_PATH one to walk on.
  const int listed = ::openat(level.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return errno;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    const int fault = errno;
    ::close(listed);
    return fault;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(level.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      level.folders.push_back(name);
      continue;
    }
    if (!ends_with_folded(name, direction.from)) continue;
    const fs::path relative = level.relative / name;
    if (S_ISLNK(st.st_mode)) {
      // A link to nothing is no picture; a picture's name that cannot be looked at (a loop of
      // links, say) is a fault of its own, not a file that is not there.
      struct stat to {};
      if (::fstatat(level.folder.get(), name.c_str(), &to, 0) != 0) {
        if (errno != ENOENT) {
          faults.push_back(Fault{Fault::Kind::unreadable,
                                 std::string("cannot be looked at (") + std::strerror(errno) + ")",
                                 (fs::path(root) / relative).string(), Fault::Side::input});
        }
        continue;
      }
      if (!S_ISREG(to.st_mode)) continue;
      if (!dereference) {
        notes.push_back((fs::path(root) / relative).string());
        continue;
      }
    } else if (!S_ISREG(st.st_mode)) {
      continue;
    }
    found.push_back(Walked{fs::path(root) / relative, relative, handle});
  }
  const int fault = errno;
  ::closedir(dir);
  // Walked in order, the last of the list taken first.
  std::sort(level.folders.rbegin(), level.folders.rend());
  return fault;
}

// The pictures below a folder, sorted, each with its path below the folder, walked from the
// folder's descriptor a level at a time.
void walk(const std::string& root, const Direction& direction, bool dereference,
          std::vector<Walked>& found, std::vector<Fault>& faults, std::vector<std::string>& notes) {
  const auto refuse = [&](const std::string& folder, const std::string& why) {
    faults.push_back(Fault{Fault::Kind::unreadable, why, folder, Fault::Side::input});
  };
  const auto unreadable = [&](const fs::path& relative, int fault) {
    refuse((fs::path(root) / relative).lexically_normal().string(),
           std::string("the folder cannot be read (") + std::strerror(fault) + ")");
  };
  files::Descriptor top;
  if (const int fault = files::open_folder(root, top)) {
    unreadable({}, fault);
    return;
  }
  std::vector<Walked> here;
  std::vector<Level> levels;
  levels.push_back(Level{std::move(top), {}, {}});
  const auto handle = std::make_shared<const files::Descriptor>(
      ::openat(levels.back().folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!handle->valid()) {
    unreadable({}, errno);
    return;
  }
  if (const int fault =
          read_level(levels.back(), root, direction, handle, dereference, here, faults, notes)) {
    unreadable({}, fault);
  }
  bool too_deep = false;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.folders.empty()) {
      levels.pop_back();
      continue;
    }
    const std::string name = level.folders.back();
    level.folders.pop_back();
    const fs::path relative = level.relative / name;
    if (levels.size() > static_cast<std::size_t>(DEPTH_LIMIT)) {
      if (!too_deep) {
        refuse((fs::path(root) / relative).lexically_normal().string(),
               "deeper than " + std::to_string(DEPTH_LIMIT) + " folders below " +
                   files::printable(root) + ": not walked");
      }
      too_deep = true;
      continue;
    }
    files::Descriptor next(
        ::openat(level.folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Swapped for a link or removed since it was listed: not walked.
      unreadable(relative, errno);
      continue;
    }
    levels.push_back(Level{std::move(next), relative, {}});
    if (const int fault =
            read_level(levels.back(), root, direction, handle, dereference, here, faults, notes)) {
      unreadable(relative, fault);
    }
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

pi::Fault too_many_names() {
  return pi::Fault{pi::Fault::Kind::too_large,
                   "more than " + std::to_string(MAX_LISTED_NAMES) + " names"};
}

Result<std::vector<std::string>> read_names(std::FILE* list, bool nul_separated) {
  const char end = nul_separated ? '\0' : '\n';
  std::vector<std::string> names;
  char* line = nullptr;
  std::size_t room = 0;
  std::optional<pi::Fault> fault;
  for (;;) {
    errno = 0;
    ssize_t got = ::getdelim(&line, &room, end, list);
    if (got < 0) {
      if (errno != 0 || std::ferror(list) != 0) {
        fault = pi::Fault{pi::Fault::Kind::unreadable, std::strerror(errno != 0 ? errno : EIO)};
      }
      break;
    }
    if (got > 0 && line[got - 1] == end) --got;
    if (got == 0) continue;
    if (static_cast<std::size_t>(got) >= PATH_MAX) {
      fault = pi::Fault{pi::Fault::Kind::too_large,
                        "a name of " + std::to_string(got) + " bytes, longer than a path can be"};
      break;
    }
    if (names.size() == MAX_LISTED_NAMES) {
      fault = too_many_names();
      break;
    }
    names.emplace_back(line, static_cast<std::size_t>(got));
  }
  std::free(line);
  if (fault) return *std::move(fault);
  return names;
}

Result<Plan> plan_conversions(const PlanRequest& request) {
  Plan plan;
  const auto& inputs = request.inputs;
  if (inputs.empty()) {
    return usage_fault(request.listed ? "the list of names holds no name" : "no input file given");
  }
  const bool batch = request.listed || request.recursive || (inputs.size() > 2) ||
                     (inputs.size() == 2 && request.output);
  auto folder_refusal = [&](const std::string& in) -> Result<> {
    std::error_code ignored;
    if (in != "-" && fs::is_directory(in, ignored) && !request.recursive) {
      return usage_fault("'" + files::printable(in) +
                         "' is a folder (-r converts the pictures below it)");
    }
    return {};
  };
  // Under no_clobber an output is left out only when the name was seen to exist. A name that
  // cannot be looked at (too long, a loop of links, a folder that may not be searched) stays
  // in the plan, so that its write fails with the kernel's reason instead of passing as kept.
  auto keep = [&](const std::string& in, const std::string& out) -> BatchItem* {
    std::error_code fault;
    if (request.no_clobber && out != "-" &&
        fs::symlink_status(out, fault).type() != fs::file_type::not_found && !fault) {
      plan.skipped.push_back(out);
      return nullptr;
    }
    plan.items.push_back(BatchItem{in, out});
    return &plan.items.back();
  };

  if (!batch) {
    const std::string& in = inputs[0];
    if (Result<> r = folder_refusal(in); !r) return r.error();
    // IN OUT, IN -o OUT, or IN alone for standard output. Only -o may name a folder to write
    // into; an OUT that is a folder is refused when it is written, as every output is.
    std::string out = inputs.size() == 2 ? inputs[1] : request.output.value_or("-");
    if (out.empty()) return usage_fault("the output needs a file or folder name");
    if (inputs.size() == 1) {
      if (out != "-" && names_a_folder(out)) {
        if (in == "-")
          return usage_fault("standard input has no name to give its output in a folder");
        plan.folders.push_back(out);
        out = (fs::path(out) / output_name(fs::path(in).filename().string(), request.direction))
                  .string();
      }
    }
    keep(in, out);
    return plan;
  }

  if (!request.output) {
    return usage_fault(request.recursive || request.listed
                           ? "-r and --files-from need -o DIR, the folder for the outputs"
                           : "one input and its output name, or many inputs and -o DIR");
  }
  const std::string& dir = *request.output;
  if (dir.empty()) return usage_fault("-o needs a folder");
  if (dir == "-") return usage_fault("standard output (-o -) takes one file only");
  plan.many = true;

  std::vector<Walked> all;
  for (const std::string& in : inputs) {
    if (in == "-") return usage_fault("standard input (-) cannot be one of many files");
    if (Result<> r = folder_refusal(in); !r) return r.error();
    std::error_code ignored;
    if (request.recursive && fs::is_directory(in, ignored)) {
      walk(in, request.direction, request.dereference, all, plan.faults, plan.notes);
      continue;
    }
    const fs::path name = fs::path(in).filename();
    if (name.empty() || name == "." || name == "..") {
      return usage_fault("'" + files::printable(in) + "' is not a file name");
    }
    all.push_back(Walked{in, name, nullptr});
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
      return usage_fault(files::printable(place->second) + " and " + files::printable(in) +
                         " would both be written to " + files::printable(out));
    }
    folders.insert(folder_name(fs::path(dir) / below));
    BatchItem* item = keep(in, out_path.string());
    if (item != nullptr && w.root) {
      item->root = w.root;
      item->below = w.relative.string();
      item->dereference = request.dereference;
    }
  }
  plan.folders.assign(folders.begin(), folders.end());
  if (plan.folders.empty()) plan.folders.push_back(folder_name(dir));
  return plan;
}

Result<> make_folders(const Plan& plan) {
  for (const std::string& folder : plan.folders) {
    files::Descriptor made;
    if (const int fault = files::open_folder(folder, made, files::Missing::make)) {
      return Fault{Fault::Kind::unwritable,
                   std::string("cannot be made a folder (") +
                       (fault == ENOTDIR ? "a file of that name" : std::strerror(fault)) + ")",
                   folder, Fault::Side::output};
    }
  }
  return {};
}

}  // namespace pitool
