"""The exceptions the package raises.

A failing result code raises Error, or one of its subclasses for the codes a caller branches
on: NotRunningError (no session runs, or the library has ended), NotFoundError and
RefusedError. Catching Error still catches them all."""
from typing import Dict, Optional, Type

from .constants import Result


class Error(Exception):
    """A call into the library failed.

    Attributes:
        code: the library's result code (a corvo.Result value when known); None when the
            library itself could not be used, or the package refused on its own (a session is
            already open).
        name: the result's fixed name, for example "not running".
        reason: why it failed, as the library told (corvo_last_error), or the package's reason.
        call: the C function that failed, for example "corvo_start".
    """

    def __init__(self, code: Optional[int], name: str, reason: str, call: str) -> None:
        self.code = code
        self.name = name
        self.reason = reason
        self.call = call
        shown = f"{name} ({code})" if code is not None else name
        super().__init__(f"{call}: {shown}: {reason}" if reason else f"{call}: {shown}")


class LibraryError(Error):
    """The shared library cannot be found, loaded, or is of an unsuitable version."""

    def __init__(self, reason: str, call: str = "load") -> None:
        super().__init__(None, "library unusable", reason, call)


class NotRunningError(Error):
    """No session runs (CORVO_NOT_RUNNING), or the library has ended (CORVO_TORN_DOWN)."""


class NotFoundError(Error):
    """No record, Top20 text or snapshot is there (CORVO_NOT_FOUND)."""


class RefusedError(Error):
    """The API or the stream said no (CORVO_REFUSED)."""


_CLASSES: Dict[int, Type[Error]] = {
    Result.NOT_RUNNING: NotRunningError,
    Result.TORN_DOWN: NotRunningError,
    Result.NOT_FOUND: NotFoundError,
    Result.REFUSED: RefusedError,
}


def from_code(code: int, name: str, reason: str, call: str) -> Error:
    """The exception of a failing result code: its subclass where it has one, else Error."""
    return _CLASSES.get(code, Error)(code, name, reason, call)
