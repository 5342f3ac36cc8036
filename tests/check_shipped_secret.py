"""No shipped file holds the streaming server's CURVE secret, neither its Z85 text nor its 32 raw
bytes. Files are searched whole, directories file by file, and archives (.tar.gz, .zip, .whl)
member by member, archives inside them included.

    check_shipped_secret.py [--secret-file F] [--operator-tool NAME]... PATH...

The secret is the development key's unless --secret-file names a deployment's. An operator
tool (the reference server) may hold the development secret, and only that one: it is the
server's side of the wire, and that secret is in the source tree for anyone to read.
"""

import argparse
import io
import os
import sys
import tarfile
import zipfile

DEVELOPMENT_SECRET = "sz/Y0K+RKH6MjuqkLJoW9Vt@wU:p-MtvV:7glz9g"
Z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"


def z85_decode(text):
    out = bytearray()
    for start in range(0, len(text), 5):
        value = 0
        for character in text[start : start + 5]:
            value = value * 85 + Z85.index(character)
        out += value.to_bytes(4, "big")
    return bytes(out)


class Search:
    def __init__(self, secret, operator_tools):
        self.needles = {"its Z85 text": secret.encode(), "its raw bytes": z85_decode(secret)}
        self.operator_tools = set(operator_tools) if secret == DEVELOPMENT_SECRET else set()
        self.found = []
        self.files = 0

    def data(self, name, content):
        self.files += 1
        if os.path.basename(name) in self.operator_tools:
            return
        for what, needle in self.needles.items():
            if needle in content:
                self.found.append(f"{name} holds the server secret ({what})")
        if name.endswith((".tar.gz", ".tgz")):
            with tarfile.open(fileobj=io.BytesIO(content), mode="r:gz") as archive:
                for member in archive.getmembers():
                    if member.isfile():
                        self.data(f"{name}:{member.name}", archive.extractfile(member).read())
        elif name.endswith((".zip", ".whl")):
            with zipfile.ZipFile(io.BytesIO(content)) as archive:
                for member in archive.namelist():
                    if not member.endswith("/"):
                        self.data(f"{name}:{member}", archive.read(member))

    def path(self, path):
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                for file_name in sorted(names):
                    full = os.path.join(folder, file_name)
                    if os.path.isfile(full) and not os.path.islink(full):
                        self.path(full)
        elif os.path.isfile(path):
            with open(path, "rb") as file:
                self.data(path, file.read())
        else:
            self.found.append(f"{path} does not exist")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret-file")
    parser.add_argument("--operator-tool", action="append", default=[])
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args()
    secret = DEVELOPMENT_SECRET
    if arguments.secret_file:
        with open(arguments.secret_file) as file:
            secret = file.read().strip()
    search = Search(secret, arguments.operator_tool)
    for path in arguments.paths:
        search.path(path)
    for line in search.found:
        print(f"check_shipped_secret: {line}", file=sys.stderr)
    if search.found:
        return 1
    print(f"check_shipped_secret: no server secret in {search.files} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
