"""Read one VRPN analog device through the Halvic shared library.

>>> import halvic
>>> with halvic.Device("iOS0@localhost") as device:
...     reading = device.read()

The library is found, in this order: the ``library`` argument of Device (a
path); the environment variable ``HALVIC_LIBRARY`` (a path); a copy inside
this package's folder (``libHalvic.so``, ``Halvic.dll``); the system's
loader by file name. When none loads, one OSError lists what was tried.

The library's lines go to the ``logging`` logger ``halvic``. Several
devices run at once, each on a private copy of the library file;
``stop_all()`` stops every run, ``running_devices()`` lists them.
"""

from ._device import CHANNEL_ROLES, Device, Reading, running_devices, stop_all
from ._library import ENVIRONMENT_VARIABLE, library_file_names
from ._lines import DIAGNOSTICS_VARIABLE

__all__ = [
    "CHANNEL_ROLES",
    "DIAGNOSTICS_VARIABLE",
    "Device",
    "ENVIRONMENT_VARIABLE",
    "Reading",
    "library_file_names",
    "running_devices",
    "stop_all",
]
__version__ = "1.0.0"
