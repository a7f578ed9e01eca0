"""Pi pictures (16 colours, as PC-9801 programs drew them) for Pillow, on libpi.

``import pillow_pi`` registers the format with Pillow: ``Image.open("x.pi")`` gives a mode "P"
image of the picture's colour numbers with its 16 colours (each 4-bit level times 17), and
``im.save("x.pi")`` writes a "P", "RGB", "L" or "1" image of at most 16 colours of 4-bit levels
as ``pitool encode`` writes it. Without Pillow's objects, ``read_info(data)`` reads a header and
``decode(data)`` a whole picture.

A file the library refuses raises ``PiError``, which carries the library's status, its name and
its message. The library's work runs with the GIL released, so threads decode at once.
"""

from PIL import Image, ImageFile, ImagePalette

from . import _pi

__all__ = ["PiError", "PiImageFile", "read_info", "decode"]

# How far the comment's end may lie for the first bytes to be taken for a Pi file (as the MIME
# type's magic has it), and the first read of a header, read on in doubling steps when longer.
_MAGIC_SPAN = 2049
_FIRST_HEADER_READ = 4096


class PiError(ValueError):
    """A file the library refuses: ``status`` (for example -31), ``name`` ("PI_NOT_PI") and
    ``message`` ("not a Pi file"); ``str()`` gives them as pitool does,
    "PI_NOT_PI (-31): not a Pi file"."""

    def __init__(self, status, detail=None):
        self.status = status
        self.name = _pi.status_name(status)
        self.message = _pi.status_message(status)
        text = f"{self.name} ({status}): {self.message}"
        if detail:
            text += f": {detail}"
        super().__init__(text)


def read_info(data):
    """The header of the Pi file in ``data`` (bytes-like), without decoding its body: a dict of
    width, height, position ((x, y) or None), transparency (a colour or None), aspect ((n, m)),
    palette (16 (red, green, blue) levels 0-15) and comment (bytes)."""
    status, info = _pi.read_info(data)
    if status != _pi.OK:
        raise PiError(status)
    return info


def _cut_short(picture):
    return f"{picture['lines_from_file']} of {picture['height']} lines come from the file"


def decode(data, allow_short=False):
    """The picture of the Pi file in ``data``: the dict of ``read_info`` with pixels (bytes, one
    colour number 0-15 a pixel, rows top to bottom) and lines_from_file. A file whose body ends
    early raises PiError, unless ``allow_short``: then the picture is as the program's load shows
    it, and lines_from_file is less than the height."""
    status, picture = _pi.decode(data)
    if status == _pi.SHORT_BODY and allow_short:
        return picture
    if status != _pi.OK:
        raise PiError(status, _cut_short(picture) if status == _pi.SHORT_BODY else None)
    return picture


def _accept(prefix):
    # Pillow hands over the first 16 bytes; _open looks for the comment's end.
    return prefix[:2] == b"Pi"


def _set_mode(image, mode):
    # Pillow 10.1 made the mode a property of its own field.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class PiImageFile(ImageFile.ImageFile):
    """A Pi picture opened by Pillow; its header's fields are in ``info``: comment (bytes),
    aspect ((n, m)), and position ((x, y)) and transparency (a colour) when the file has them."""

    format = "PI"
    format_description = "Pi picture (16 colours)"

    def _open(self):
        head = self.fp.read(_FIRST_HEADER_READ)
        if head[:2] != b"Pi" or b"\x1a" not in head[2:_MAGIC_SPAN]:
            raise SyntaxError("not a Pi file")
        while True:
            status, info = _pi.read_info(head)
            room = _pi.MAX_INPUT_BYTES + 1 - len(head)
            if status != _pi.SHORT_FILE or room <= 0:
                break
            more = self.fp.read(min(len(head), room))
            if not more:
                break
            head += more
        if status != _pi.OK:
            raise PiError(status)
        self._size = (info["width"], info["height"])
        _set_mode(self, "P")
        self.palette = ImagePalette.raw("RGB", _pi.rgb_palette(info["palette"]))
        self.info["comment"] = info["comment"]
        self.info["aspect"] = info["aspect"]
        if info["position"] is not None:
            self.info["position"] = info["position"]
        if info["transparency"] is not None:
            self.info["transparency"] = info["transparency"]
        self.tile = [("pi", (0, 0) + self.size, 0, None)]


def _read_bounded(fp):
    """The file's bytes up to one past the library's bound, read in doubling steps: a read of the
    whole bound at once would take that much memory for every file."""
    chunks, size, step = [], 0, _FIRST_HEADER_READ
    while size <= _pi.MAX_INPUT_BYTES:
        chunk = fp.read(min(step, _pi.MAX_INPUT_BYTES + 1 - size))
        if not chunk:
            break
        chunks.append(chunk)
        size += len(chunk)
        step = max(step, size)
    return b"".join(chunks)


class _PiDecoder(ImageFile.PyDecoder):
    """The whole file in one decode. A body that ends early raises PiError, unless Pillow's
    ImageFile.LOAD_TRUNCATED_IMAGES is set: then the picture is as the program's load shows it."""

    _pulls_fd = True

    def decode(self, buffer):
        picture = decode(_read_bounded(self.fd), ImageFile.LOAD_TRUNCATED_IMAGES)
        self.set_as_raw(picture["pixels"], "P")
        return -1, 0


def _pair(value, most, name):
    try:
        x, y = value
        if isinstance(x, int) and isinstance(y, int) and 0 <= x <= most and 0 <= y <= most:
            return int(x), int(y)
    except (TypeError, ValueError):
        pass
    raise ValueError(f"{name} is a pair of numbers from 0 to {most}, not {value!r}")


def _options(info):
    """pitool encode's header options, from save()'s keyword arguments."""
    options = _pi.Options()
    comment = info.get("comment", b"")
    if isinstance(comment, str):
        comment = comment.encode("utf-8")
    if not isinstance(comment, (bytes, bytearray)):
        raise ValueError(f"comment is bytes or text, not {comment!r}")
    if b"\x1a" in comment or b"\x00" in comment:
        raise ValueError("the comment holds a byte 0x1a or 0x00, which would end it")
    options.comment = bytes(comment)
    if info.get("position") is not None:
        options.position = _pair(info["position"], 65535, "position")
    transparent = info.get("transparent")
    if info.get("transparency") is not None:
        if transparent is not None and transparent != info["transparency"]:
            raise ValueError("transparent and transparency name two colours")
        transparent = info["transparency"]
    if transparent is not None:
        if not isinstance(transparent, int) or not 0 <= transparent <= 15:
            raise ValueError(f"the transparent colour is a number from 0 to 15, not {transparent!r}")
        options.transparent = transparent
    if info.get("aspect") is not None:
        options.aspect = _pair(info["aspect"], 255, "aspect")
    return options


def _save(im, fp, filename):
    """Writes the image as pitool encode writes a PNG of it: a "P" image of a palette of at most
    16 entries keeps its indices as the colour numbers; any other is taken by its colours, which
    must be at most 16, each channel a multiple of 17 (a 4-bit level)."""
    options = _options(im.encoderinfo)
    width, height = im.size
    if im.mode == "P":
        palette = bytes(im.getpalette("RGB") or b"")
        status, data = _pi.encode_indexed(width, height, im.tobytes(), palette, options)
    elif im.mode in ("RGB", "L", "1"):
        status, data = _pi.encode_colours(width, height, im.convert("RGB").tobytes(), options)
    else:
        raise OSError(f"cannot write mode {im.mode} as PI (convert it to P or RGB first)")
    if status != _pi.OK:
        raise PiError(status)
    fp.write(data)


Image.register_open(PiImageFile.format, PiImageFile, _accept)
Image.register_decoder("pi", _PiDecoder)
Image.register_save(PiImageFile.format, _save)
Image.register_extension(PiImageFile.format, ".pi")
Image.register_mime(PiImageFile.format, "image/x-pi")
