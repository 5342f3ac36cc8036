"""A private loopback network and /tmp for the README's commands.

The README pins its ports (8080, 8081) and writes below /tmp, as a reader would. Run as they
stand on a shared machine, they would meet another build's run of the same README or a server
the user keeps on 8080. In a user namespace of its own, with a network and mounts of its own,
every run gets a fresh loopback interface and an empty /tmp, and nothing it starts can be
reached from outside. A checkout or build below /tmp stays where it was.
"""
import ctypes
import fcntl
import os
import socket
import struct
import subprocess
import sys
from pathlib import Path
from typing import List

_INSIDE = "CORVO_README_PRIVATE"
_UNSHARE = ["unshare", "--user", "--map-root-user", "--net", "--mount"]

# From <linux/sockios.h> and <net/if.h>: the interface flags, read and written by name.
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1
_IFREQ = "16sh22x"
# From <sys/mount.h>.
_MS_BIND = 4096
_MS_REC = 16384


def inside() -> bool:
    return os.environ.get(_INSIDE) == "1"


def available() -> bool:
    """True when this machine lets an unprivileged process make the namespaces."""
    try:
        probe = subprocess.run(_UNSHARE + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return probe.returncode == 0


def run_inside(argv: List[str]) -> int:
    """Runs this Python with `argv` inside fresh namespaces and answers its exit status."""
    env = dict(os.environ, **{_INSIDE: "1"})
    return subprocess.run(_UNSHARE + ["--", sys.executable, "-B"] + argv, env=env).returncode


def enter(argv: List[str]) -> None:
    """Runs this program again inside fresh namespaces, in place of this process."""
    os.environ[_INSIDE] = "1"
    os.execvp(_UNSHARE[0], _UNSHARE + ["--", sys.executable, "-B"] + argv)


def _tmp_roots(paths: List[str]) -> List[str]:
    """The directories right below /tmp that hold any of `paths`."""
    roots = set()
    for path in paths:
        parts = Path(os.path.realpath(path)).parts
        if len(parts) > 2 and parts[:2] == ("/", "tmp"):
            roots.add(os.path.join("/tmp", parts[2]))
    return sorted(roots)


def _bind(source_fd: int, target: str) -> None:
    """Binds what `source_fd` names onto `target`; the descriptor still reaches the directory
    that the new /tmp hides."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(f"/proc/self/fd/{source_fd}".encode(), target.encode(), None,
                  _MS_BIND | _MS_REC, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"cannot keep {target} reachable: {os.strerror(error)}")


def prepare(keep: List[str]) -> None:
    """Mounts an empty /tmp, keeping reachable the paths of `keep` that lie below it (a
    checkout cloned into /tmp, say), and brings the new network's loopback interface up (it
    starts down, and 127.0.0.1 answers nothing until it is up)."""
    kept = [(root, os.open(root, os.O_PATH | os.O_DIRECTORY)) for root in _tmp_roots(keep)]
    subprocess.run(["mount", "-t", "tmpfs", "corvo-readme", "/tmp"], check=True)
    for root, descriptor in kept:
        os.makedirs(root)
        _bind(descriptor, root)
        os.close(descriptor)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack(_IFREQ, b"lo", 0)
        _, flags = struct.unpack(_IFREQ, fcntl.ioctl(control, _SIOCGIFFLAGS, request))
        fcntl.ioctl(control, _SIOCSIFFLAGS, struct.pack(_IFREQ, b"lo", flags | _IFF_UP))
