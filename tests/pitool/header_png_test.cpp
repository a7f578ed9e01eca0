// The header through PNG: decode keeps the comment, position, transparent colour and aspect in
// the PNG's chunks and encode takes them back, so that decode -> encode of a file pitool made
// gives the same bytes, with and without each field; --strip leaves them out; an option
// overrides the PNG's field; a header chunk pitool did not write is refused; and what an edit
// by ImageMagick keeps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cli_run.h"
#include "files/png.h"
#include "files/png_chunks.h"
#include "libpi/encoder.h"
#include "loader_decode.h"
#include "tests/case_name.h"
#include "tests/holds.h"

// In the helpers' namespace, whose run, read and write come before the system's read and write.
namespace pitool_test {
namespace {

struct Fields {
  std::string what;
  std::vector<std::string> options;
};
std::string case_what(const Fields& f) {
  return f.what;
}

class HeaderThroughPng : public InFolder<testing::TestWithParam<Fields>> {
 protected:
  // The pictures pitool made that the tests hold: the program's two, and small ones of the
  // default palette (whose file has no palette) and of one pixel.
  std::vector<std::string> pictures() {
    std::vector<std::string> made;
    for (const char* name : {"VOSK.001", "VOSK.002"}) {
      const fs::path built = fs::path(PITOOL_BUILD_DIR) / name;
      EXPECT_TRUE(fs::exists(built)) << built;
      made.push_back(built.string());
    }
    pi::PiPicture plain = pitool_test::make_picture(37, 9, 2, 16, 5);
    plain.palette = pi::default_palette();
    write(dir / "plain.pi", pi::encode_pi(plain));
    made.push_back(path("plain.pi"));
    write(dir / "dot.pi", pi::encode_pi(pitool_test::make_picture(1, 1, 0, 2, 1)));
    made.push_back(path("dot.pi"));
    return made;
  }
};

// A PNG of the picture with the fields, a Pi file of it, and that file decoded and encoded again.
TEST_P(HeaderThroughPng, DecodeThenEncodeGivesTheSameBytes) {
  for (const std::string& picture : pictures()) {
    ASSERT_EQ(run({"decode", picture, path("plain.png"), "--strip"}).code, 0);
    std::vector<std::string> make = {"encode", path("plain.png"), path("with.pi")};
    make.insert(make.end(), GetParam().options.begin(), GetParam().options.end());
    ASSERT_EQ(run(make).code, 0) << picture;
    ASSERT_EQ(run({"decode", path("with.pi"), path("with.png")}).code, 0);
    const Result again = run({"encode", path("with.png"), "-"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out_bytes, read(path("with.pi"))) << picture;
    // --strip, on either side, gives the file without the fields.
    const std::vector<uint8_t> bare = run({"encode", path("plain.png"), "-"}).out_bytes;
    EXPECT_EQ(run({"encode", path("with.png"), "-", "--strip"}).out_bytes, bare) << picture;
    ASSERT_EQ(run({"decode", "--strip", path("with.pi"), path("stripped.png")}).code, 0);
    EXPECT_EQ(run({"encode", path("stripped.png"), "-"}).out_bytes, bare) << picture;
  }
  if (GetParam().options.empty()) {
    // No field: no chunk of pitool's in the PNG.
    const files::PngExtras extras = files::read_extras(read(path("with.png")), {"piCm", "piHd"});
    EXPECT_TRUE(extras.chunks.empty());
    EXPECT_TRUE(extras.texts.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Each, HeaderThroughPng,
    testing::Values(Fields{"none", {}}, Fields{"comment", {"--comment", "harbour at dusk"}},
                    // Shift-JIS, as PC-9801 files have it; and bytes no character set reads.
                    Fields{"sjis_comment", {"--comment", "\x93\xfa\x96\x7b\x8c\xea"}},
                    Fields{"odd_bytes", {"--comment", "\x81\x7f\xff\x80\\"}},
                    // A field that is there with value 0 stays apart from one that is not.
                    Fields{"position_0_0", {"--position", "0,0"}},
                    Fields{"position_far", {"--position", "65535,1"}},
                    Fields{"transparent_0", {"--transparent", "0"}},
                    Fields{"transparent_15", {"--transparent", "15"}},
                    Fields{"aspect_200_lines", {"--aspect", "2,1"}},
                    Fields{"aspect_0_1", {"--aspect", "0,1"}},
                    Fields{"all",
                           {"--comment", "all", "--position", "8,10", "--transparent", "3",
                            "--aspect", "2,1"}}),
    test_support::CaseName{});

class HeaderChunks : public HeaderThroughPng {};

// An option overrides the PNG's field and leaves the others as the PNG has them.
TEST_F(HeaderChunks, AnOptionOverridesItsFieldOnly) {
  write(dir / "p.png", files::encode_png_indexed(4, 4, std::vector<uint8_t>(16, 1).data(),
                                                 {{0, 0, 0}, {255, 255, 255}}, 4));
  ASSERT_EQ(run({"encode", path("p.png"), path("p.pi"), "--comment", "old", "--position", "1,2",
                 "--transparent", "1", "--aspect", "2,1"})
                .code,
            0);
  ASSERT_EQ(run({"decode", path("p.pi"), path("q.png")}).code, 0);
  ASSERT_EQ(run({"encode", path("q.png"), path("q.pi"), "--position", "5,6"}).code, 0);
  const std::string info = run({"info", path("q.pi")}).out;
  for (const char* line : {"comment: old\n", "position records: 5,6\n", "transparent colour: 1\n",
                           "aspect: 2,1 (200 lines)\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }
}

// A piHd that pitool did not write is refused with the way round it; --strip takes the pixels.
TEST_F(HeaderChunks, AHeaderChunkPitoolDidNotWriteIsRefused) {
  const std::vector<uint8_t> pixels(16, 1);
  for (const std::vector<uint8_t>& data : std::vector<std::vector<uint8_t>>{
           {0x04, 0, 0, 0, 0, 0, 0, 0},   // a flag pitool does not know
           {0x02, 0, 0, 0, 0, 0, 0, 16},  // colour 16
           {0x00, 0, 0, 0, 0, 0, 0, 5},   // a colour without its flag
           {0x00, 0, 0, 0, 0, 0, 0},      // a byte short
       }) {
    fs::remove(dir / "odd.pi");
    files::PngExtras extras;
    extras.chunks.push_back(files::PngChunk{"piHd", data});
    write(dir / "odd.png",
          files::with_extras(
              files::encode_png_indexed(4, 4, pixels.data(), {{0, 0, 0}, {255, 255, 255}}, 4),
              extras));
    const Result r = run({"encode", path("odd.png"), path("odd.pi")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("odd.png: the piHd chunk is not one pitool wrote (--strip"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "odd.pi"));
    EXPECT_EQ(run({"encode", path("odd.png"), path("odd.pi"), "--strip"}).code, 0);
  }
}

// The comment also as a text chunk that other programs show: ASCII as tEXt, Shift-JIS as UTF-8
// in iTXt (bytes that do not decode as U+FFFD).
TEST_F(HeaderChunks, TheCommentAsTextForOtherPrograms) {
  write(dir / "p.png", files::encode_png_indexed(4, 4, std::vector<uint8_t>(16, 1).data(),
                                                 {{0, 0, 0}, {255, 255, 255}}, 4));
  struct Shown {
    std::string comment, text;
  };
  for (const Shown& s : std::vector<Shown>{{"plain words", "plain words"},
                                           {"\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
                                           {"caf\xc3\xa9", "caf\xc3\xa9"},
                                           {"a\x81\x7f", "a\xef\xbf\xbd\x7f"}}) {
    ASSERT_EQ(run({"encode", path("p.png"), path("p.pi"), "--comment", s.comment}).code, 0);
    const Result png = run({"decode", path("p.pi"), "-"});
    // libpng takes the file as sound, texts and all.
    files::PngImage image;
    ASSERT_TRUE(holds(files::decode_png(png.out_bytes), image));
    const files::PngExtras extras = files::read_extras(png.out_bytes, {"piCm"});
    ASSERT_EQ(extras.texts.size(), 1u);
    EXPECT_EQ(extras.texts[0], (files::PngText{"Comment", s.text}));
    ASSERT_EQ(extras.chunks.size(), 1u);
    EXPECT_EQ(extras.chunks[0].data, std::vector<uint8_t>(s.comment.begin(), s.comment.end()));
  }
}

// ImageMagick (convert, as a user edits a picture) keeps an ASCII comment, as its own tEXt
// "comment", and drops the private chunks: the position is lost, and encode writes none, as
// for any PNG without it. The transparency (tRNS) and the shape (pHYs) are kept, as the
// picture's own: the transparent pixels come back as the transparent colour, whichever number
// the edited palette gives them, and 2,1 from the pixels twice as tall as wide.
TEST_F(HeaderChunks, WhatAnImageMagickEditKeeps) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
  }
  write(dir / "p.png", files::encode_png_indexed(4, 4, std::vector<uint8_t>(16, 1).data(),
                                                 {{0, 0, 0}, {255, 255, 255}}, 4));
  ASSERT_EQ(run({"encode", path("p.png"), path("p.pi"), "--comment", "kept words", "--position",
                 "1,2", "--transparent", "1", "--aspect", "2,1"})
                .code,
            0);
  ASSERT_EQ(run({"decode", path("p.pi"), path("p2.png")}).code, 0);
  const std::string edit = "convert " + path("p2.png") + " -flop -flop " + path("edited.png");
  const int status = std::system(edit.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << edit;
  ASSERT_EQ(run({"encode", path("edited.png"), path("e.pi")}).code, 0);
  const std::string info = run({"info", path("e.pi")}).out;
  for (const char* line :
       {"comment: kept words\n", "position records: none\n", "aspect: 2,1 (200 lines)\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }
  EXPECT_EQ(info.find("transparent colour: none"), std::string::npos) << info;
}

}  // namespace
}  // namespace pitool_test
