"""Reading the capture files the library records: corvo.read_capture(path) yields their records.

Pure Python (struct and zlib), so a capture can be read where the library cannot be loaded.
The format is described in docs/capture-format.md of the source tree."""
import enum
import os
import struct
import zlib
from typing import Iterator, NamedTuple, Union

from .errors import Error

_MAGIC = b"CORVOCAP"
_VERSION = 1
_HEADER = struct.Struct("<8sHHI")
_LENGTH = struct.Struct("<I")
_FIXED = struct.Struct("<BqI")  # kind, time, topic length: what a record's body opens with


class RecordKind(enum.IntEnum):
    STREAM_MESSAGE = 1
    SNAPSHOT_MEMBER = 2
    EVENT = 3


_KINDS = frozenset(kind.value for kind in RecordKind)


class CaptureRecord(NamedTuple):
    """One record: a stream message, a snapshot member the library filed, or an event (topic:
    its name, such as b"connected"; payload: JSON details)."""
    kind: RecordKind
    time_ns: int  # nanoseconds since the Unix epoch, UTC
    topic: bytes
    payload: bytes


class CaptureError(Error):
    """A file that is not a readable capture: a bad header or a record that fails its checks.

    Attributes:
        offset: where the bad header field or the bad record starts, in bytes.
        path: the file.
    """

    def __init__(self, path: str, offset: int, what: str) -> None:
        self.offset = offset
        self.path = path
        super().__init__(None, "corrupt capture", f"{path}: {what} at byte offset {offset}",
                         "read_capture")


def _read_header(path: str, file, size: int) -> int:
    """Checks the header and answers the offset of the first record."""
    fixed = file.read(_HEADER.size)
    if len(fixed) < _HEADER.size:
        raise CaptureError(path, 0,
                           f"not a capture file: {size} bytes are too short for the header")
    magic, version, reserved, length = _HEADER.unpack(fixed)
    if magic != _MAGIC:
        raise CaptureError(path, 0, "not a capture file: no CORVOCAP")
    if version != _VERSION:
        raise CaptureError(path, 8, f"capture version {version} is not supported")
    if reserved != 0:
        raise CaptureError(path, 10, "bad capture header: the reserved field is not zero")
    if length > size - _HEADER.size:
        raise CaptureError(path, 12, f"bad capture header: its JSON of {length} bytes runs past"
                           " the end of the file")
    file.seek(length, os.SEEK_CUR)
    return _HEADER.size + length


def read_capture(path: Union[str, "os.PathLike[str]"]) -> Iterator[CaptureRecord]:
    """Yields the records of the capture at path in file order.

    Stops quietly at a torn last record (a writer that stopped mid-record); raises
    CaptureError, naming the byte offset, for a bad header or a record that fails its
    checksum. OSError when the file cannot be read."""
    path = os.fspath(path)
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        offset = _read_header(path, file, size)
        while size - offset >= _LENGTH.size:
            (length,) = _LENGTH.unpack(file.read(_LENGTH.size))
            if length < _FIXED.size:
                raise CaptureError(path, offset, f"corrupt capture: a record length of {length}"
                                   " is below its fixed fields")
            if size - offset < length + 2 * _LENGTH.size:
                return
            body = file.read(length)
            (checksum,) = _LENGTH.unpack(file.read(_LENGTH.size))
            if zlib.crc32(body) != checksum:
                raise CaptureError(path, offset, "corrupt capture: checksum mismatch in the record")
            kind, time_ns, topic_length = _FIXED.unpack_from(body)
            if kind not in _KINDS:
                raise CaptureError(path, offset, f"corrupt capture: unknown record kind {kind}")
            if topic_length > length - _FIXED.size:
                raise CaptureError(path, offset, f"corrupt capture: a topic of {topic_length}"
                                   " bytes runs past its record")
            topic_end = _FIXED.size + topic_length
            yield CaptureRecord(RecordKind(kind), time_ns, body[_FIXED.size:topic_end],
                                body[topic_end:])
            offset += length + 2 * _LENGTH.size
