"""Read one VRPN analog device through the Halvic shared library.

>>> import halvic
>>> with halvic.Device("iOS0@localhost") as device:
...     reading = device.read()

The library is found, in this order: the ``library`` argument of Device (a
path); the environment variable ``HALVIC_LIBRARY`` (a path); a copy inside
this package's folder (``libHalvic.so``, ``Halvic.dll``); the system's
loader by file name. When none loads, one OSError lists what was tried.
"""

from ._device import CHANNEL_ROLES, Device, Reading
from ._library import ENVIRONMENT_VARIABLE, library_file_names

__all__ = ["CHANNEL_ROLES", "Device", "ENVIRONMENT_VARIABLE", "Reading", "library_file_names"]
__version__ = "1.0.0"
