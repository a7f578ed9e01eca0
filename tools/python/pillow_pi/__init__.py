"""Pi pictures (16 colours, as PC-9801 programs drew them) for Pillow, on libpi.

``import pillow_pi`` registers the format with Pillow: ``Image.open("x.pi")`` gives a mode "P"
image of the picture's colour numbers with its 16 colours (each 4-bit level times 17), and
``im.save("x.pi")`` writes a "P", "RGB", "RGBA", "L" or "1" image of at most 16 colours of 4-bit
levels as ``pitool encode`` writes it (``quantize=True`` reduces any other first). Without
Pillow's objects, ``read_info(data)`` reads a header and ``decode(data)`` a whole picture.

Errors follow Pillow's: a file that is not a Pi picture, or whose header the library refuses,
is not identified (``Image.open`` raises ``UnidentifiedImageError``); a refusal after that is
``PiError``, an ``OSError`` that carries the library's status, its name and its message. The
library's work runs with the GIL released, so threads decode at once.
"""

from PIL import Image, ImageFile, ImagePalette

from . import _pi

__all__ = ["PiError", "PiImageFile", "read_info", "decode", "comment_as_text", "__version__"]
__version__ = _pi.__version__

# How far the comment's end may lie for the first bytes to be taken for a Pi file (as the MIME
# type's magic has it), and the first read of a header, read on in doubling steps when longer.
_MAGIC_SPAN = 2049
_FIRST_HEADER_READ = 4096

# Aspect 2,1 is the 200-line display, whose pixels are twice as tall as they are wide: as dots
# per inch, half as many down as across.
_TALL_PIXELS_DPI = (72, 36)


class PiError(OSError, ValueError):
    """A file the library refuses: ``status`` (for example -31), ``name`` ("PI_NOT_PI") and
    ``message`` ("not a Pi file"); ``str()`` gives them as pitool does,
    "PI_NOT_PI (-31): not a Pi file". An ``OSError``, as Pillow's own errors of a file are (and
    a ``ValueError``, as it was before)."""

    def __init__(self, status, detail=None):
        self.status = status
        self.name = _pi.status_name(status)
        self.message = _pi.status_message(status)
        text = f"{self.name} ({status}): {self.message}"
        if detail:
            text += f": {detail}"
        super().__init__(text)

    def __str__(self):
        return self.args[0]


def read_info(data):
    """The header of the Pi file in ``data`` (bytes-like), without decoding its body: a dict of
    width, height, position ((x, y) or None), transparency (a colour or None), aspect ((n, m)),
    palette (16 (red, green, blue) levels 0-15) and comment (bytes)."""
    status, info = _pi.read_info(data)
    if status != _pi.OK:
        raise PiError(status)
    return info


def comment_as_text(comment):
    """A comment's bytes (``im.info["comment"]``) as text: UTF-8 when they are, else Shift-JIS
    (the PC-9801's, with NEC's additions), a byte of neither as U+FFFD. Text given to save() as
    the comment is written back by the same rule: in Shift-JIS when every character has a
    Shift-JIS form, else in UTF-8."""
    return _pi.comment_as_text(bytes(comment))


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
    aspect ((n, m)), position ((x, y)) and transparency (a colour) when the file has them, and
    dpi for aspect 2,1. A save keeps them unless save()'s keywords say otherwise."""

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
            # Pillow's way to say a file is not one of this format: it goes on to the others.
            raise SyntaxError(str(PiError(status)))
        self._size = (info["width"], info["height"])
        _set_mode(self, "P")
        self.palette = ImagePalette.raw("RGB", _pi.rgb_palette(info["palette"]))
        self.info["comment"] = info["comment"]
        self.info["aspect"] = info["aspect"]
        if info["aspect"] == (2, 1):
            self.info["dpi"] = _TALL_PIXELS_DPI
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
    """The whole file in one decode. A body that ends early raises PiError (an OSError), unless
    Pillow's ImageFile.LOAD_TRUNCATED_IMAGES is set: then the picture is as the program's load
    shows it.

    Image.load hands over the file, which is read here to its end. ImageFile.Parser feeds the
    bytes instead, ending with an empty piece: they are gathered, and the picture is decoded as
    soon as it is whole (tried on the first piece, then each time the bytes have doubled) or at
    the end."""

    _pulls_fd = True

    def __init__(self, mode, *args):
        super().__init__(mode, *args)
        self._fed = []
        self._fed_size = 0
        self._next_try = 0

    def _show(self, picture):
        self.set_as_raw(picture["pixels"], "P")
        return -1, 0

    def decode(self, buffer):
        if self.fd is not None:
            return self._show(decode(_read_bounded(self.fd), ImageFile.LOAD_TRUNCATED_IMAGES))
        if buffer:
            if self._fed_size + len(buffer) > _pi.MAX_INPUT_BYTES:
                raise PiError(_pi.TOO_LARGE)
            self._fed.append(bytes(buffer))
            self._fed_size += len(buffer)
            if self._fed_size < self._next_try:
                return len(buffer), 0
            self._next_try = 2 * self._fed_size
            status, picture = _pi.decode(b"".join(self._fed))
            if status != _pi.OK:
                return len(buffer), 0
            return self._show(picture)
        return self._show(decode(b"".join(self._fed), ImageFile.LOAD_TRUNCATED_IMAGES))


def _pair(value, most, name):
    try:
        x, y = value
        if isinstance(x, int) and isinstance(y, int) and 0 <= x <= most and 0 <= y <= most:
            return int(x), int(y)
    except (TypeError, ValueError):
        pass
    raise ValueError(f"{name} is a pair of numbers from 0 to {most}, not {value!r}")


def _field(im, key):
    """A header field for the save: save()'s keyword, else the image's own info (as an opened
    picture has it), as Pillow's savers take them."""
    if key in im.encoderinfo:
        return im.encoderinfo[key]
    return im.info.get(key)


def _comment(im):
    """The comment's bytes: bytes as they are; text by the comment rule (Shift-JIS when every
    character has a Shift-JIS form, else UTF-8)."""
    comment = _field(im, "comment")
    if comment is None:
        return b""
    if isinstance(comment, str):
        return _pi.comment_from_text(comment)
    if not isinstance(comment, (bytes, bytearray)):
        raise ValueError(f"comment is bytes or text, not {comment!r}")
    return bytes(comment)


def _aspect(im):
    """The aspect bytes: save()'s aspect, else its dpi, else the image's own aspect, else its
    dpi; dots per inch half as many down as across are aspect 2,1."""

    def from_dpi(dpi):
        try:
            across, down = (float(v) for v in dpi)
        except (TypeError, ValueError):
            raise ValueError(f"dpi is a pair of numbers, not {dpi!r}") from None
        return (2, 1) if down > 0 and abs(across - 2 * down) <= 0.01 * across else (0, 0)

    for source in (im.encoderinfo, im.info):
        if source.get("aspect") is not None:
            return _pair(source["aspect"], 255, "aspect")
        if source.get("dpi") is not None:
            return from_dpi(source["dpi"])
    return 0, 0


def _options(im, transparent):
    """pitool encode's header options, from save()'s keyword arguments and the image's info."""
    options = _pi.Options()
    comment = _comment(im)
    if b"\x1a" in comment or b"\x00" in comment:
        raise ValueError("the comment holds a byte 0x1a or 0x00, which would end it")
    options.comment = comment
    position = _field(im, "position")
    if position is not None:
        options.position = _pair(position, 65535, "position")
    if transparent is not None:
        if not isinstance(transparent, int) or not 0 <= transparent <= 255:
            raise ValueError(
                f"the transparent colour is a number from 0 to 255, not {transparent!r}")
        options.transparent = transparent
    options.aspect = _aspect(im)
    return options


def _transparent_colour(im):
    """The colour number save()'s keywords or the image's info name as transparent (Pillow's
    "transparency", or "transparent" as pitool calls it), for a "P" image; None for none."""
    given = {k: im.encoderinfo[k] for k in ("transparent", "transparency")
             if im.encoderinfo.get(k) is not None}
    if len(set(map(repr, given.values()))) > 1:
        raise ValueError("transparent and transparency name two colours")
    if given:
        return next(iter(given.values()))
    return im.info.get("transparency")


def _with_transparency(im, transparent):
    """The image with this transparency in its info, as Pillow's conversion to "RGBA" reads it."""
    if im.info.get("transparency") == transparent:
        return im
    copy = im.copy()
    copy.info["transparency"] = transparent
    return copy


def _save(im, fp, filename):
    """Writes the image as pitool encode writes a PNG of it: a "P" image of a palette of at most
    16 entries keeps its indices as the colour numbers; any other is taken by its colours, which
    must be at most 16 (the transparent one included), each channel a multiple of 17 (a 4-bit
    level), unless quantize=True reduces them. The transparent pixels (alpha below 128, or the
    image's transparency as Pillow gives it) become one colour number, the file's transparent
    colour; a number given as the transparency of an image of colours is the file's as it is,
    as pitool encode --transparent has it."""
    width, height = im.size
    transparent = _transparent_colour(im)
    quantize = bool(im.encoderinfo.get("quantize"))
    if im.mode not in ("P", "RGB", "RGBA", "L", "1", "LA", "PA"):
        raise OSError(f"cannot write mode {im.mode} as PI (convert it to P, RGB or RGBA first)")
    palette = bytes(im.getpalette("RGB") or b"") if im.mode == "P" else b""
    number = isinstance(transparent, int)
    if im.mode == "P" and not quantize and len(palette) <= 48 and (transparent is None or number):
        # The transparent colour as its entry's alpha; a number past the palette, as a file
        # may name (the program's loads look at its low four bits), is written as it was.
        # The record is kept also when no pixel is of that colour.
        alpha = b""
        options = _options(im, transparent)
        if number and transparent < len(palette) // 3:
            alpha = bytes(0 if i == transparent else 255 for i in range(len(palette) // 3))
        status, data = _pi.encode_indexed(width, height, im.tobytes(), palette, alpha, options)
    else:
        # Pillow's own conversion gives the transparency as alpha: a "P" image's colour or its
        # entries' alpha, an "RGB" or "L" image's colour.
        by_alpha = im.mode in ("RGBA", "LA", "PA") or (
            transparent is not None and (im.mode == "P" or not number))
        if by_alpha:
            source = im if transparent is None else _with_transparency(im, transparent)
            colours, channels, options = source.convert("RGBA"), 4, _options(im, None)
        else:
            colours, channels, options = im.convert("RGB"), 3, _options(im, transparent)
        status, data = _pi.encode_colours(width, height, colours.tobytes(), channels, quantize,
                                          options)
    if status != _pi.OK:
        raise PiError(status)
    fp.write(data)


Image.register_open(PiImageFile.format, PiImageFile, _accept)
Image.register_decoder("pi", _PiDecoder)
Image.register_save(PiImageFile.format, _save)
Image.register_extension(PiImageFile.format, ".pi")
Image.register_mime(PiImageFile.format, "image/x-pi")
