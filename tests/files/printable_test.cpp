// Names and texts as the terminal is shown them: UTF-8 kept, everything else escaped, and the
// text's end taken as where it ends, even inside a longer string.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "files/printable.h"
#include "libpi/utf8.h"

namespace {

TEST(Printable, ASequenceCutByTheTextsEndIsEscaped) {
  const std::string whole = "a\xe6\x97\xa5";  // "a" and a three-byte character
  struct Case {
    std::size_t length;  // of whole, as the text
    std::string shown;
    bool utf8;
  };
  for (const Case& c : {Case{4, whole, true}, Case{3, "a\\xe6\\x97", false},
                        Case{2, "a\\xe6", false}, Case{1, "a", true}}) {
    SCOPED_TRACE(c.length);
    const std::string_view text(whole.data(), c.length);
    EXPECT_EQ(files::printable(text), c.shown);
    EXPECT_EQ(pi::is_utf8(text), c.utf8);
  }
}

}  // namespace
