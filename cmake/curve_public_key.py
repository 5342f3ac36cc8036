"""The Z85 CURVE public key of a Z85 CURVE secret key, as ZeroMQ's zmq_curve_public derives it
(X25519 with the base point 9, RFC 7748), for the configure step: the build machine derives
the public key there so that the secret never enters the build.

    python3 curve_public_key.py SECRET_Z85     prints the public key, or exits 1 saying why
"""

import sys

Z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"
P = 2**255 - 19
A24 = 121665


def z85_decode(text):
    if len(text) % 5:
        raise ValueError("a Z85 text is whole groups of five characters")
    out = bytearray()
    for start in range(0, len(text), 5):
        value = 0
        for character in text[start : start + 5]:
            if character not in Z85:
                raise ValueError(f'"{character}" is not a Z85 character')
            value = value * 85 + Z85.index(character)
        if value > 0xFFFFFFFF:
            raise ValueError(f"the group at {start} exceeds 32 bits")
        out += value.to_bytes(4, "big")
    return bytes(out)


def z85_encode(data):
    text = []
    for start in range(0, len(data), 4):
        value = int.from_bytes(data[start : start + 4], "big")
        group = []
        for _ in range(5):
            value, digit = divmod(value, 85)
            group.append(Z85[digit])
        text.extend(reversed(group))
    return "".join(text)


def x25519(scalar, u_bytes):
    """RFC 7748 section 5: the Montgomery ladder over the clamped scalar."""
    k = bytearray(scalar)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    k = int.from_bytes(k, "little")
    x1 = int.from_bytes(u_bytes, "little") & ((1 << 255) - 1)
    x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in reversed(range(255)):
        bit = (k >> t) & 1
        swap ^= bit
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = bit
        a, b = (x2 + z2) % P, (x2 - z2) % P
        aa, bb = a * a % P, b * b % P
        e = (aa - bb) % P
        c, d = (x3 + z3) % P, (x3 - z3) % P
        da, cb = d * a % P, c * b % P
        x3 = (da + cb) ** 2 % P
        z3 = x1 * (da - cb) ** 2 % P
        x2 = aa * bb % P
        z2 = e * (aa + A24 * e) % P
    if swap:
        x2, z2 = x3, z3
    return (x2 * pow(z2, P - 2, P) % P).to_bytes(32, "little")


def public_key(secret_z85):
    secret = z85_decode(secret_z85)
    if len(secret) != 32:
        raise ValueError("a CURVE key is 40 Z85 characters")
    return z85_encode(x25519(secret, (9).to_bytes(32, "little")))


def main(arguments):
    if len(arguments) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        print(public_key(arguments[0]))
    except ValueError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
