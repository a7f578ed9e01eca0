"""pillow_pi as Python scripts meet it: after ``import pillow_pi``, Pillow opens every picture to
pitool decode's colour numbers and palette, saves the file pitool encode makes of the same
picture, gives the header's fields without the body, raises the library's statuses as
exceptions, and decodes on many threads at once.

Run by ctest with Debian's /usr/bin/python3 and PYTHONPATH at the built package; the build tree
and pitool come from BMICHECK_BUILD and BMICHECK_PITOOL, the samples from BMICHECK_SAMPLES.
"""

import concurrent.futures
import io
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from PIL import Image, ImageFile

import pillow_pi

BUILD = Path(os.environ["BMICHECK_BUILD"])
PITOOL = os.environ["BMICHECK_PITOOL"]
SAMPLES = Path(os.environ["BMICHECK_SAMPLES"])
CASES = Path(os.environ["BMICHECK_CASES"])


def sample_pictures():
    found = [SAMPLES / n for n in ("cartoon.pi", "plasma.pi", "fsgrad.pi") if (SAMPLES / n).exists()]
    if not found:
        print(f"note: no sample pictures in {SAMPLES}", file=sys.stderr)
    return found


def open_truncated(data):
    """The picture of a cut file as Pillow gives it with ImageFile.LOAD_TRUNCATED_IMAGES."""
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        im = Image.open(io.BytesIO(data))
        im.load()
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False
    return im


def pictures():
    """Every picture the reads are checked on: the samples, when there, and the program's two."""
    return sample_pictures() + [BUILD / "VOSK.001", BUILD / "VOSK.002"]


class Case(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def pitool(self, *args):
        run = subprocess.run([PITOOL, *map(str, args)], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))

    def pitool_decode(self, picture):
        """pitool decode's palette PNG of the picture, opened by Pillow."""
        png = self.dir / "decoded.png"
        self.pitool("decode", picture, png)
        with Image.open(png) as im:
            im.load()
            return im.copy()

    def pitool_encode(self, im, *options):
        """pitool encode's file of the image, written as a PNG."""
        png = self.dir / "to_encode.png"
        pi = self.dir / "encoded.pi"
        im.save(png)
        self.pitool("encode", png, pi, *options)
        return pi.read_bytes()

    def saved(self, im, **options):
        out = io.BytesIO()
        im.save(out, format="PI", **options)
        return out.getvalue()


class Reading(Case):
    def test_opens_every_picture_as_pitool_decodes(self):
        for picture in pictures():
            with self.subTest(picture=picture.name):
                want = self.pitool_decode(picture)
                with Image.open(picture) as im:
                    self.assertEqual(im.format, "PI")
                    self.assertEqual(im.mode, "P")
                    self.assertEqual(im.size, want.size)
                    self.assertEqual(im.getpalette(), want.getpalette())
                    self.assertEqual(im.tobytes(), want.tobytes())
                self.assertEqual(pillow_pi.decode(picture.read_bytes())["pixels"], want.tobytes())

    def test_gives_the_header_fields_without_reading_the_body(self):
        with Image.open(BUILD / "VOSK.002") as im:
            data = self.saved(im, comment=b"harbour at dusk", position=(160, 100), transparent=3,
                              aspect=(2, 1))
        file = self.dir / "long.pi"
        file.write_bytes(data + b"\x55" * 200000)
        fields = {"comment": b"harbour at dusk", "position": (160, 100), "transparency": 3,
                  "aspect": (2, 1)}
        with open(file, "rb") as f:
            im = Image.open(f)
            self.assertEqual(im.size, (640, 400))
            self.assertEqual({k: im.info[k] for k in fields}, fields)
            self.assertLess(f.tell(), 10000)
            im.load()
            self.assertEqual(im.tobytes(), pillow_pi.decode(data)["pixels"])

        info = pillow_pi.read_info(data[:200])
        self.assertEqual({k: info[k] for k in fields}, fields)
        self.assertEqual((info["width"], info["height"]), (640, 400))
        self.assertEqual(info["palette"][15], (0, 0, 0))
        self.assertEqual(len(info["palette"]), 16)

    def test_leaves_out_the_fields_a_file_lacks(self):
        with Image.open(BUILD / "VOSK.001") as im:
            self.assertEqual(im.info, {"comment": b"", "aspect": (0, 0)})
        info = pillow_pi.read_info((BUILD / "VOSK.001").read_bytes())
        self.assertIsNone(info["position"])
        self.assertIsNone(info["transparency"])

    def test_takes_any_bytes_like_input(self):
        data = (BUILD / "VOSK.002").read_bytes()
        want = pillow_pi.decode(data)["pixels"]
        for form in (bytearray(data), memoryview(data), memoryview(b"xx" + data)[2:]):
            with self.subTest(form=type(form).__name__):
                self.assertEqual(pillow_pi.decode(form)["pixels"], want)
        with self.assertRaises(TypeError):
            pillow_pi.decode("Pi")


class Writing(Case):
    def test_saves_as_pitool_encodes(self):
        cases = [
            ("title, P", BUILD / "VOSK.001", "P", {}, []),
            ("entry screen, RGB, every field", BUILD / "VOSK.002", "RGB",
             {"comment": "harbour at dusk", "position": (160, 100), "transparency": 0,
              "aspect": (2, 1)},
             ["--comment", "harbour at dusk", "--position", "160,100", "--transparent", "0",
              "--aspect", "2,1"]),
        ]
        for sample in sample_pictures():
            cases += [("P sample", sample, "P", {}, []), ("RGB sample", sample, "RGB", {}, [])]
        for name, picture, mode, options, pitool_options in cases:
            with self.subTest(name, picture=picture.name):
                im = self.pitool_decode(picture).convert(mode)
                data = self.saved(im, **options)
                self.assertEqual(data, self.pitool_encode(im, *pitool_options))
                back = Image.open(io.BytesIO(data))
                self.assertEqual(back.convert("RGB").tobytes(), im.convert("RGB").tobytes())
                if mode == "P":
                    self.assertEqual(back.tobytes(), im.tobytes())

    def test_saves_by_the_file_name(self):
        with Image.open(BUILD / "VOSK.002") as im:
            im.save(self.dir / "copy.pi")
            self.assertEqual((self.dir / "copy.pi").read_bytes(), (BUILD / "VOSK.002").read_bytes())

    def test_numbers_colours_as_pitool(self):
        default = [(0, 0, 0), (0, 0, 255), (255, 0, 255), (255, 255, 255), (119, 119, 119),
                   (0, 119, 0), (0, 0, 0), (255, 255, 0)]
        own = [(238, 221, 204), (17, 34, 51), (255, 0, 0), (238, 221, 204), (17, 34, 51),
               (0, 0, 255), (255, 255, 255), (0, 0, 0)]
        cases = [("default colours", "RGB", default), ("own colours", "RGB", own),
                 ("grey", "L", [0, 17, 34, 51, 255, 238, 221, 204])]
        for name, mode, colours in cases:
            with self.subTest(name):
                im = Image.new(mode, (4, 2))
                im.putdata(colours)
                self.assertEqual(self.saved(im), self.pitool_encode(im))
        # A palette of fewer than 16 entries keeps its indices; the rest are the default colours.
        short = Image.new("P", (4, 2))
        short.putpalette([238, 221, 204, 17, 34, 51, 255, 0, 0])
        short.putdata([2, 1, 0, 0, 1, 2, 2, 2])
        self.assertEqual(len(short.getpalette()), 9)
        self.assertEqual(self.saved(short), self.pitool_encode(short))
        # A palette of more than 16 entries is taken by the colours the pixels use.
        im = Image.new("RGB", (4, 2))
        im.putdata(own)
        wide = im.convert("P", palette=Image.Palette.ADAPTIVE, colors=200)
        wide.putpalette(wide.getpalette() + [0] * (600 - len(wide.getpalette())))
        self.assertGreater(len(wide.getpalette()), 48)
        self.assertEqual(self.saved(wide), self.pitool_encode(im))

    def test_refuses_what_a_pi_picture_cannot_hold(self):
        def rgb(size, colour):
            return Image.new("RGB", size, colour)

        seventeen = Image.new("RGB", (17, 1))
        seventeen.putdata([(17 * (x % 16), 17 * (x // 16), 0) for x in range(17)])
        off_level = Image.new("P", (2, 1))
        off_level.putpalette([0, 0, 0, 16, 0, 0])
        past_palette = Image.new("P", (2, 1))
        past_palette.putpalette([0, 0, 0])
        past_palette.putpixel((1, 0), 5)
        many = Image.new("RGB", (64, 1))
        many.putdata([(x, 0, 0) for x in range(64)])
        cases = [
            ("seventeen colours", seventeen, {}, ValueError, "the picture has 17 colours"),
            ("a colour off the levels", rgb((2, 2), (16, 34, 51)), {}, ValueError,
             "#102233 is not of"),
            ("a palette colour off the levels", off_level, {}, ValueError,
             "palette entry 1, #100000"),
            ("an index past the palette", past_palette, {}, ValueError,
             "index 5, past the palette's 1 entries"),
            ("a mode of numbers", Image.new("I", (2, 2)), {}, OSError, "cannot write mode I as PI"),
            ("many colours off the levels", many, {}, ValueError, "the picture has 64 colours"),
            ("too wide", rgb((1281, 1), 0), {}, ValueError, "width 1281 is outside 1 to 1280"),
            ("a comment with its end byte", rgb((2, 2), 0), {"comment": b"a\x1ab"}, ValueError,
             "0x1a"),
            ("a comment of a number", rgb((2, 2), 0), {"comment": 5}, ValueError, "bytes or text"),
            ("a position out of range", rgb((2, 2), 0), {"position": (70000, 1)}, ValueError,
             "position is a pair of numbers from 0 to 65535"),
            ("a position of one number", rgb((2, 2), 0), {"position": 7}, ValueError, "position"),
            ("a colour past 255", rgb((2, 2), 0), {"transparent": 256}, ValueError, "0 to 255"),
            ("two transparent colours", rgb((2, 2), 0), {"transparent": 1, "transparency": 2},
             ValueError, "two colours"),
            ("an aspect past 255", rgb((2, 2), 0), {"aspect": (256, 1)}, ValueError, "aspect"),
        ]
        for name, im, options, error, said in cases:
            with self.subTest(name):
                out = io.BytesIO()
                with self.assertRaises(error) as caught:
                    im.save(out, format="PI", **options)
                self.assertIn(said, str(caught.exception))
                self.assertEqual(out.getvalue(), b"")


class Errors(Case):
    def setUp(self):
        super().setUp()
        self.good = (BUILD / "VOSK.002").read_bytes()
        # The entry screen's header: "Pi", an empty comment and text, then mode, aspect, planes
        # at 7, saver code, an empty extension, width at 14 and height at 16.
        self.assertEqual(self.good[2:4], b"\x1a\x00")

    def changed(self, at, value):
        return self.good[:at] + bytes(value) + self.good[at + len(value):]

    def test_raises_the_librarys_status(self):
        cases = [
            ("not a Pi file", b"PNG\x1a\x00", "PI_NOT_PI", -31, "not a Pi file"),
            ("eight planes", self.changed(7, [8]), "PI_NOT_16_COLOURS", -32, ""),
            ("width 0", self.changed(14, [0, 0]), "PI_BAD_SIZE", -33, ""),
            ("cut in the header", self.good[:20], "PI_SHORT_FILE", -34,
             "the file ends inside its header"),
            ("empty", b"", "PI_SHORT_FILE", -34, ""),
            ("cut in the body", self.good[:len(self.good) // 2], "PI_SHORT_BODY", -35,
             "lines come from the file"),
        ]
        for name, data, status_name, status, said in cases:
            with self.subTest(name):
                with self.assertRaises(pillow_pi.PiError) as caught:
                    pillow_pi.decode(data)
                e = caught.exception
                self.assertEqual((e.name, e.status), (status_name, status))
                self.assertTrue(str(e).startswith(f"{status_name} ({status}): {e.message}"))
                self.assertIn(said, str(e))
                if status != -35:
                    with self.assertRaises(pillow_pi.PiError):
                        pillow_pi.read_info(data)
                self.assertIsInstance(e, OSError)
                if status == -35:
                    # Past the header, the refusal is an OSError, as Pillow's of a file.
                    with self.assertRaises(OSError) as caught:
                        Image.open(io.BytesIO(data)).load()
                    self.assertEqual(caught.exception.name, status_name)
                else:
                    # A file whose header is refused is not identified, so that Pillow goes on
                    # to its other formats; the plug-in's own class says why.
                    with self.assertRaises(Image.UnidentifiedImageError):
                        Image.open(io.BytesIO(data))
                    if data[:2] == b"Pi":
                        with self.assertRaises(SyntaxError) as caught:
                            pillow_pi.PiImageFile(io.BytesIO(data))
                        self.assertIn(f"{status_name} ({status})", str(caught.exception))

    def test_opens_every_cut_of_a_file_safely(self):
        """Refused, or (when what is cut off holds no bit the picture needs) the whole picture."""
        want = pillow_pi.decode(self.good)["pixels"]
        whole = []
        for size in range(0, len(self.good), 7):
            try:
                with Image.open(io.BytesIO(self.good[:size])) as im:
                    im.load()
                    self.assertEqual(im.tobytes(), want, size)
                    whole.append(size)
            except (pillow_pi.PiError, Image.UnidentifiedImageError):
                pass
        self.assertTrue(all(size > len(self.good) - 8 for size in whole), whole)

    def test_leaves_other_files_to_the_other_formats(self):
        for data in (b"Pie and mash, twice.\n" * 200, b"Pi"):
            with self.subTest(data=data[:8]):
                with self.assertRaises(Image.UnidentifiedImageError):
                    Image.open(io.BytesIO(data))

    def test_shows_a_cut_body_as_a_load_shows_it_when_asked(self):
        cut = self.good[:len(self.good) // 2]
        picture = pillow_pi.decode(cut, allow_short=True)
        self.assertLess(picture["lines_from_file"], 400)
        self.assertGreater(picture["lines_from_file"], 0)
        self.assertEqual(len(picture["pixels"]), 640 * 400)
        im = Image.open(io.BytesIO(cut))
        with self.assertRaises(pillow_pi.PiError):
            im.load()
        self.assertEqual(open_truncated(cut).tobytes(), picture["pixels"])


class Parsing(Case):
    """Pillow's ImageFile.Parser, fed a file in pieces as a download comes in."""

    def parse(self, data, piece):
        parser = ImageFile.Parser()
        for at in range(0, len(data), piece):
            parser.feed(data[at:at + piece])
        return parser.close()

    def test_parses_a_file_fed_in_pieces(self):
        data = (BUILD / "VOSK.002").read_bytes()
        want = pillow_pi.decode(data)["pixels"]
        for piece in (1000, 65536, len(data)):
            with self.subTest(piece=piece):
                im = self.parse(data, piece)
                self.assertEqual(im.format, "PI")
                self.assertEqual(im.tobytes(), want)

    def test_a_cut_file_fails_to_parse_unless_truncated_images_are_taken(self):
        data = (BUILD / "VOSK.002").read_bytes()
        cut = data[:len(data) // 2]
        with self.assertRaises(OSError) as caught:
            self.parse(cut, 1000)
        self.assertIn("PI_SHORT_BODY (-35)", str(caught.exception))
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            im = self.parse(cut, 1000)
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False
        self.assertEqual(im.tobytes(), pillow_pi.decode(cut, allow_short=True)["pixels"])


class Fields(Case):
    """The header's fields through an open and a save, as Pillow's savers keep an image's info."""

    FIELDS = CASES / "fields.pi"

    def test_a_resave_keeps_every_header_field(self):
        data = self.FIELDS.read_bytes()
        with Image.open(self.FIELDS) as im:
            self.assertEqual(self.saved(im), data)
            # Through a conversion too, which keeps the info.
            back = pillow_pi.read_info(self.saved(im.convert("RGB")))
        # (No pixel is of the transparent colour, so the converted image has no clear pixel.)
        want = pillow_pi.read_info(data)
        for key in ("comment", "position", "aspect"):
            self.assertEqual(back[key], want[key], key)

    def test_a_transparent_colour_above_15_is_saved_as_it_was(self):
        with Image.open(BUILD / "VOSK.002") as im:
            data = self.saved(im, transparency=200)
        self.assertEqual(pillow_pi.read_info(data)["transparency"], 200)
        with Image.open(io.BytesIO(data)) as im:
            self.assertEqual(im.info["transparency"], 200)
            self.assertEqual(self.saved(im), data)

    def test_save_keywords_win_over_the_info(self):
        with Image.open(self.FIELDS) as im:
            info = pillow_pi.read_info(self.saved(im, comment=b"new", position=(1, 2),
                                                  aspect=(0, 0), transparency=3))
        self.assertEqual((info["comment"], info["position"], info["aspect"], info["transparency"]),
                         (b"new", (1, 2), (0, 0), 3))

    def test_the_transparency_of_any_image_is_the_files_transparent_colour(self):
        sprite = Image.new("RGBA", (4, 1), (0, 0, 0, 0))
        sprite.putpixel((1, 0), (255, 0, 0, 255))
        rgb = Image.new("RGB", (4, 1), (0, 255, 0))
        rgb.putpixel((1, 0), (255, 0, 0))
        rgb.info["transparency"] = (0, 255, 0)
        palette = Image.new("P", (4, 1), 2)
        palette.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0])
        palette.putpixel((1, 0), 1)
        palette.info["transparency"] = 2
        for name, im in (("RGBA", sprite), ("RGB with a colour", rgb), ("P with an entry", palette)):
            with self.subTest(name):
                back = Image.open(io.BytesIO(self.saved(im)))
                clear = back.info["transparency"]
                self.assertEqual(list(back.tobytes()), [clear, back.getpixel((1, 0)), clear, clear])
                self.assertNotEqual(back.getpixel((1, 0)), clear)
                self.assertEqual(back.convert("RGBA").getpixel((1, 0)), (255, 0, 0, 255))

    def test_aspect_two_to_one_is_dpi(self):
        with Image.open(CASES / "two_to_one.pi") as im:
            self.assertEqual(im.info["dpi"], (72, 36))
            plain = Image.new("P", im.size)
            plain.putpalette(im.getpalette())
            plain.frombytes(im.tobytes())
        for dpi, aspect in (((144, 72), (2, 1)), ((300, 300), (0, 0)), ((72, 36.2), (2, 1))):
            with self.subTest(dpi=dpi):
                self.assertEqual(pillow_pi.read_info(self.saved(plain, dpi=dpi))["aspect"], aspect)
        self.assertEqual(pillow_pi.read_info(self.saved(plain, dpi=(72, 36), aspect=(1, 1)))["aspect"],
                         (1, 1))

    def test_quantize_reduces_many_colours_on_request(self):
        im = Image.new("RGB", (64, 4))
        im.putdata([(4 * x, 255 - 4 * x, 16 * y) for y in range(4) for x in range(64)])
        with self.assertRaises(ValueError) as caught:
            self.saved(im)
        self.assertIn("the picture has 256 colours", str(caught.exception))
        back = Image.open(io.BytesIO(self.saved(im, quantize=True)))
        self.assertLessEqual(len(set(back.tobytes())), 16)
        # Each pixel near its own colour: a reduction, not noise.
        for x, y in ((0, 0), (63, 3), (31, 2)):
            want, got = im.getpixel((x, y)), back.convert("RGB").getpixel((x, y))
            self.assertLess(max(abs(a - b) for a, b in zip(want, got)), 80, (x, y))


class Package(Case):
    def test_has_a_version_and_installed_metadata(self):
        from importlib import metadata
        self.assertRegex(pillow_pi.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(metadata.version("pillow_pi"), pillow_pi.__version__)
        self.assertIn("Pillow", metadata.requires("pillow_pi"))


class Threads(Case):
    def test_decodes_and_saves_on_eight_threads_at_once(self):
        files = [p.read_bytes() for p in pictures()]
        want = [pillow_pi.decode(data)["pixels"] for data in files]
        saved = [self.saved(Image.open(io.BytesIO(data))) for data in files]

        def work(i):
            data = files[i % len(files)]
            with Image.open(io.BytesIO(data)) as im:
                im.load()
                ok = im.tobytes() == want[i % len(files)]
                return ok and (i >= len(files) * 2 or self.saved(im) == saved[i % len(files)])

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(work, range(len(files) * 8)))
        self.assertTrue(all(results), results)


if __name__ == "__main__":
    unittest.main()
