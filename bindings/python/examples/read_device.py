#!/usr/bin/env python3
"""Prints the device's latest reading once a second until Ctrl+C.

    python3 read_device.py [ADDRESS]        (default iOS0@localhost)
"""

import logging
import sys
import time

import halvic


def main() -> int:
    address = sys.argv[1] if len(sys.argv) > 1 else "iOS0@localhost"
    # The library's lines (connected, lost, ...) come through logging.
    logging.basicConfig(level=logging.INFO, format="%(name)s %(levelname)s: %(message)s")
    device = halvic.Device(address)
    try:
        with device:
            if not device.wait_for_report(5.0):
                print("no report after 5 s; still trying", file=sys.stderr, flush=True)
            while True:
                reading = device.read()
                print(
                    "buttons %d  yaw %g pitch %g roll %g  dx %g dy %g dz %g"
                    % reading,
                    flush=True,
                )
                time.sleep(1.0)
    except KeyboardInterrupt:
        # The with block has stopped the device by now.
        print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
