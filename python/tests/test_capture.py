"""corvo.read_capture against the known-answer capture of tests/data (Python's struct and zlib,
as docs/capture-format.md shows it) and files written here the same way."""
import struct
import zlib
from pathlib import Path
from typing import Dict, List

import pytest

import corvo
from corvo import CaptureError, CaptureRecord, RecordKind, read_capture

KNOWN_ANSWERS = Path(__file__).resolve().parents[2] / "tests" / "data" / "known_answers"


def known(case: str) -> List[Dict[str, str]]:
    cases = []
    for line in (KNOWN_ANSWERS / "capture.txt").read_text().splitlines():
        fields = dict(field.split("=", 1) for field in line.split("#")[0].split())
        if fields.get("case") == case:
            cases.append(fields)
    assert cases, f"no {case} cases"
    return cases


def header(text: bytes = b'{"library":"test"}') -> bytes:
    return b"CORVOCAP" + struct.pack("<HHI", 1, 0, len(text)) + text


def record(kind: int, time_ns: int, topic: bytes, payload: bytes) -> bytes:
    body = struct.pack("<BqI", kind, time_ns, len(topic)) + topic + payload
    return struct.pack("<I", len(body)) + body + struct.pack("<I", zlib.crc32(body))


def test_the_known_file_reads_back(tmp_path: Path) -> None:
    whole = known("file")[0]
    path = tmp_path / "known.cap"
    path.write_bytes(bytes.fromhex(whole["bytes"]))
    expected = [CaptureRecord(RecordKind(int(case["kind"])), int(case["time"]),
                              bytes.fromhex(case["topic"]), bytes.fromhex(case["payload"]))
                for case in known("record")[:int(whole["records"])]]
    assert list(read_capture(path)) == expected
    assert expected[2].kind == RecordKind.EVENT and expected[2].topic == b"connected"
    assert corvo.read_capture_header(path) == {"library": "1.1.0", "version": 1,
                                               "started_utc": "2026-12-13T09:30:00Z"}


def test_awkward_payloads_come_back_byte_for_byte(tmp_path: Path) -> None:
    records = [CaptureRecord(RecordKind.STREAM_MESSAGE, 1, b"ZERO_Corvo", b"a\x00b\x00"),
               CaptureRecord(RecordKind.STREAM_MESSAGE, -2, b"T\x00\xff", b"\xff\xfe\x80\xc3("),
               CaptureRecord(RecordKind.SNAPSHOT_MEMBER, 3, b"BIG_Corvo",
                             bytes(i * 131 % 251 for i in range(4 << 20))),
               CaptureRecord(RecordKind.EVENT, 4, b"session-stop", b"")]
    path = tmp_path / "awkward.cap"
    path.write_bytes(header() + b"".join(record(*r) for r in records))
    assert list(read_capture(path)) == records


def test_every_truncation_of_the_last_record_stops_quietly(tmp_path: Path) -> None:
    before = header() + record(1, 10, b"AAA_Corvo", b"{}") + record(3, 11, b"connected", b"{}")
    last = record(1, 12, b"AAB_Corvo", b'{"p":2}')
    path = tmp_path / "torn.cap"
    for kept in range(len(last)):
        path.write_bytes(before + last[:kept])
        assert [r.topic for r in read_capture(path)] == [b"AAA_Corvo", b"connected"], kept


def test_a_flipped_byte_raises_naming_its_records_offset(tmp_path: Path) -> None:
    first = record(1, 10, b"AAA_Corvo", b'{"p":1}')
    second = record(1, 11, b"AAB_Corvo", b"xyz")
    at = len(header()) + len(first)
    path = tmp_path / "flipped.cap"
    for i in range(len(second)):  # a damaged length too: whole records follow it
        data = bytearray(header() + first + second + first)
        data[at + i] ^= 0x10
        path.write_bytes(bytes(data))
        records = read_capture(path)
        assert next(records).topic == b"AAA_Corvo"
        with pytest.raises(CaptureError) as raised:
            next(records)
        assert raised.value.offset == at, i
        assert f"at byte offset {at}" in str(raised.value)
        assert str(raised.value).count("corrupt capture") == 1, str(raised.value)
        assert isinstance(raised.value, corvo.Error)


@pytest.mark.parametrize("data, offset", [
    (b"", 0),
    (b"CORVOCAP\x01\x00", 0),
    (b"XORVOCAP" + header()[8:], 0),
    (header()[:8] + b"\x03" + header()[9:], 8),
    (header()[:11] + b"\x01" + header()[12:], 10),
    (header()[:-1], 12),
    (header(b'{"library":'), 16),
    (header(b"[]"), 16),
    (header(b'{"a":NaN}'), 16),
    (header(b'{"a":"\xff"}'), 16),
])
def test_a_bad_header_raises_naming_the_field(tmp_path: Path, data: bytes, offset: int) -> None:
    path = tmp_path / "bad.cap"
    path.write_bytes(data)
    with pytest.raises(CaptureError) as raised:
        list(read_capture(path))
    assert raised.value.offset == offset
