// What a load or a call of the library ends with: 0, one of the statuses of <pi/pi.h>, or a
// positive DOS error that only the program's loads meet, whose numbers are stated here once for
// the machine that gives them and the names that tell them.
#pragma once

#include <string>

#include "libpi/include/pi/pi.h"
#include "libpi/result.h"

namespace pi {

inline constexpr int DOS_FILE_NOT_FOUND = 2;
inline constexpr int DOS_PATH_NOT_FOUND = 3;
inline constexpr int DOS_NO_HANDLE = 4;
inline constexpr int DOS_ACCESS_DENIED = 5;
inline constexpr int DOS_INVALID_HANDLE = 6;
inline constexpr int DOS_READ_FAULT = 30;  // the disk could not be read

// The status's name ("PI_NOT_PI", "DOS_READ_FAULT") and message ("not a Pi file"), or
// "PI_UNKNOWN_STATUS" and "unknown status" for a number that is none.
const char* status_name(int status);
const char* status_message(int status);

// The status for a person: "PI_OK (0)", or its name, number and message, for example
// "PI_NOT_PI (-31): not a Pi file".
std::string status_text(int status);

// A status other than PI_OK as a fault: its text, of the kind a caller acts on (a body cut short,
// a file too large, memory that ran out, or a file that is not a picture).
Fault status_fault(int status);

}  // namespace pi
