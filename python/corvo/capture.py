"""Reading the capture files the library records: corvo.read_capture(path) yields their records.

Pure Python (its standard library alone), so a capture can be read where the library cannot be
loaded. The format is described in docs/capture-format.md of the source tree."""
import enum
import json
import mmap
import os
import re
import struct
import zlib
from typing import Any, Dict, Iterator, NamedTuple, Optional, Tuple, Union

from .errors import Error

_MAGIC = b"CORVOCAP"
_VERSIONS = (1, 2)  # 2 adds query replies
_HEADER = struct.Struct("<8sHHI")
_LENGTH = struct.Struct("<I")
_FIXED = struct.Struct("<BqI")  # kind, time, topic length: what a record's body opens with
_KIND_BYTE = re.compile(b"[\x01-\x04]")


class RecordKind(enum.IntEnum):
    STREAM_MESSAGE = 1
    SNAPSHOT_MEMBER = 2
    EVENT = 3
    QUERY_REPLY = 4  # topic b"/target|CODE", payload the reply's body


_KINDS = frozenset(kind.value for kind in RecordKind)


class CaptureRecord(NamedTuple):
    """One record: a stream message, a snapshot member the library filed, or an event (topic:
    its name, such as b"connected"; payload: JSON details)."""
    kind: RecordKind
    time_ns: int  # nanoseconds since the Unix epoch, UTC
    topic: bytes
    payload: bytes


class CaptureError(Error):
    """A file that is not a readable capture: a bad header, or a record that fails its checks
    (a checksum, a kind, or a length that runs past the end of the file while whole records
    follow it: damage, not a writer that stopped mid-record).

    Attributes:
        offset: where the bad header field or the bad record starts, in bytes.
        path: the file.
        fault: what is wrong there, for example "corrupt capture: checksum mismatch in the
            record"; its part before the first colon is the error's name.
    """

    def __init__(self, path: str, offset: int, fault: str) -> None:
        self.offset = offset
        self.path = path
        self.fault = fault
        name, _, what = fault.partition(": ")
        if not what:
            name, what = "unsupported capture", fault
        super().__init__(None, name, f"{path}: {what} at byte offset {offset}", "read_capture")


def _not_json(constant: str) -> None:
    raise ValueError(f"{constant} is not JSON")


def _read_header(path: str, file, size: int) -> Tuple[int, Dict[str, Any]]:
    """Checks the header and answers the offset of the first record and the header's JSON, its
    version added."""
    fixed = file.read(_HEADER.size)
    if len(fixed) < _HEADER.size:
        raise CaptureError(path, 0,
                           f"not a capture file: {size} bytes are too short for the header")
    magic, version, reserved, length = _HEADER.unpack(fixed)
    if magic != _MAGIC:
        raise CaptureError(path, 0, "not a capture file: no CORVOCAP")
    if version not in _VERSIONS:
        raise CaptureError(path, 8, f"capture version {version} is not supported")
    if reserved != 0:
        raise CaptureError(path, 10, "bad capture header: the reserved field is not zero")
    if length > size - _HEADER.size:
        raise CaptureError(path, 12, f"bad capture header: its JSON of {length} bytes runs past"
                           " the end of the file")
    try:
        header = json.loads(file.read(length).decode("utf-8"), parse_constant=_not_json)
    except (ValueError, RecursionError):
        header = None
    if not isinstance(header, dict):
        raise CaptureError(path, _HEADER.size,
                           "bad capture header: its JSON does not parse as an object")
    return _HEADER.size + length, dict(header, version=version)


def read_capture_header(path: Union[str, "os.PathLike[str]"]) -> Dict[str, Any]:
    """The header of the capture at path: its JSON ("library", "started_utc") with the file's
    "version". CaptureError for a bad header, OSError when the file cannot be read."""
    path = os.fspath(path)
    with open(path, "rb") as file:
        return _read_header(path, file, os.fstat(file.fileno()).st_size)[1]


def _find_whole_record(file, start: int, size: int) -> Tuple[Optional[int], bool]:
    """The offset of the first whole record (its checksum matching) at or after start, or None;
    and whether the search covered everything: it gives up once its checksums would cover more
    than about eight times the bytes searched."""
    if size - start < 2 * _LENGTH.size + _FIXED.size:
        return None, True
    budget = 8 * (size - start) + (64 << 20)
    with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        # A record can start only four bytes before a kind.
        found = _KIND_BYTE.search(data, start + _LENGTH.size)
        while found and found.start() + _FIXED.size + _LENGTH.size <= size:
            at = found.start() - _LENGTH.size
            (length,) = _LENGTH.unpack_from(data, at)
            topic_length = _FIXED.unpack_from(data, at + _LENGTH.size)[2]
            if (_FIXED.size <= length <= size - at - 2 * _LENGTH.size
                    and topic_length <= length - _FIXED.size):
                if length > budget:
                    return None, False
                budget -= length
                body = data[at + _LENGTH.size:at + _LENGTH.size + length]
                (checksum,) = _LENGTH.unpack_from(data, at + _LENGTH.size + length)
                if zlib.crc32(body) == checksum:
                    return at, True
            found = _KIND_BYTE.search(data, found.start() + 1)
    return None, True


def read_capture(path: Union[str, "os.PathLike[str]"]) -> Iterator[CaptureRecord]:
    """Yields the records of the capture at path in file order.

    Stops quietly at a torn last record (the file ends inside it and nothing whole follows: a
    writer that stopped mid-record); raises CaptureError, naming the byte offset, for a bad
    header or a record that fails its checks. OSError when the file cannot be read."""
    path = os.fspath(path)
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        offset = _read_header(path, file, size)[0]
        # Fewer bytes than a length field are a torn end.
        while size - offset >= _LENGTH.size:
            (length,) = _LENGTH.unpack(file.read(_LENGTH.size))
            fault = f"corrupt capture: a record length of {length}"
            if length < _FIXED.size:
                raise CaptureError(path, offset, f"{fault} is below its fixed fields")
            if size - offset < length + 2 * _LENGTH.size:
                # A writer that stopped mid-record leaves nothing whole after it; a damaged
                # length does.
                found, searched_all = _find_whole_record(file, offset + 1, size)
                if found is None and searched_all:
                    return
                over = ("whole records" if found is not None
                        else "bytes too tangled to search for whole records")
                raise CaptureError(path, offset,
                                   f"{fault} runs past the end of the file, over {over}")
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
