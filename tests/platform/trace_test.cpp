// The trace: one line per event, in its exact form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/case_name.h"
#include "tests/platform/machine_fixture.h"

namespace pc98 {
namespace {

// Records what the machine traces in a memory stream and compares the whole text with the expected
// lines. SetUp hangs the stream on the machine's trace, a test or table entry then performs port,
// DOS or BIOS operations, and lines() flushes the stream before copying its text. Because the full
// text is compared, an extra line fails a test just as a missing one does. The last test runs
// without a stream.
class Trace : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    out_file = open_memstream(&buffer, &size);
    ASSERT_NE(out_file, nullptr);
    m().trace = out_file;
  }
  void TearDown() override {
    // The base class finishes first, while the stream is still open.
    MachineTest::TearDown();
    std::fclose(out_file);
    // The memory belongs to the caller of open_memstream and may be freed only once the stream is
    // closed, since closing can still write to it.
    std::free(buffer);
  }
  std::string lines() {
    // The buffer and size variables are only up to date after a flush, and the buffer may move as
    // it grows, so the text is copied out at each call.
    std::fflush(out_file);
    return std::string(buffer, size);
  }
  std::FILE* out_file = nullptr;
  char* buffer = nullptr;
  std::size_t size = 0;
};

struct TraceCase {
  const char* what;
  // Kept as a function so that the operations run inside the test body, after SetUp has attached
  // the stream, and not when the table is built.
  std::function<void()> act;
  const char* lines;
};

class TraceLine : public Trace, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceLine, HasItsExactForm) {
  // At 300 bytes, reads of 256 return 256, then 44, then 0 at the end of the file.
  serve_file("VOSK.001", std::vector<uint8_t>(300, 0x11));
  GetParam().act();
  EXPECT_EQ(lines(), GetParam().lines) << GetParam().what;
}

// Has static storage so that the lambdas can use it without a capture; it holds the largest read
// asked for, 1000 bytes.
uint8_t scratch[1000];

INSTANTIATE_TEST_SUITE_P(
    Events, TraceLine,
    ::testing::Values(
        TraceCase{"port writes",
                  [] {
                    out(0xa8, 0x0b);
                    out(0x7c, 0xc0);
                    out(0x6a, 0x01);
                  },
                  "out a8 0b\nout 7c c0\nout 6a 01\n"},
        TraceCase{"open, read, close",
                  [] {
                    dos_open("VOSK.001");
                    dos_read(5, scratch, 256);
                    dos_read(5, scratch, 256);
                    dos_read(5, scratch, 256);
                    dos_close(5);
                  },
                  "int 21 3d VOSK.001 -> 5\nint 21 3f 5 256 -> 256\nint 21 3f 5 256 -> 44\n"
                  "int 21 3f 5 256 -> 0\nint 21 3e 5\n"},
        TraceCase{"the name as given", [] { dos_open("a:vosk.001"); },
                  "int 21 3d a:vosk.001 -> 5\n"},
        TraceCase{"errors",
                  [] {
                    dos_open("VOSK.002");
                    // No file has been opened under number 9, so the read itself fails and its
                    // error is traced in place of a byte count.
                    dos_read(9, scratch, 10);
                  },
                  "int 21 3d VOSK.002 -> err 2\nint 21 3f 9 10 -> err 6\n"},
        TraceCase{"an injected failure",
                  [] {
                    fail_read(1, 30);
                    dos_open("VOSK.001");
                    dos_read(5, scratch, 1000);
                  },
                  "int 21 3d VOSK.001 -> 5\nint 21 3f 5 1000 -> err 30\n"},
        TraceCase{"character output",
                  [] {
                    dos_write_char('A');
                    dos_direct_out(7);
                  },
                  "int 21 02 41\nint 21 06 07\n"},
        TraceCase{"key polls: only a key taken is traced",
                  [] {
                    // Five polls give three lines: the first and last find no key, "q" gives 71,
                    // and the up key takes two polls, 00 and then 48.
                    dos_direct_in();
                    type_key("q");
                    type_key(key::UP);
                    dos_direct_in();
                    dos_direct_in();
                    dos_direct_in();
                    dos_direct_in();
                  },
                  "int 21 06 ff -> 71\nint 21 06 ff -> 00\nint 21 06 ff -> 48\n"},
        TraceCase{"discarding keys", [] { dos_flush_keys(); }, "int 21 0c\n"},
        TraceCase{"program end",
                  [] {
                    // The exit leaves by an exception, which must be caught here or the test would
                    // end before its trace is compared.
                    try {
                      dos_exit(0);
                    } catch (const ProgramExit&) {
                    }
                  },
                  "int 21 4c 00\n"},
        TraceCase{"CRT BIOS",
                  [] {
                    crt_set_display_mode(0x80);
                    crt_graphics_on();
                    crt_set_display_mode(0xc0);
                  },
                  "int 18 42 80\nint 18 40\nint 18 42 c0\n"},
        TraceCase{"graphics BIOS",
                  [] {
                    gbios_screen_mode(GBIOS_MODE_COLOUR_400, 0, 0);
                    gbios_draw_area(0, 0, 639, 399);
                    gbios_clear();
                    gbios_line(300, 20, 339, 20, 11);
                    // Coordinates are traced in signed decimal and as given, even where they lie
                    // off the screen.
                    gbios_line(-5, 0, 5, 0, 0);
                  },
                  "int a1 3 0 0\nint a2 0 0 639 399\nint a5\nint a7 300 20 339 20 11\n"
                  "int a7 -5 0 5 0 0\n"},
        TraceCase{"plane writes, text memory and the cursor place are not traced",
                  [] {
                    plane_write(SEG_PLANE0, 0, 0xff);
                    text_put(1, 1, 'A', ATTR_WHITE);
                    text_get(1, 1);
                    text_set_cursor_position(5, 5);
                    wait(1000);
                    pause(1000);
                  },
                  ""}),
    test_support::CaseName{});

TEST_F(Trace, ProgramEndThrowsItsCode) {
  try {
    dos_exit(3);
    // Reached only if dos_exit comes back, which would otherwise let the test pass without
    // checking the code.
    FAIL() << "dos_exit returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(lines(), "int 21 4c 03\n");
}

TEST(TraceOff, WritesNothingAndStillRuns) {
  // This test does not use the fixture, so it clears the trace itself before doing anything that
  // would write a line.
  machine().trace = nullptr;
  reset();
  out(0xa8, 1);
  EXPECT_FALSE(dos_open("NOT.THERE").ok());
  dos_write_char('A');
  // The port write must still take effect when nothing is traced.
  EXPECT_EQ(machine().display.palette_index, 1);
}

}  // namespace
}  // namespace pc98
