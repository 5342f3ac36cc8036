"""The README's private /tmp keeps a checkout below /tmp reachable and hides the rest.

Makes /tmp/corvo-private-<pid>/checkout/marker and a sibling /tmp/corvo-private-<pid>-other,
then, in a private namespace, prepares /tmp keeping the checkout: the marker must still be
read there, and the sibling must be gone. Exits 0 when it holds (or namespaces are not
available here: said on its output), 1 otherwise.
"""
import os
import shutil
import sys
from pathlib import Path

from private_namespace import available, inside, prepare, run_inside


def main() -> int:
    if not inside():
        if not available():
            print("check_private_tmp: no private namespaces here; nothing to check")
            return 0
        base = Path(f"/tmp/corvo-private-{os.getpid()}")
        other = Path(f"{base}-other")
        try:
            (base / "checkout").mkdir(parents=True)
            (base / "checkout" / "marker").write_text("kept")
            other.mkdir()
            return run_inside([__file__, str(base / "checkout"), str(other)])
        finally:
            shutil.rmtree(base, ignore_errors=True)
            shutil.rmtree(other, ignore_errors=True)
    checkout, other = Path(sys.argv[1]), Path(sys.argv[2])
    os.chdir(checkout)
    prepare([os.getcwd()])
    kept = (checkout / "marker").read_text() == "kept"
    hidden = not other.exists()
    print(f"check_private_tmp: checkout kept {kept}, the rest of /tmp hidden {hidden}")
    return 0 if kept and hidden else 1


if __name__ == "__main__":
    sys.exit(main())
