// Where the program finds its two pictures. The program opens VOSK.001 and VOSK.002 by name in
// DOS's current directory, so the front end makes that the folder that holds them: the host's
// current directory, else the folder of the executable, else the installed data folder beside it.
#pragma once

#include <string>
#include <vector>

namespace host {

inline constexpr const char* PICTURE_NAMES[] = {"VOSK.001", "VOSK.002"};

struct PictureSearch {
  std::string folder;                 // the folder found, or "." when none holds both
  std::vector<std::string> missing;   // of the names, those the current directory lacks, when
                                      // no folder holds both
  std::vector<std::string> searched;  // every folder looked in, in order
};

// Looks in the current directory, then in executable_folder, then in the data folder that the
// install puts beside it. Names match as DOS matches them: in any case.
PictureSearch find_pictures(const std::string& executable_folder);

// The line for standard error when no folder holds both pictures.
std::string missing_pictures_line(const PictureSearch& search);

// Finds the pictures for a run of the program: sets DOS's current directory to their folder, or
// says on standard error which are missing and how to start the program where they are.
void use_picture_folder();

}  // namespace host
