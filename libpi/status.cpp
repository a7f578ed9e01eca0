// The statuses' names and messages, in one table.
#include "libpi/status.h"

namespace pi {
namespace {

// One row of the table. Both strings are literals, so the pointers that the lookups hand out stay
// valid for the whole run and nobody frees them.
struct StatusText {
  int status;
  const char* name;
  const char* message;
};
// A status missing here still compiles but is reported as unknown, so a new constant needs its
// row. Rows may stand in any order, as the lookup compares numbers and does not index by them.
constexpr StatusText STATUS_TEXTS[] = {
    {PI_OK, "PI_OK", "done"},
    {PI_WORK_TOO_SMALL, "PI_WORK_TOO_SMALL", "the work buffer is too small"},
    {PI_NOT_PI, "PI_NOT_PI", "not a Pi file"},
    {PI_NOT_16_COLOURS, "PI_NOT_16_COLOURS", "not a 16-colour picture"},
    {PI_BAD_SIZE, "PI_BAD_SIZE", "a width outside 1 to 1280 or a height outside 1 to 65535"},
    {PI_SHORT_FILE, "PI_SHORT_FILE", "the file ends inside its header"},
    {PI_SHORT_BODY, "PI_SHORT_BODY", "the body ends early"},
    {PI_TOO_LARGE, "PI_TOO_LARGE", "larger than any Pi picture can be"},
    {PI_NO_MEMORY, "PI_NO_MEMORY", "out of memory"},
    {PI_BAD_ARGUMENT, "PI_BAD_ARGUMENT", "an argument is missing or out of range"},
    {PI_NULL_POINTER, "PI_NULL_POINTER", "a pointer that is needed is null"},
    {PI_BAD_WORK_SIZE, "PI_BAD_WORK_SIZE", "a work size above 65535"},
    {PI_BAD_POSITION, "PI_BAD_POSITION", "a position outside 0 to 65535"},
    {PI_BAD_TRANSPARENT, "PI_BAD_TRANSPARENT", "a transparent colour outside -1 to 15"},
    {PI_BAD_ASPECT, "PI_BAD_ASPECT", "an aspect byte above 255"},
    {PI_BAD_COLOUR_NUMBER, "PI_BAD_COLOUR_NUMBER", "a pixel's colour number above 15"},
    {PI_BAD_LEVEL, "PI_BAD_LEVEL", "a palette level above 15"},
    {PI_BAD_COMMENT, "PI_BAD_COMMENT", "the comment holds a byte 0x1a or 0x00, which would end it"},
    {PI_BAD_FORMAT, "PI_BAD_FORMAT", "an unknown pixel format"},
    {PI_BAD_STRIDE, "PI_BAD_STRIDE", "a stride shorter than a row of the picture"},
    {PI_BUFFER_TOO_SMALL, "PI_BUFFER_TOO_SMALL", "the buffer is shorter than the picture"},
    {PI_RESERVED_NOT_ZERO, "PI_RESERVED_NOT_ZERO", "a struct's reserved room is not zero"},
    {PI_BAD_ENCODE_LEVEL, "PI_BAD_ENCODE_LEVEL", "an encode level outside 0 to 9"},
    {DOS_FILE_NOT_FOUND, "DOS_FILE_NOT_FOUND", "file not found"},
    {DOS_PATH_NOT_FOUND, "DOS_PATH_NOT_FOUND", "path not found"},
    {DOS_NO_HANDLE, "DOS_NO_HANDLE", "no file handle left"},
    {DOS_ACCESS_DENIED, "DOS_ACCESS_DENIED", "access denied"},
    {DOS_INVALID_HANDLE, "DOS_INVALID_HANDLE", "invalid handle"},
    {DOS_READ_FAULT, "DOS_READ_FAULT", "the file could not be read"},
};

// Scans from the top and gives the first row with that number, or null when there is none, which
// both callers test before they read the row.
const StatusText* find(int status) {
  for (const StatusText& text : STATUS_TEXTS) {
    if (text.status == status) return &text;
  }
  return nullptr;
}

}  // namespace

// Never null: a number without a row gets the fallback text, so the result can go straight into a
// string.
const char* status_name(int status) {
  const StatusText* text = find(status);
  return text != nullptr ? text->name : "PI_UNKNOWN_STATUS";
}

const char* status_message(int status) {
  const StatusText* text = find(status);
  return text != nullptr ? text->message : "unknown status";
}

// Success is answered before the lookup, which leaves its message "done" out. Other numbers go
// through both lookups: 30 gives "DOS_READ_FAULT (30): the file could not be read", and one
// without a row still shows its digits.
std::string status_text(int status) {
  if (status == PI_OK) return "PI_OK (0)";
  return std::string(status_name(status)) + " (" + std::to_string(status) +
         "): " + status_message(status);
}

Fault status_fault(int status) {
  // Three statuses have a kind of their own; the rest, DOS errors and unknown numbers included,
  // fall through to bad_file. PI_OK would too, so callers rule it out first.
  const Fault::Kind kind = status == PI_SHORT_BODY  ? Fault::Kind::cut_short
                           : status == PI_TOO_LARGE ? Fault::Kind::too_large
                           : status == PI_NO_MEMORY ? Fault::Kind::no_memory
                                                    : Fault::Kind::bad_file;
  return Fault{kind, status_text(status)};
}

}  // namespace pi
