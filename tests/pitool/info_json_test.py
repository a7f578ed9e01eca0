"""pitool info --json against a table of files: every header field of a file whose fields are
all set, comments in Shift-JIS, in UTF-8 and in neither, control bytes, a cut body, and files
that are no picture. The objects are read with Python's own JSON reader, and each field is held
against what the file was made with and against the lines pitool info prints of it.

info_json_test.py PITOOL BUILD_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

PITOOL = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("BMICHECK_PITOOL", "pitool")
BUILD = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("BMICHECK_BUILD", "build")


def pitool(*args, cwd=None):
    return subprocess.run([PITOOL, *args], capture_output=True, cwd=cwd, check=False)


def with_texts(plain, comment, further):
    """A Pi file of pitool's (whose texts are empty: "Pi" 0x1a 0x00) with these texts."""
    assert plain[:4] == b"Pi\x1a\x00"
    return b"Pi" + comment + b"\x1a" + further + plain[3:]


def text_lines(path):
    """pitool info's lines of one file, as key: value."""
    out = pitool("info", path).stdout.decode("utf-8", "replace")
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


class InfoJson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="pitool_info_json_")
        d = cls.dir.name
        png = os.path.join(d, "entry.png")
        assert pitool("decode", "--strip", os.path.join(BUILD, "VOSK.002"), png).returncode == 0
        every = os.path.join(d, "every.pi")
        made = pitool("encode", png, every, "--comment", "harbour at dusk", "--position",
                      "160,100", "--transparent", "3", "--aspect", "2,1")
        assert made.returncode == 0, made.stderr
        plain = os.path.join(d, "plain.pi")
        assert pitool("encode", png, plain).returncode == 0
        with open(plain, "rb") as f:
            cls.plain = f.read()
        with open(every, "rb") as f:
            cls.every = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def objects(self, *paths, code=0):
        r = pitool("info", "--json", *paths)
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stdout.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", "the last object ends its line")
        return [json.loads(line) for line in lines[:-1]], r.stderr.decode("utf-8")

    def test_every_field_agrees_with_the_file_and_with_the_lines(self):
        # The fields pitool encode wrote, and a further text put in after its comment.
        data = b"Pi" + b"harbour at dusk" + b"\x1a" + b"note" + self.every[2 + 15 + 1:]
        path = self.file("every.pi", data)
        [o], _ = self.objects(path)
        self.assertEqual(o["file"], path)
        self.assertEqual(o["status"], "complete")
        self.assertEqual(o["comment"], {"hex": b"harbour at dusk".hex(), "text": "harbour at dusk",
                                        "encoding": "ascii"})
        self.assertEqual(o["further_text"], {"hex": "6e6f7465", "text": "note",
                                             "encoding": "ascii"})
        self.assertEqual(o["aspect"], [2, 1])
        self.assertEqual(o["display_lines"], 200)
        self.assertEqual(o["positions"], [{"x": 160, "y": 100}])
        self.assertEqual(o["transparent_colour"], 3)
        self.assertEqual(o["saver_code"], {"hex": "424d434b", "text": "BMCK"})
        self.assertEqual(o["file_size"], len(data))
        self.assertEqual(o["lines"], {"from_file": o["height"], "height": o["height"]})
        lines = text_lines(path)
        self.assertEqual(o["mode"], int(lines["mode"].split()[0], 16))
        self.assertEqual(o["planes"], int(lines["planes"]))
        self.assertEqual((o["width"], o["height"]), (int(lines["width"]), int(lines["height"])))
        self.assertEqual(o["body_size"], int(lines["body size"]))
        self.assertEqual(o["palette_in_file"], lines["palette"] == "in the file")
        self.assertEqual(len(o["palette"]), 16)
        for n, levels in enumerate(o["palette"]):
            self.assertEqual(",".join(map(str, levels)), lines["colour %d" % n])
        self.assertEqual(set(o), {
            "file", "status", "comment", "further_text", "mode", "aspect", "display_lines",
            "planes", "saver_code", "extension_length", "width", "height", "positions",
            "transparent_colour", "palette_in_file", "palette", "file_size", "body_size",
            "lines"})

    def test_texts_as_bytes_always_and_as_text_where_they_decode(self):
        cases = [
            # comment, its text, its encoding
            (b"\x93\xfa\x96\x7b\x8c\xea", "\u65e5\u672c\u8a9e", "shift_jis"),
            (b"\xb1\xb2", "\uff71\uff72", "shift_jis"),
            (b"caf\xc3\xa9 \xe6\x97\xa5", "caf\u00e9 \u65e5", "utf-8"),
            (b"a\xffb\x81", None, None),
            (b"\x80\x85", None, None),
            (b"line\nnext\x1b[2J\"\\", "line\nnext\x1b[2J\"\\", "ascii"),
        ]
        paths = [self.file("text%d.pi" % i, with_texts(self.plain, c, c))
                 for i, (c, _, _) in enumerate(cases)]
        objects, _ = self.objects(*paths)
        self.assertEqual(len(objects), len(cases))
        for (comment, text, encoding), o in zip(cases, objects):
            want = {"hex": comment.hex(), "text": text, "encoding": encoding}
            self.assertEqual(o["comment"], want, comment)
            self.assertEqual(o["further_text"], want, comment)

    def test_a_cut_body_and_files_that_are_no_picture(self):
        cut = self.file("cut.pi", self.plain[: len(self.plain) // 2])
        notes = self.file("notes.txt", b"not a picture\n")
        short = self.file("header.pi", self.plain[:20])
        missing = os.path.join(self.dir.name, "missing.pi")
        objects, errors = self.objects(cut, notes, short, missing, code=1)
        self.assertEqual([o["file"] for o in objects], [cut, notes, short, missing])
        o = objects[0]
        self.assertEqual(o["status"], "cut_short")
        self.assertLess(o["lines"]["from_file"], o["lines"]["height"])
        self.assertEqual(o["file_size"], len(self.plain) // 2)
        complete = text_lines(cut)["complete"]
        self.assertEqual(complete, "no (%d of %d lines)" % (o["lines"]["from_file"],
                                                             o["lines"]["height"]))
        # Each refusal's message is the one standard error names, and nothing of a header that
        # was not read is given.
        for o, status in zip(objects[1:], ["bad_file", "bad_file", "unreadable"]):
            self.assertEqual(o["status"], status)
            self.assertEqual(set(o), {"file", "status", "message"})
            self.assertIn("pitool: %s: %s\n" % (o["file"], o["message"]), errors)
        self.assertIn("PI_NOT_PI", objects[1]["message"])
        self.assertIn("PI_SHORT_FILE", objects[2]["message"])
        # A name that is not UTF-8 is given as the messages show it.
        odd = os.fsencode(self.dir.name) + b"/odd\xff.pi"
        [o], errors = self.objects(odd, code=1)
        self.assertEqual(o["file"], os.fsdecode(self.dir.name) + "/odd\\xff.pi")
        self.assertIn(o["file"], errors)
        # A cut file alone is shown, as its lines are, with exit 0.
        self.assertEqual(self.objects(cut)[0][0]["status"], "cut_short")

    def test_json_and_text_forms_do_not_mix(self):
        path = self.file("p.pi", self.plain)
        r = pitool("info", "--json", "--text", "sjis", path)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
