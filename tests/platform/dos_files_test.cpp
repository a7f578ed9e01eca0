// DOS files: names resolved in the current directory, open, read and close with their error
// codes, the handle limit, files served from memory and injected read failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/host_files.h"
#include "piload/pi_load.h"
#include "tests/case_name.h"
#include "tests/holds.h"
#include "tests/platform/machine_fixture.h"

namespace pc98 {
namespace {

// These tests drive the DOS file calls on the machine's simulated disk. The DosFiles fixture
// builds a scratch directory and points the machine's files.directory at it; tests then open names
// there, or names handed to serve_file, and read them back through handles. Error paths are
// checked twice over: by the code returned and by open_file_count, which shows whether a handle
// was left behind. The last test leaves the scratch directory aside and compares picture loads
// made on several threads with loads made one at a time.
const std::string PICTURE = "Pi-picture-bytes";  // 16 bytes
const std::string NESTED = "nested";

// A current directory of:  VOSK.001  Sub/Pic.pi  Folder/  lower.txt
class DosFiles : public MachineTest {
 protected:
  // The base class sets up first, because the last step here writes into m().
  void SetUp() override {
    MachineTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/platform_dos_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The names mix upper and lower case so that a lookup that minds case would fail on a host
    // file system that tells the two apart. Folder stays empty; it is there to be refused as a
    // directory.
    write(dir + "/VOSK.001", PICTURE);
    ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);
    write(dir + "/Sub/Pic.pi", NESTED);
    ASSERT_EQ(mkdir((dir + "/Folder").c_str(), 0755), 0);
    write(dir + "/lower.txt", "x");
    m().files.directory = dir;
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  static void write(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a later open reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // All of a file through reads of the given size.
  static std::string read_all(uint16_t handle, uint16_t size = 5) {
    // The size must not exceed the 64 bytes of the buffer. With the default of 5 the 16-byte
    // picture arrives as 5, 5, 5 and 1, and a fifth read returns 0 and ends the loop.
    std::string all;
    for (;;) {
      char buffer[64];
      const DosResult r = dos_read(handle, buffer, size);
      EXPECT_TRUE(r.ok());
      // A failed read ends the loop as well as marking the test failed; otherwise a lasting error
      // would keep it going for ever.
      if (!r.ok() || r.value == 0) return all;
      all.append(buffer, r.value);
    }
  }
  std::string dir;
};

struct OpenCase {
  const char* name;
  int error;             // 0: opens
  const char* contents;  // when it opens
};
std::string case_what(const OpenCase& c) {
  return "name_" + test_support::spelled(c.name);
}

// The fixture is built anew for each case, so a case starts with a fresh directory and no handle
// of the case before.
class DosOpen : public DosFiles, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DosOpen, ResolvesTheNameAsDosWould) {
  const OpenCase& c = GetParam();
  const DosResult r = dos_open(c.name);
  EXPECT_EQ(r.error, c.error) << c.name;
  // On an error the value is no handle to read or close, so the case ends once it is clear that
  // nothing stayed open.
  if (c.error != 0) {
    EXPECT_EQ(open_file_count(), 0u);
    return;
  }
  // Nothing else is open in this case, so the open must give the lowest file handle.
  EXPECT_EQ(r.value, DOS_FIRST_FILE_HANDLE);
  EXPECT_EQ(read_all(r.value), c.contents);
  EXPECT_TRUE(dos_close(r.value).ok());
}

// Drive letters A and C both lead to the current directory, and either slash separates folders. A
// missing last part is "file not found", while a missing folder before it, or a file in a folder's
// place as in VOSK.001\X, is "path not found". A name that ends at a directory is "access denied".
INSTANTIATE_TEST_SUITE_P(Names, DosOpen,
                         ::testing::Values(OpenCase{"VOSK.001", 0, "Pi-picture-bytes"},
                                           OpenCase{"vosk.001", 0, "Pi-picture-bytes"},
                                           OpenCase{"A:VOSK.001", 0, "Pi-picture-bytes"},
                                           OpenCase{"c:Vosk.001", 0, "Pi-picture-bytes"},
                                           OpenCase{"LOWER.TXT", 0, "x"},
                                           OpenCase{"SUB\\PIC.PI", 0, "nested"},
                                           OpenCase{"sub/pic.pi", 0, "nested"},
                                           OpenCase{"a:sub\\Pic.Pi", 0, "nested"},
                                           OpenCase{".\\SUB\\PIC.PI", 0, "nested"},
                                           OpenCase{"VOSK.002", DOS_FILE_NOT_FOUND, ""},
                                           OpenCase{"SUB\\VOSK.001", DOS_FILE_NOT_FOUND, ""},
                                           OpenCase{"NODIR\\VOSK.001", DOS_PATH_NOT_FOUND, ""},
                                           OpenCase{"VOSK.001\\X", DOS_PATH_NOT_FOUND, ""},
                                           OpenCase{"FOLDER", DOS_ACCESS_DENIED, ""},
                                           OpenCase{"sub", DOS_ACCESS_DENIED, ""}),
                         test_support::CaseName{});

TEST_F(DosFiles, ReadsDeliverTheBytesThenZeroAtTheEnd) {
  const DosResult h = dos_open("VOSK.001");
  ASSERT_TRUE(h.ok());
  // The 0xee filling makes a write beyond the bytes asked for visible in buffer[10].
  std::vector<uint8_t> buffer(100, 0xee);
  DosResult r = dos_read(h.value, buffer.data(), 10);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), PICTURE.substr(0, 10));
  EXPECT_EQ(buffer[10], 0xee) << "nothing past the count";
  // Ten of the 16 bytes are gone, so a request for 100 gets the 6 that remain: a short count is a
  // success.
  r = dos_read(h.value, buffer.data(), 100);
  EXPECT_EQ(r.value, 6);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), PICTURE.substr(10));
  // The end of the file is a successful read of 0 bytes, not an error; read_all relies on this to
  // stop.
  r = dos_read(h.value, buffer.data(), 100);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(dos_close(h.value).ok());
}

TEST_F(DosFiles, ABadHandleGivesInvalidHandle) {
  uint8_t buffer[4];
  // No file has been opened yet, so even the number that the first open would give out is invalid.
  EXPECT_EQ(dos_read(DOS_FIRST_FILE_HANDLE, buffer, 4).error, DOS_INVALID_HANDLE);
  EXPECT_EQ(dos_read(0, buffer, 4).error, DOS_INVALID_HANDLE);
  EXPECT_EQ(dos_close(99).error, DOS_INVALID_HANDLE);
  // The same number becomes valid with the open and invalid again with the close, for reading and
  // closing alike.
  const DosResult h = dos_open("VOSK.001");
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(dos_close(h.value).ok());
  EXPECT_EQ(dos_close(h.value).error, DOS_INVALID_HANDLE) << "closed twice";
  EXPECT_EQ(dos_read(h.value, buffer, 4).error, DOS_INVALID_HANDLE) << "read after close";
}

TEST_F(DosFiles, FifteenFilesMayBeOpenAndTheSixteenthGetsNoHandle) {
  std::vector<uint16_t> handles;
  for (int i = 0; i < DOS_MAX_OPEN_FILES; ++i) {
    // Even turns open the nested file and odd turns the picture, so handles[0] reads back NESTED
    // and handles[1] PICTURE further down. Opening one file several times is allowed, and each
    // open uses up a handle.
    const DosResult r = dos_open(i % 2 ? "vosk.001" : "SUB\\PIC.PI");
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(r.value, DOS_FIRST_FILE_HANDLE + i);
    handles.push_back(r.value);
  }
  EXPECT_EQ(open_file_count(), 15u);
  EXPECT_EQ(dos_open("VOSK.001").error, DOS_NO_HANDLE);
  // Files from memory count against the same limit as host files.
  serve_file("SERVED.PI", {1});
  EXPECT_EQ(dos_open("SERVED.PI").error, DOS_NO_HANDLE);

  // A closed handle is the one given out next; the others read on undisturbed.
  ASSERT_TRUE(dos_close(handles[3]).ok());
  const DosResult again = dos_open("LOWER.TXT");
  ASSERT_TRUE(again.ok());
  // handles[3] is the one free number in a full table, so the new file must get it.
  EXPECT_EQ(again.value, handles[3]);
  EXPECT_EQ(read_all(again.value), "x");
  // These handles share their host files with others in the table but have not been read yet, so
  // each must still start at its first byte.
  EXPECT_EQ(read_all(handles[0]), NESTED);
  EXPECT_EQ(read_all(handles[1]), PICTURE);
  // The list still holds the number of handles[3], which now belongs to LOWER.TXT, so this loop
  // closes all fifteen.
  for (uint16_t h : handles) EXPECT_TRUE(dos_close(h).ok());
  EXPECT_EQ(open_file_count(), 0u);
}

TEST_F(DosFiles, ServedFilesOpenByTheirNameInAnyCase) {
  // Served names go through the same matching as host names: case, drive letter and the direction
  // of the slash make no difference.
  serve_file("STDIN.PI", {'a', 'b', 'c'});
  serve_file("Data\\Pic.Pi", {'d'});
  serve_file("VOSK.001", {'s'});  // in front of the host file of that name
  const DosResult a = dos_open("stdin.pi");
  const DosResult b = dos_open("A:STDIN.PI");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.value, b.value);
  // Different read sizes split "abc" as 2 and 1 here and as 1, 1 and 1 below; a position shared by
  // the two handles would leave the second with nothing.
  EXPECT_EQ(read_all(a.value, 2), "abc");
  EXPECT_EQ(read_all(b.value, 1), "abc") << "each handle has its own position";
  const DosResult c = dos_open("data/pic.pi");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(read_all(c.value), "d");
  const DosResult d = dos_open("vosk.001");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(read_all(d.value), "s");
  // A served name has to match whole: the beginning of STDIN.PI is not enough, and the directory
  // has no such file either.
  EXPECT_EQ(dos_open("STDIN.P").error, DOS_FILE_NOT_FOUND);
}

struct FailCase {
  // Counted from 1, starting with the first read after fail_read.
  unsigned nth;
  int code;
};
std::string case_what(const FailCase& c) {
  return "read_" + std::to_string(c.nth) + "_fails_with_" + std::to_string(c.code);
}

class InjectedFailure : public DosFiles, public ::testing::WithParamInterface<FailCase> {};

TEST_P(InjectedFailure, TheNthReadFailsAndTheOthersGoOn) {
  const FailCase& c = GetParam();
  fail_read(c.nth, c.code);
  const DosResult h = dos_open("VOSK.001");
  ASSERT_TRUE(h.ok());
  std::string got;
  // Four reads of 4 bytes cover the 16-byte picture, and the fifth makes up for the failed one.
  // With nth at 2, reads 1, 3, 4 and 5 deliver bytes 0-3, 4-7, 8-11 and 12-15.
  for (unsigned i = 1; i <= 5; ++i) {
    char buffer[4] = {};
    const DosResult r = dos_read(h.value, buffer, 4);
    if (i == c.nth) {
      EXPECT_EQ(r.error, c.code) << "read " << i;
      EXPECT_EQ(r.value, 0) << "read " << i;
    } else {
      ASSERT_TRUE(r.ok()) << "read " << i;
      got.append(buffer, r.value);
    }
  }
  // A failed read delivers nothing and does not move the file on.
  EXPECT_EQ(got, PICTURE);
  EXPECT_TRUE(dos_close(h.value).ok());
}

INSTANTIATE_TEST_SUITE_P(Reads, InjectedFailure,
                         ::testing::Values(FailCase{1, 5}, FailCase{2, 30}, FailCase{4, 6}),
                         test_support::CaseName{});

TEST_F(DosFiles, ReadFailuresCountReadsOverTheWholeMachineFromNow) {
  serve_file("A.PI", {1, 2, 3, 4});
  serve_file("B.PI", {5, 6, 7, 8});
  const DosResult a = dos_open("A.PI");
  const DosResult b = dos_open("B.PI");
  uint8_t buffer[2];
  ASSERT_TRUE(dos_read(a.value, buffer, 1).ok());  // a read before the failure is asked for
  // The count starts here, so the read above is left out of it. The next read, on a, is number 1
  // and the one on b is number 2, which fails although it is the first on its own handle.
  fail_read(2, 30);
  EXPECT_TRUE(dos_read(a.value, buffer, 1).ok());
  EXPECT_EQ(dos_read(b.value, buffer, 1).error, 30);
  // The failure is used up after one read, and b did not move: its first byte, 5, is still the
  // next one.
  EXPECT_TRUE(dos_read(b.value, buffer, 1).ok());
  EXPECT_EQ(buffer[0], 5);
}

TEST_F(DosFiles, ResetClosesEveryOpenFile) {
  ASSERT_TRUE(dos_open("VOSK.001").ok());
  ASSERT_TRUE(dos_open("LOWER.TXT").ok());
  EXPECT_EQ(open_file_count(), 2u);
  reset();
  EXPECT_EQ(open_file_count(), 0u);
  // Handle numbers start over after the reset, and the name is still found, so the directory
  // setting outlives it.
  EXPECT_EQ(dos_open("VOSK.001").value, DOS_FIRST_FILE_HANDLE);
}

// A host read error is the disk's read fault, and a load gives it back as its status with the
// file closed. Reading /proc/self/mem at offset 0, which no process maps, fails with EIO.
TEST_F(DosFiles, AHostReadErrorIsTheReadFault) {
  // The name MEM finds the lower-case mem here by the same lookup without regard to case.
  m().files.directory = "/proc/self";
  const DosResult opened = dos_open("MEM");
  ASSERT_TRUE(opened.ok()) << opened.error;
  uint8_t buffer[16];
  EXPECT_EQ(dos_read(opened.value, buffer, sizeof buffer).error, DOS_READ_FAULT);
  EXPECT_TRUE(dos_close(opened.value).ok());

  std::vector<uint8_t> work(10000);
  // pi_load opens and closes the file by itself, so the handle count below is what shows that it
  // closes on the failing path too.
  EXPECT_EQ(pi_load("MEM", work.data(), 10000, 0, 0, 100, 0x000b), DOS_READ_FAULT);
  EXPECT_EQ(open_file_count(), 0u);
}

// Only a regular file is a DOS file: a FIFO without a writer and a device are refused at the
// open, at once, and leave no handle.
TEST_F(DosFiles, AFifoOrADeviceIsRefusedAtTheOpen) {
  // Opening a FIFO for reading normally waits for a writer. The refusal therefore has to come
  // without such a wait, or this test would hang.
  ASSERT_EQ(mkfifo((dir + "/PIPE.PI").c_str(), 0644), 0);
  const bool device = mknod((dir + "/ZERO.PI").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  for (const char* name : {"PIPE.PI", "ZERO.PI"}) {
    if (!device && std::string(name) == "ZERO.PI") continue;  // mknod needs root
    EXPECT_EQ(dos_open(name).error, DOS_ACCESS_DENIED) << name;
    std::vector<uint8_t> work(10000);
    EXPECT_EQ(pi_load(name, work.data(), 10000, 0, 0, 100, 0x000b), DOS_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(open_file_count(), 0u);
}

// Loads of the program's two pictures on several threads at once, each on the machine of its
// ServedLoad, leave every machine as a load of that picture alone does: the planes it drew and
// the palette it set.
struct Screen {
  std::array<Page, 2> pages;
  std::array<Colour, 16> palette;
  int16_t status = 0;
  // Of each page the planes alone are compared; anything else a Page holds does not count as a
  // difference.
  bool operator==(const Screen& o) const {
    if (status != o.status || pages[0].planes != o.pages[0].planes ||
        pages[1].planes != o.pages[1].planes)
      return false;
    for (int i = 0; i < 16; ++i) {
      if (palette[i].red != o.palette[i].red || palette[i].green != o.palette[i].green ||
          palette[i].blue != o.palette[i].blue)
        return false;
    }
    return true;
  }
};

std::unique_ptr<Screen> load_alone(const std::vector<uint8_t>& file) {
  // pi_load is passed no machine; it works on the one this object provides. The object must
  // therefore exist before the call and live until the pages and palette are copied out.
  ServedLoad load(file);
  std::vector<uint8_t> work(PROGRAM_WORK_SIZE);
  auto screen = std::make_unique<Screen>();
  screen->status = pi_load(load.name(), work.data(), PROGRAM_WORK_SIZE, 0, 0, 100, PROGRAM_OPTIONS);
  screen->pages = load.machine().pages;
  screen->palette = load.machine().display.palette;
  return screen;
}

TEST_F(MachineTest, LoadsOnThreadsAtOnceEachDrawWhatALoadAloneDraws) {
  std::vector<std::vector<uint8_t>> files(2);
  for (int i = 0; i < 2; ++i) {
    const std::string path = std::string(BMICHECK_BUILD_DIR) + "/VOSK.00" + std::to_string(i + 1);
    ASSERT_TRUE(holds(files::read_file(path), files[i]));
  }
  std::vector<std::unique_ptr<Screen>> alone;
  for (const auto& file : files) alone.push_back(load_alone(file));
  // Both loads must succeed and give different screens. Otherwise two equal failures, or two equal
  // pictures, would hide a thread that drew on another's machine.
  ASSERT_EQ(alone[0]->status, PI_OK);
  ASSERT_EQ(alone[1]->status, PI_OK);
  ASSERT_FALSE(*alone[0] == *alone[1]);

  constexpr int THREADS = 6;
  constexpr int ROUNDS = 8;
  // Each thread counts in its own element, so no lock is needed, and the results are checked on
  // the main thread after the joins.
  std::array<int, THREADS> differing{};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        // Neighbouring threads start on different pictures and each thread alternates: thread 0
        // loads 0, 1, 0 and so on while thread 1 loads 1, 0, 1. The 48 loads split evenly between
        // the two.
        const int picture = (t + round) % 2;
        if (!(*load_alone(files[picture]) == *alone[picture])) ++differing[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(differing[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace pc98
