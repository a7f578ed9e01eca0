"""The table of picture cases (tests/pictures/cases.tsv) through Pillow with pillow_pi: the
picture as Image.open gives it, the file im.save writes (looked at through pillow_pi.read_info
and decode, which are libpi's own), and the errors raised. Every row runs.

Run by ctest with BMICHECK_CASES at the table's folder.
"""

import io
import os
import unittest
from pathlib import Path

from PIL import Image

import pillow_pi
from test_pillow_pi import open_truncated

CASES = Path(os.environ["BMICHECK_CASES"])

# Rows Pillow cannot run, and why (none: an image and its info hold all a row asks).
CANNOT = {}
# The keys the runner checks: every key of the table.
CHECKS = {"width", "height", "status", "lines", "comment", "text", "given_text", "position",
          "transparent", "aspect", "shape", "transparent_at", "opaque_at", "colours", "says",
          "kept"}


def read_cases():
    """The rows of the table as (name, action, file, {key: [values]}, what)."""
    rows = []
    for line in (CASES / "cases.tsv").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, action, file, expectations, what = line.split("\t")
        expect = {}
        for word in expectations.split():
            key, value = word.split("=", 1)
            expect.setdefault(key, []).append(value)
        rows.append((name, action, file, expect, what))
    return rows


def pair(text):
    a, b = text.split(",")
    return int(a), int(b)


class PictureCases(unittest.TestCase):
    def check_image(self, expect, im):
        """What a row expects of a picture as Pillow holds it."""
        one = {k: v[0] for k, v in expect.items()}
        if "width" in one:
            self.assertEqual(im.width, int(one["width"]))
        if "height" in one:
            self.assertEqual(im.height, int(one["height"]))
        if "text" in one:
            # Pillow's comment is the bytes; as text by the comment rule's reading.
            self.assertEqual(pillow_pi.comment_as_text(im.info["comment"]),
                             bytes.fromhex(one["text"]).decode())
        if "position" in one:
            self.assertEqual(im.info["position"], pair(one["position"]))
        if "transparent" in one:
            self.assertEqual(im.info["transparency"], int(one["transparent"]))
        if "aspect" in one:
            self.assertEqual(im.info["aspect"], pair(one["aspect"]))
        if "shape" in one:
            # A pixel's width to its height is the dots per inch down to those across.
            w, h = pair(one["shape"])
            across, down = im.info["dpi"]
            self.assertAlmostEqual(down * h / (across * w), 1, places=2)
        rgba = im.convert("RGBA")
        for at in expect.get("transparent_at", []):
            self.assertEqual(rgba.getpixel(pair(at))[3], 0, at)
        for at in expect.get("opaque_at", []):
            self.assertEqual(rgba.getpixel(pair(at))[3], 255, at)
        if "colours" in one:
            self.assertEqual(len(set(im.tobytes())), int(one["colours"]))

    def check_file(self, expect, data):
        """What a row expects of a file Pillow wrote."""
        info = pillow_pi.read_info(data)
        one = {k: v[0] for k, v in expect.items()}
        if "comment" in one:
            self.assertEqual(info["comment"].hex(), one["comment"])
        if "position" in one:
            self.assertEqual(info["position"], pair(one["position"]))
        if "transparent" in one:
            self.assertEqual(info["transparency"], int(one["transparent"]))
        if "aspect" in one:
            self.assertEqual(info["aspect"], pair(one["aspect"]))

    def check_kept(self, expect, before, after):
        kept = expect.get("kept", [""])[0].split(",")
        a, b = pillow_pi.decode(before), pillow_pi.decode(after)
        fields = {"comment": "comment", "position": "position", "transparent": "transparency",
                  "aspect": "aspect", "palette": "palette", "pixels": "pixels"}
        for name in filter(None, kept):
            self.assertEqual(b[fields[name]], a[fields[name]], name)

    def test_runs_every_picture_case(self):
        rows = read_cases()
        self.assertTrue(rows)
        for name, action, file, expect, what in rows:
            if name in CANNOT:
                print(f"pillow_pi: cannot run {name}: {CANNOT[name]}")
                continue
            with self.subTest(name, action=action, what=what):
                self.assertLessEqual(set(expect), CHECKS, "keys the runner neither checks nor "
                                     "excuses")
                data = (CASES / file).read_bytes()
                self.run_case(action, data, expect)
            print(f"pillow_pi: ran {name}")

    def run_case(self, action, data, expect):
        status = expect.get("status", [None])[0]
        if action in ("read", "round_trip"):
            im = Image.open(io.BytesIO(data))
            if status is not None:
                # A cut file: OSError, unless Pillow is told to take truncated images.
                with self.assertRaises(OSError) as caught:
                    im.load()
                self.assertIn(f"{status} (", str(caught.exception))
                if "lines" in expect:
                    self.assertIn(f"{expect['lines'][0]} of {expect['height'][0]} lines",
                                  str(caught.exception))
                im = open_truncated(data)
            self.check_image(expect, im)
            if action == "round_trip":
                out = io.BytesIO()
                im.save(out, format="PI")
                self.check_file(expect, out.getvalue())
                self.check_kept(expect, data, out.getvalue())
                self.check_image(expect, Image.open(io.BytesIO(out.getvalue())))
        elif action == "write":
            im = Image.open(io.BytesIO(data))
            options = {}
            if "given_text" in expect:
                options["comment"] = bytes.fromhex(expect["given_text"][0]).decode()
            out = io.BytesIO()
            im.save(out, format="PI", **options)
            self.check_file(expect, out.getvalue())
            self.check_image(expect, Image.open(io.BytesIO(out.getvalue())))
        elif action == "refuse_read":
            with self.assertRaises(Image.UnidentifiedImageError):
                Image.open(io.BytesIO(data))
            if status is not None and data[:2] == b"Pi":
                with self.assertRaises(pillow_pi.PiError) as caught:
                    pillow_pi.read_info(data)
                self.assertEqual(caught.exception.name, status)
        elif action == "refuse_write":
            im = Image.open(io.BytesIO(data))
            out = io.BytesIO()
            with self.assertRaises(ValueError) as caught:
                im.save(out, format="PI")
            self.assertIn(expect["says"][0], str(caught.exception))
            self.assertEqual(out.getvalue(), b"")
        else:
            self.fail(f"an action the runner does not know: {action}")


if __name__ == "__main__":
    unittest.main()
