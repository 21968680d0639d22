#!/usr/bin/env bash
# Installs what the client needs to build and test, on Debian 12, and builds
# liboqs into a prefix inside the project that later runs reuse.
# Sourced by the other scripts; sets LIBOQS_PREFIX.
set -euo pipefail

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir="$project_root/.deps"
oqs_crate_version="0.11.0+liboqs-0.13.0"
LIBOQS_PREFIX="${LIBOQS_PREFIX:-$deps_dir/liboqs-0.13.0}"

debian_packages=(g++ cmake ninja-build pkg-config zlib1g-dev libssl-dev libgtest-dev ${EXTRA_DEBIAN_PACKAGES:-})

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
    local missing=()
    for package in "${debian_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    apt_install "${missing[@]}"
}

apt_install() {
    echo "Installing Debian packages: $*"
    as_root apt-get update -q
    # sudo drops the caller's environment, so the setting goes through env.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}

# rustup's cargo when there is one, even off this shell's PATH; else Debian's.
find_cargo() {
    command -v cargo >/dev/null || PATH="${CARGO_HOME:-$HOME/.cargo}/bin:$PATH"
    command -v cargo >/dev/null || apt_install cargo
}

# Only the sparse protocol reaches crates.io from here, not its git index.
# cargo 1.68 made it stable (and 1.70 the default); before that it is an
# unstable option, which RUSTC_BOOTSTRAP lets a stable cargo take.
cargo_fetch() {
    local minor
    minor=$(cargo --version | sed -n 's/^cargo 1\.\([0-9]*\)\..*/\1/p')
    if [ -n "$minor" ] && [ "$minor" -lt 68 ]; then
        RUSTC_BOOTSTRAP=1 cargo -Z sparse-registry fetch -q
    else
        CARGO_REGISTRIES_CRATES_IO_PROTOCOL=sparse cargo fetch -q
    fi
}

# liboqs is in no Debian release; the oqs-sys crate carries its C source whole.
# cargo fetches the crate, and liboqs's own CMake builds it.
build_liboqs() {
    [ -f "$LIBOQS_PREFIX/lib/cmake/liboqs/liboqsConfig.cmake" ] && return 0
    find_cargo

    local fetch_dir="$deps_dir/fetch"
    mkdir -p "$fetch_dir/src"
    cat >"$fetch_dir/Cargo.toml" <<TOML
[package]
name = "liboqs-fetch"
version = "0.0.0"
edition = "2021"

[dependencies]
oqs-sys = { version = "=$oqs_crate_version", default-features = false }
TOML
    : >"$fetch_dir/src/lib.rs"
    # A lock file left by a newer cargo has a format an older one cannot read.
    rm -f "$fetch_dir/Cargo.lock"
    (cd "$fetch_dir" && cargo_fetch)

    # Each index unpacks into a folder of its own, named after the index's
    # address and a hash that differs between cargo releases.
    local source
    source=$(find "${CARGO_HOME:-$HOME/.cargo}/registry/src" -maxdepth 2 -type d \
        -name "oqs-sys-$oqs_crate_version" | head -n 1)
    [ -n "$source" ] || { echo "oqs-sys $oqs_crate_version was not unpacked by cargo" >&2; exit 1; }

    local build_dir="$deps_dir/liboqs-build"
    rm -rf "$build_dir"
    cmake -S "$source/liboqs" -B "$build_dir" -G Ninja -Wno-dev \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$LIBOQS_PREFIX" \
        -DOQS_MINIMAL_BUILD="KEM_kyber_768" \
        -DOQS_USE_OPENSSL=ON \
        -DBUILD_SHARED_LIBS=OFF \
        -DOQS_BUILD_ONLY_LIB=ON >/dev/null
    cmake --build "$build_dir" >/dev/null
    cmake --install "$build_dir" >/dev/null
    rm -rf "$build_dir"
}

# configure_build DIR [CMAKE-ARGUMENT...]
# Configures the project in DIR against that liboqs: Ninja, RelWithDebInfo,
# the tests on and warnings as errors, unless the arguments given say otherwise.
configure_build() {
    local dir=$1
    shift
    cmake -S "$project_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_PREFIX_PATH="$LIBOQS_PREFIX" -DBUILD_TESTING=ON \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
}

install_debian_packages
build_liboqs
export LIBOQS_PREFIX
