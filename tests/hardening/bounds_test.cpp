// Costs bounded by the input: each row makes an input that once cost far more than its bytes,
// and runs pitool on it within an address-space limit (ulimit -v) that the old cost would
// pass, checking what it did. The inputs are made by small Python lines in the row's folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/case_name.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Ran {
  int code = -1;
  std::string err;
};

Ran shell(const fs::path& folder, const std::string& command) {
  const fs::path err = folder / "err.txt";
  const std::string line = "cd '" + folder.string() + "' && P='" + PITOOL_EXE +
                           "' && export ASAN_OPTIONS=detect_leaks=0 && { " + command + " ; } 2>'" +
                           err.string() + "' </dev/null";
  const int status = std::system(line.c_str());
  Ran r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_all(err);
  return r;
}

// A PNG of an 8 x 4 palette picture, as the rows' generators start from.
constexpr const char* SMALL_PNG =
    "import zlib,struct\n"
    "def ch(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
    "pal=bytes(sum(([i*17,i*17,i*17] for i in range(16)),[]))\n"
    "def png(w,h,il,extra=b''):\n"
    "  ps=[(0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)] if il else "
    "[(0,0,1,1)]\n"
    "  raw=bytearray()\n"
    "  for x0,y0,dx,dy in ps:\n"
    "    pw=(w-x0+dx-1)//dx; ph=(h-y0+dy-1)//dy\n"
    "    if pw and ph: raw+=(b'\\0'+bytes((i*7)&255 for i in range((pw*4+7)//8)))*ph\n"
    "  return (b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',w,h,4,3,0,0,il))+"
    "extra+ch(b'PLTE',pal)+ch(b'IDAT',zlib.compress(bytes(raw),9))+ch(b'IEND',b''))\n";

struct Bound {
  const char* what;
  const char* make;     // Python lines after SMALL_PNG's, in the row's folder
  const char* command;  // run under the limit; P is pitool
  int limit_mb;         // ulimit -v, in MiB
  int code;
  const char* said;   // in standard error ("" for nothing in particular)
  const char* after;  // a shell test that must hold afterwards
};

void PrintTo(const Bound& c, std::ostream* os) {
  *os << c.what;
}

class Bounded : public testing::TestWithParam<Bound> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bounds_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_P(Bounded, WithinTheLimit) {
  const Bound& c = GetParam();
  std::ofstream(folder_ / "make.py") << SMALL_PNG << c.make;
  const Ran made = shell(folder_, "python3 make.py");
  if (made.code == 127) GTEST_SKIP() << "no python3 to make the input";
  ASSERT_EQ(made.code, 0) << made.err;
  const Ran r =
      shell(folder_, "(ulimit -v " + std::to_string(c.limit_mb * 1024) + " && " + c.command + ")");
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  const Ran holds = shell(folder_, c.after);
  EXPECT_EQ(holds.code, 0) << c.after << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Bounded,
    testing::Values(
        // 4 million empty texts, 56 MB: stored, they took some 450 MB.
        Bound{"a PNG of millions of empty texts",
              "t=b'k\\0'; c=ch(b'tEXt',t)\n"
              "open('t.png','wb').write(png(8,4,0,c*4000000))\n",
              "$P encode -q t.png t.pi", 200, 0, "", "[ -s t.pi ]"},
        // The walk stops at its depth, holding a descriptor and a few names a level.
        Bound{
            "a tree 1,500 folders deep",
            "import os\np='t'\nos.mkdir(p)\nfor i in range(1500):\n  p+='/d'; os.mkdir(p)\np+='/'\n"
            "open(p+'x.png','wb').write(png(8,4,0)); open('t/d/y.png','wb').write(png(8,4,0))\n",
            "$P encode -q -r t -o o", 100, 1, "deeper than 256 folders below t: not walked",
            "[ -s o/d/y.pi ] && [ $(find o -name '*.pi' | wc -l) = 1 ]"},
        // Read a name at a time and refused at the bound, before any plan of them is made.
        Bound{"a list of more names than the bound",
              "open('l.txt','w').write(''.join('%d.png\\n' % i for i in range(1048577)))\n",
              "$P encode -q --files-from l.txt -o o", 100, 1, "l.txt: more than 1048576 names",
              "[ ! -e o ]"},
        // Interlaced PNGs are held whole while read: eight at once would pass the limit, so
        // the budget lets fewer run, and every one is converted.
        Bound{"interlaced PNGs at more jobs than fit",
              "b=png(1280,4096,1)\n"
              "for i in range(8): open('p%d.png' % i,'wb').write(b)\n",
              "$P encode -q -j 8 p0.png p1.png p2.png p3.png p4.png p5.png p6.png p7.png -o o", 600,
              0, "", "[ $(ls o | wc -l) = 8 ]"},
        // A comment beyond what a PNG carries is left out with a warning; the PNG reads back.
        Bound{"a Pi comment of 3 MiB", "open('s.png','wb').write(png(8,4,0))\n",
              "$P encode -q s.png s.pi && python3 -c \"d=open('s.pi','rb').read(); "
              "open('c.pi','wb').write(d[:2]+b'A'*(3<<20)+d[2:])\" && $P decode c.pi c.png && "
              "$P encode -q c.png back.pi",
              200, 0, "the comment of 3145728 bytes is left out of the PNG", "[ -s back.pi ]"}),
    test_support::CaseName{});

}  // namespace
