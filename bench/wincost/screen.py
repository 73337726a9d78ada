"""The virtual screens: grabbing frames, comparing them, clicking, and timing a
switch from the click to the view drawn."""

import ctypes
import os
import time



class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


class Frame:
    """One grab of a screen box: 32 bits a pixel, blue, green, red, unused."""

    def __init__(self, data, width, height, stride):
        self.data, self.width, self.height, self.stride = data, width, height, stride

    def grid(self, step=8, box=None):
        """Every `step`-th pixel of every `step`-th row of `box` (x, y, w, h
        in the frame; all of it by default), as (r, g, b)."""
        x, y, w, h = box or (0, 0, self.width, self.height)
        pixels = []
        for row_y in range(y, y + h, step):
            row = self.data[row_y * self.stride + x * 4: row_y * self.stride + (x + w) * 4]
            pixels.extend(zip(row[2::4 * step], row[1::4 * step], row[0::4 * step]))
        return pixels


class Screen:
    """Grabs the harness's virtual screen with XGetImage and sends pointer
    events through XTest, both from this process, so timings are not
    blurred by starting xdotool or import."""

    def __init__(self, display=None):
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xext = ctypes.CDLL("libXext.so.6")
        xext.XShmCreateImage.restype = ctypes.POINTER(XImage)
        xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                         ctypes.c_char_p, ctypes.POINTER(ShmSegmentInfo), ctypes.c_uint,
                                         ctypes.c_uint]
        xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegmentInfo)]
        xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage), ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDefaultVisual.restype = ctypes.c_void_p
        x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        self.x11, self.xtst, self.xext, self.libc = x11, xtst, xext, libc
        self._shm_images, self._segments = {}, []
        self.display = x11.XOpenDisplay(display.encode() if display else None)
        if not self.display:
            raise RuntimeError(f"cannot open the display {display or os.environ.get('DISPLAY')}")
        self.root = x11.XDefaultRootWindow(self.display)

    def grab(self, box):
        """The box's pixels, through shared memory (MIT-SHM): a whole window
        through the X socket takes long enough on a busy machine to blur
        the timings."""
        x, y, w, h = box
        image = self._shm_images.get((w, h))
        if image is None:
            image = self._shm_images[(w, h)] = self._shm_image(w, h)
        if not self.xext.XShmGetImage(self.display, self.root, image, x, y, 0xFFFFFFFF):
            raise RuntimeError(f"cannot grab {box}")
        info = image.contents
        return Frame(ctypes.string_at(info.data, info.bytes_per_line * info.height), w, h, info.bytes_per_line)

    def _shm_image(self, w, h):
        screen = self.x11.XDefaultScreen(self.display)
        info = ShmSegmentInfo()
        image = self.xext.XShmCreateImage(self.display, self.x11.XDefaultVisual(self.display, screen),
                                          self.x11.XDefaultDepth(self.display, screen), 2, None,
                                          ctypes.byref(info), w, h)
        if not image or image.contents.bits_per_pixel != 32:
            raise RuntimeError("a 32-bit shared-memory image is needed")
        size = image.contents.bytes_per_line * h
        info.shmid = self.libc.shmget(0, size, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        info.shmaddr = self.libc.shmat(info.shmid, None, 0)
        image.contents.data = info.shmaddr
        info.readOnly = 0
        self.xext.XShmAttach(self.display, ctypes.byref(info))
        self.x11.XSync(self.display, 0)
        self.libc.shmctl(info.shmid, 0, None)  # IPC_RMID: gone once both sides detach
        self._segments.append(info)
        return image

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        # Off the page at once: no hover looks or menu tooltips in the frames.
        self.xtst.XTestFakeMotionEvent(self.display, -1, 2, 2, 0)
        self.x11.XFlush(self.display)


def signature(frame, rows=4, run=32):
    """The frame in pieces of `run` pixels on every `rows`-th row, each
    piece hashed: two grabs compare piece by piece. Software drawing
    repaints a still view to the same bytes."""
    size = run * 4
    return [hash(frame.data[i:i + size]) for y in range(0, frame.height, rows)
            for i in range(y * frame.stride, y * frame.stride + frame.width * 4, size)]


def changed_share(a, b):
    """Share (0..1) of the pieces that differ between two signatures."""
    return sum(1 for x, y in zip(a, b) if x != y) / len(a)


def light_share(pixels):
    """Share (0..1) of light pixels: white, or GTK's pale grey."""
    return sum(1 for p in pixels if min(p) > 200) / len(pixels)


def mean_colour(pixels):
    return "#" + "".join(f"{sum(p[c] for p in pixels) // len(pixels):02x}" for c in range(3))


def colour_pixels(frame, box, colour, distance=66):
    """How many pixels of `box` lie within `distance` of `colour` ("#rrggbb")."""
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    limit = distance * distance
    return sum(1 for p in frame.grid(1, box) if (p[0] - r) ** 2 + (p[1] - g) ** 2 + (p[2] - b) ** 2 <= limit)


# Pause between grabs: the X server draws the window too, and grabbing
# without pause would keep it busy copying frames for us.
PACE = 0.015


def time_switch(screen, box, point, limit=10.0, quiet=0.3, watch=1.2):
    """Clicks `point` and returns (first change, drawn, frame period) in
    seconds after the click, or (None, None, period) when nothing changed
    within `limit` seconds. Before the click, `box` is watched for `watch`
    seconds: what changes then (live charts and figures, animated bars) is
    left out, so a live update cannot pass for the switch. After it, `box`
    is grabbed every PACE seconds: the first change is the first frame
    that differs from before the click in 1 % of the rest, and the view is
    drawn at the last frame of changes (3 % of the rest from one frame to
    the next) before `quiet` seconds without. Live figures repaint once a
    second, so a still 0.3 s means the switch's own drawing is over."""
    before = signature(screen.grab(box))
    live = set()
    start = time.time()
    while time.time() - start < watch:
        time.sleep(PACE)
        sig = signature(screen.grab(box))
        live.update(i for i, (x, y) in enumerate(zip(before, sig)) if x != y)
    before = sig
    still = [i for i in range(len(before)) if i not in live] or list(range(len(before)))

    def share(a, b):
        return sum(1 for i in still if a[i] != b[i]) / len(still)

    clicked = time.time()
    screen.click(*point)
    frames, previous, first_change, last_change = 0, before, None, None
    while True:
        now = time.time() - clicked
        sig = signature(screen.grab(box))
        frames += 1
        if first_change is None:
            if share(before, sig) > 0.01:
                first_change = last_change = now
        elif share(previous, sig) > 0.03:
            last_change = now
        elif now - last_change >= quiet:
            break
        previous = sig
        if now > limit:
            break
        time.sleep(PACE)
    return first_change, last_change, now / frames
