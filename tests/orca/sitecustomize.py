# Loaded into Orca's Python by the Orca test (tests/orca/orca_test.py puts
# this folder on PYTHONPATH): Orca writes its debug file through a block
# buffer, and the test reads the phrases from that file while Orca runs, so
# the file is opened line-buffered instead.
import builtins
import os

_debug_file = os.environ.get("KORRIN_ORCA_DEBUG_FILE")
_open = builtins.open


def _line_buffered_open(file, mode="r", *args, **kwargs):
    if _debug_file and file == _debug_file and "w" in mode and not args and "buffering" not in kwargs:
        kwargs["buffering"] = 1
    return _open(file, mode, *args, **kwargs)


builtins.open = _line_buffered_open
