# shellcheck shell=bash disable=SC2154
# Sourced by scripts/build-windows and scripts/build-selfcontained: installs missing Debian
# packages, fetches Debian's source packages of libsodium, libzmq and Crypto++ into a cache, and
# builds them once as static libraries into the cache's prefix (a stamp per library marks a
# finished build, so a second run reuses them).
#
# The caller sets: deps_name (its name, for messages), cache, prefix, jobs; and defines step.

deps_sodium_version=1.0.18
deps_zmq_version=4.3.4
deps_cryptopp_version=8.7.0
deps_sudo=()
if [ "$(id -u)" -ne 0 ]; then
    deps_sudo=(sudo)
fi

# deps_install PACKAGE...: installs those not installed yet.
deps_install() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
            grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        step "installing ${missing[*]}"
        "${deps_sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${deps_sudo[@]}" apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"
    fi
}

# Debian's source packages, through a deb-src entry of the caller's own that is removed
# afterwards.
deps_remove_deb_src() {
    local deb_src_file=/etc/apt/sources.list.d/corvo-$deps_name-deb-src.sources
    if [ -f "$deb_src_file" ]; then
        "${deps_sudo[@]}" rm -f "$deb_src_file"
        "${deps_sudo[@]}" apt-get update -qq
    fi
}

deps_fetch_sources() {
    if [ -f "$cache/src/libsodium-$deps_sodium_version/configure.ac" ] &&
        compgen -G "$cache/src/zeromq3-$deps_zmq_version" >/dev/null &&
        compgen -G "$cache/src/libcrypto++-$deps_cryptopp_version*/GNUmakefile" >/dev/null; then
        return
    fi
    step "fetching Debian's source packages libsodium, zeromq3 and libcrypto++"
    # The archive and keyring of the first entry of debian.sources (never edited itself).
    local debian_sources=/etc/apt/sources.list.d/debian.sources uri signed_by
    local deb_src_file=/etc/apt/sources.list.d/corvo-$deps_name-deb-src.sources
    uri=$(sed -n 's/^URIs: *//p' "$debian_sources" 2>/dev/null | head -n 1 | cut -d ' ' -f 1)
    signed_by=$(sed -n 's/^Signed-By: *//p' "$debian_sources" 2>/dev/null | head -n 1)
    trap deps_remove_deb_src EXIT
    "${deps_sudo[@]}" tee "$deb_src_file" >/dev/null <<EOF
Types: deb-src
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm
Components: main
Signed-By: ${signed_by:-/usr/share/keyrings/debian-archive-keyring.gpg}
EOF
    "${deps_sudo[@]}" apt-get update -qq
    rm -rf "$cache/src"
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get source -qq libsodium zeromq3 libcrypto++)
    deps_remove_deb_src
    trap - EXIT
    if ! [ -f "$cache/src/libsodium-$deps_sodium_version/configure.ac" ] ||
        ! [ -d "$cache/src/zeromq3-$deps_zmq_version" ] ||
        ! compgen -G "$cache/src/libcrypto++-$deps_cryptopp_version*" >/dev/null; then
        echo "$deps_name: expected libsodium $deps_sodium_version, zeromq3" \
            "$deps_zmq_version and libcrypto++ $deps_cryptopp_version" >&2
        ls "$cache/src" >&2
        exit 1
    fi
}

# deps_build_libsodium CONFIGURE_ARGS...: static libsodium, with only the primitives its
# high-level interface needs (libzmq's CURVE uses nothing else) and no tests.
deps_build_libsodium() {
    local stamp=$prefix/.libsodium-$deps_sodium_version
    [ -f "$stamp" ] && return
    step "building static libsodium $deps_sodium_version"
    local source=$cache/src/libsodium-$deps_sodium_version build=$cache/build/libsodium
    # Debian's source package carries no generated configure script.
    if ! [ -x "$source/configure" ] &&
        ! (cd "$source" && autoreconf -fi >"$cache/libsodium-autoreconf.log" 2>&1); then
        tail -n 40 "$cache/libsodium-autoreconf.log" >&2
        exit 1
    fi
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && "$source/configure" --prefix="$prefix" --enable-static --disable-shared \
        --enable-minimal --disable-pie --disable-dependency-tracking CFLAGS=-O2 "$@" \
        >"$cache/libsodium-configure.log")
    if ! make -C "$build" -j"$jobs" V=0 install >"$cache/libsodium-build.log" 2>&1; then
        tail -n 40 "$cache/libsodium-build.log" >&2
        exit 1
    fi
    touch "$stamp"
}

# deps_build_libzmq CMAKE_ARGS...: static libzmq with CURVE through the prefix's libsodium (built
# first); no libbsd, PGM or NORM, whatever the machine has installed. Its stamp names the
# libsodium version, so a cache from before libsodium (CURVE through the bundled tweetnacl) is
# rebuilt.
deps_build_libzmq() {
    local stamp=$prefix/.libzmq-$deps_zmq_version-sodium-$deps_sodium_version
    [ -f "$stamp" ] && return
    step "building static libzmq $deps_zmq_version"
    local build=$cache/build/libzmq log=$cache/libzmq-configure.log
    rm -rf "$build"
    # The prefix's own pkg-config files only, so no host library (libbsd, gnutls, the host's
    # libsodium) leaks in.
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' \
        cmake -S "$cache/src/zeromq3-$deps_zmq_version" -B "$build" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DBUILD_TESTS=OFF \
        -DWITH_LIBSODIUM=ON -DWITH_LIBSODIUM_STATIC=ON \
        -DSODIUM_INCLUDE_DIRS="$prefix/include" -DSODIUM_LIBRARIES="$prefix/lib/libsodium.a" \
        -DENABLE_CURVE=ON -DENABLE_DRAFTS=OFF -DWITH_DOCS=OFF -DWITH_PERF_TOOL=OFF \
        -DWITH_LIBBSD=OFF -DWITH_OPENPGM=OFF -DWITH_NORM=OFF -DWITH_VMCI=OFF \
        -DENABLE_CPACK=OFF "$@" >"$log"
    # libzmq falls back to its bundled tweetnacl, with only a warning, when it misses libsodium.
    if ! grep -q "Using libsodium for CURVE security" "$log"; then
        echo "$deps_name: libzmq did not take libsodium from $prefix (see $log)" >&2
        exit 1
    fi
    cmake --build "$build" -j"$jobs"
    cmake --install "$build" >/dev/null
    touch "$stamp"
}

# deps_build_cryptopp MAKE_VARIABLES...: static Crypto++ with its own GNUmakefile.
deps_build_cryptopp() {
    local stamp=$prefix/.cryptopp-$deps_cryptopp_version
    [ -f "$stamp" ] && return
    step "building static Crypto++ $deps_cryptopp_version"
    local source build=$cache/build/cryptopp
    source=$(compgen -G "$cache/src/libcrypto++-$deps_cryptopp_version*" | head -n 1)
    rm -rf "$build"
    mkdir -p "$cache/build"
    cp -a "$source" "$build"  # its GNUmakefile builds in place
    make -C "$build" -j"$jobs" static "$@"
    mkdir -p "$prefix/include/cryptopp" "$prefix/lib"
    cp "$build"/*.h "$prefix/include/cryptopp/"
    cp "$build/libcrypto++.a" "$prefix/lib/"
    touch "$stamp"
}
