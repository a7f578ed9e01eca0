/*
 * Finds the folder that holds both pictures and makes it the machine's current directory. The
 * host's current directory is tried first, then the executable's folder and the data folder
 * reached from it; a folder counts only if it has both files. When none does, the search falls
 * back to "." and keeps the names missing there, which become a warning, and the run goes on.
 */
#include "host/pictures.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "files/output.h"
#include "files/printable.h"
#include "platform/pc98.h"

#ifndef BMICHECK_DATA_FROM_BIN
// Joined to the executable's folder: from /usr/bin this default gives /usr/share/bmicheck once
// normalized.
#define BMICHECK_DATA_FROM_BIN "../share/bmicheck"
#endif

namespace host {

namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The names of regular files in folder, in upper case.
std::vector<std::string> upper_file_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code fault;
  for (fs::directory_iterator it(folder, fault), end; !fault && it != end; it.increment(fault)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) names.push_back(upper(it->path().filename().string()));
  }
  return names;
}

// The file names arrive in upper case, so PICTURE_NAMES must be upper case too. A folder that
// cannot be read yields no names and so lacks both pictures.
std::vector<std::string> lacking(const std::string& folder) {
  const std::vector<std::string> names = upper_file_names(folder);
  std::vector<std::string> out;
  for (const char* wanted : PICTURE_NAMES) {
    if (std::find(names.begin(), names.end(), wanted) == names.end()) out.push_back(wanted);
  }
  return out;
}

// An empty result makes find_pictures skip both folders that depend on it.
std::string executable_folder() {
  std::error_code fault;
  const fs::path self = fs::read_symlink("/proc/self/exe", fault);
  return fault ? std::string() : self.parent_path().string();
}

std::string current_folder() {
  std::error_code fault;
  const fs::path here = fs::current_path(fault);
  return fault ? std::string(".") : here.string();
}

}  // namespace

PictureSearch find_pictures(const std::string& executable_folder) {
  PictureSearch search;
  search.searched.push_back(current_folder());
  // This list describes the current directory alone: it is kept while the other folders are tried
  // and cleared only when one of them holds both.
  search.missing = lacking(".");
  if (search.missing.empty()) {
    search.folder = ".";
    return search;
  }
  if (!executable_folder.empty()) {
    for (const fs::path& folder :
         {fs::path(executable_folder), fs::path(executable_folder) / BMICHECK_DATA_FROM_BIN}) {
      const std::string name = folder.lexically_normal().string();
      search.searched.push_back(name);
      if (lacking(name).empty()) {
        search.folder = name;
        search.missing.clear();
        return search;
      }
    }
  }
  search.folder = ".";
  return search;
}

// Needs at least one missing name and one searched folder. With VOSK.002 missing and folders A, B
// and C searched, it reads "VOSK.002 is not in A, and neither B nor C holds both".
std::string missing_pictures_line(const PictureSearch& search) {
  std::string names;
  for (std::size_t i = 0; i < search.missing.size(); ++i) {
    names += (i == 0 ? "" : " and ") + search.missing[i];
  }
  std::string elsewhere;
  for (std::size_t i = 1; i < search.searched.size(); ++i) {
    elsewhere += (i == 1 ? ", and neither " : " nor ") + files::printable(search.searched[i]);
  }
  if (!elsewhere.empty()) elsewhere += " holds both";
  return "bmicheck: " + names + (search.missing.size() == 1 ? " is" : " are") + " not in " +
         files::printable(search.searched[0]) + elsewhere +
         "; start bmicheck in the folder that holds the pictures (cd FOLDER && bmicheck)";
}

void use_picture_folder() {
  const PictureSearch search = find_pictures(executable_folder());
  if (!search.missing.empty()) {
    std::fprintf(stderr, "%s\n", missing_pictures_line(search).c_str());
  }
  pc98::machine().files.directory = search.folder;
  // The pictures are read all through the run: neither the trace nor a shot may replace one.
  static files::InputGuard pictures;
  // The comparison is in upper case, but the guard gets the path as the folder spells it, such as
  // vosk.001.
  std::error_code fault;
  for (fs::directory_iterator it(search.folder, fault), end; !fault && it != end;
       it.increment(fault)) {
    const std::string name = upper(it->path().filename().string());
    for (const char* wanted : PICTURE_NAMES) {
      if (name == wanted) pictures.add(it->path().string());
    }
  }
}

}  // namespace host
