"""A picture of a recording made with ``halvic-monitor --csv``: the buttons
as steps, the three angles and the three deltas over time.

    python -m halvic.plot RECORDING.csv [-o PICTURE.png] [--size 1200x800]
                          [--channels 0,1,2,3,4,5,6] [--title TEXT]

Without ``-o`` the picture opens in a window. Needs matplotlib (Debian:
``python3-matplotlib``; in a virtual environment: ``pip install
matplotlib``, or ``halvic[plot]``).
"""

import argparse
import csv
import math
import os
import sys
from typing import List, Optional, Sequence, Tuple

from ._device import CHANNEL_ROLES

DEFAULT_SIZE = (1200, 800)
_DPI = 100


class RecordingError(ValueError):
    """A file that is not a recording, with the line and what was found."""


class Recording:
    """The rows of a recording: times in seconds (the report number when the
    file has no time column), the wall-clock time of the first report when
    recorded, and the channels' values."""

    def __init__(self, times: List[float], channels: List[List[float]], started: Optional[str]) -> None:
        self.times = times
        self.channels = channels
        self.started = started
        self.timed = True


def _value(text: str) -> float:
    # halvic-monitor writes NaN payloads as nan(0x...) and snan(0x...),
    # which float() does not read; a picture needs only that it is a NaN.
    text = text.strip()
    bare = text.lstrip("+-").lower()
    if bare.startswith(("nan(", "snan(")) and bare.endswith(")"):
        return math.nan
    return float(text)


def read_recording(path: str) -> Recording:
    """Reads a halvic-monitor --csv file (header time[,wall_clock],channel_0,...)."""
    with open(path, newline="", encoding="utf-8-sig") as stream:
        rows = [(number, row) for number, row in enumerate(csv.reader(stream), 1)
                if row and not row[0].lstrip().startswith("#")]
    if not rows:
        raise RecordingError("%s: empty file" % path)
    number, header = rows[0]
    names = [name.strip().lower() for name in header]
    timed = bool(names) and names[0] == "time"
    wall_clock = timed and len(names) > 1 and names[1] == "wall_clock"
    first_channel = int(timed) + int(wall_clock)
    expected = ["channel_%d" % i for i in range(len(names) - first_channel)]
    if names[first_channel:] != expected or not expected:
        raise RecordingError(
            "%s:%d: the header is not a recording's (time[,wall_clock],channel_0,channel_1,...): found %r"
            % (path, number, ",".join(header)))
    times: List[float] = []
    channels: List[List[float]] = [[] for _ in expected]
    started = None
    for number, row in rows[1:]:
        if len(row) != len(names):
            raise RecordingError("%s:%d: %d fields, the header names %d" % (path, number, len(row), len(names)))
        try:
            times.append(float(row[0]) if timed else float(len(times)))
            for channel, text in zip(channels, row[first_channel:]):
                channel.append(_value(text))
        except ValueError as error:
            raise RecordingError("%s:%d: %s" % (path, number, error)) from None
        if wall_clock and started is None:
            started = row[1].strip()
    if not times:
        raise RecordingError("%s: no rows of values" % path)
    recording = Recording(times, channels, started)
    recording.timed = timed
    return recording


def _size(text: str) -> Tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("a size is WIDTHxHEIGHT in pixels, e.g. 1200x800, got %r" % text)
    if not (100 <= width <= 10000 and 100 <= height <= 10000):
        raise argparse.ArgumentTypeError("width and height must be 100 to 10000 pixels, got %r" % text)
    return width, height


def _channels(text: str) -> Tuple[int, ...]:
    try:
        chosen = tuple(int(part) for part in text.split(","))
    except ValueError:
        chosen = ()
    if len(chosen) != len(CHANNEL_ROLES) or min(chosen) < 0:
        raise argparse.ArgumentTypeError(
            "--channels takes %d channel numbers (%s), got %r" % (len(CHANNEL_ROLES), ",".join(CHANNEL_ROLES), text))
    return chosen


def draw(recording: Recording, channels: Sequence[int], size: Tuple[int, int], title: str, pyplot):
    """The figure: buttons, angles and deltas, one above the other."""
    for role, index in zip(CHANNEL_ROLES, channels):
        if index >= len(recording.channels):
            raise RecordingError("the recording has %d channels; channel %d was asked for as %s (see --channels)"
                                 % (len(recording.channels), index, role))
    figure, (buttons, angles, deltas) = pyplot.subplots(
        3, 1, sharex=True, figsize=(size[0] / _DPI, size[1] / _DPI), dpi=_DPI,
        gridspec_kw={"height_ratios": [1, 2, 2]})
    values = [recording.channels[index] for index in channels]
    buttons.step(recording.times, values[0], where="post", color="black")
    buttons.set_ylabel("buttons")
    for axes, picked, unit in ((angles, range(1, 4), "degrees"), (deltas, range(4, 7), "change")):
        for position in picked:
            axes.plot(recording.times, values[position],
                      label="%s (channel %d)" % (CHANNEL_ROLES[position], channels[position]))
        axes.set_ylabel(unit)
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(True, alpha=0.3)
    deltas.set_xlabel("time since the first report (s)" if recording.timed else "report")
    if recording.started:
        title += " (started %s)" % recording.started
    figure.suptitle(title)
    figure.tight_layout()
    return figure


def how_to_get_matplotlib() -> str:
    """What to run for matplotlib, for the Python running now: a virtual
    environment sees only its own packages (Debian's only when made with
    --system-site-packages), so its own pip is the way in."""
    if sys.prefix != getattr(sys, "base_prefix", sys.prefix):
        return ("needs matplotlib, which this virtual environment (%s) does not have; install it there: "
                "%s -m pip install matplotlib" % (sys.prefix, sys.executable))
    return ("needs matplotlib: sudo apt-get install python3-matplotlib (Debian, Ubuntu), "
            "or in a virtual environment: pip install matplotlib")


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m halvic.plot",
        description="A picture of a halvic-monitor --csv recording: buttons, angles and deltas over time.")
    parser.add_argument("recording", help="the CSV file halvic-monitor --csv wrote")
    parser.add_argument("-o", "--output", help="write the picture to this file (PNG, SVG or PDF, by its "
                                               "ending) instead of showing it")
    parser.add_argument("--size", type=_size, default=DEFAULT_SIZE, metavar="WxH",
                        help="picture size in pixels (default %dx%d)" % DEFAULT_SIZE)
    parser.add_argument("--channels", type=_channels, default=tuple(range(len(CHANNEL_ROLES))),
                        metavar="B,Y,P,R,DX,DY,DZ",
                        help="the channels of buttons, yaw, pitch, roll and the three deltas (default 0,1,2,3,4,5,6)")
    parser.add_argument("--title", help="the picture's title (default: the file's name)")
    args = parser.parse_args(argv)

    try:
        import matplotlib
    except ImportError:
        print("halvic.plot: %s" % how_to_get_matplotlib(), file=sys.stderr)
        return 2
    if args.output:
        # No window system needed to write a file.
        matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    try:
        recording = read_recording(args.recording)
        figure = draw(recording, args.channels, args.size, args.title or os.path.basename(args.recording), pyplot)
    except (OSError, RecordingError) as error:
        print("halvic.plot: %s" % error, file=sys.stderr)
        return 1
    if args.output:
        try:
            figure.savefig(args.output, dpi=_DPI)
        except (OSError, ValueError) as error:
            print("halvic.plot: cannot write %s: %s" % (args.output, error), file=sys.stderr)
            return 1
        return 0
    pyplot.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
