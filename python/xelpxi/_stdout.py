"""Python's standard output kept apart from the capture of a firmware update.

While a card's firmware update runs, the layer captures file descriptor 1 of
the whole process to read the library's progress lines.  Text that Python
writes to sys.stdout meanwhile (a progress bar drawn by the callback, say)
would land in that capture, glued to the library's lines, so sys.stdout
writes to a copy of the original descriptor for that time.
"""

from __future__ import annotations

import contextlib
import os
import sys
from typing import Iterator


@contextlib.contextmanager
def kept_apart() -> Iterator[None]:
    stream = sys.stdout
    try:
        descriptor = stream.fileno() if stream is not None else -1
    except (AttributeError, OSError, ValueError):
        descriptor = -1
    if descriptor != 1:  # not the process's standard output (a test's capture, a notebook): left alone
        yield
        return
    stream.flush()
    apart = open(os.dup(1), "w", encoding=stream.encoding, errors=stream.errors, buffering=1)
    sys.stdout = apart
    try:
        yield
    finally:
        if sys.stdout is apart:
            sys.stdout = stream
        apart.close()
