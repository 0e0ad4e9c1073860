#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 or 13 machine and
# skips what is already there, so a second run costs seconds.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

sudo=""
if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Whether apt knows a version of the package it could install.
installable() {
  local candidate
  candidate="$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p')"
  [[ -n "$candidate" && "$candidate" != "(none)" ]]
}

# The first of the packages already installed, else the first apt offers.
# Debian 12 ships SpiderMonkey 102 and Boost 1.81, Debian 13 SpiderMonkey 128
# and Boost 1.83; the code builds against either pair.
pick() {
  local p
  for p in "$@"; do
    if installed "$p"; then echo "$p"; return; fi
  done
  for p in "$@"; do
    if installable "$p"; then echo "$p"; return; fi
  done
}

updated=0
if [[ -z "$(pick libmozjs-128-dev libmozjs-102-dev)" ]]; then
  # A fresh system may not have read its package lists yet.
  $sudo apt-get update -qq
  updated=1
fi
mozjs="$(pick libmozjs-128-dev libmozjs-102-dev)"
boost="$(pick libboost1.83-dev libboost1.81-dev)"
if [[ -z "$mozjs" || -z "$boost" ]]; then
  echo "bootstrap: this system offers neither SpiderMonkey 128 nor 102 with Boost 1.83 or 1.81" >&2
  echo "bootstrap: (Debian 12 and 13 do)" >&2
  exit 1
fi

# dpkg-dev: dpkg-buildflags gives the build Debian's hardening flags.
# libqrencode-dev: `serve` shows its address as a QR code.
apt_packages=(
  g++ cmake ninja-build make pkg-config git dpkg-dev
  "$mozjs" "$boost"
  libgtest-dev libgmock-dev libssl-dev libqrencode-dev
  curl
)
# Only the tests and benchmarks need these; `make run` and `make build` skip them.
# man-db: a test reads the manual page as `man` shows it.
if [[ "${QM_BOOTSTRAP_TESTS:-0}" == 1 ]]; then
  apt_packages+=(chromium fish zsh man-db)
fi
if [[ "${QM_BOOTSTRAP_BENCH:-0}" == 1 ]]; then
  apt_packages+=(wrk hyperfine nginx valgrind python3)
fi
# `make package`: CPack's Debian generator reads the binary's needs with
# dpkg-shlibdeps (dpkg-dev, above), and needs `file` to find the binaries.
if [[ "${QM_BOOTSTRAP_PACKAGE:-0}" == 1 ]]; then
  apt_packages+=(file)
fi

missing=()
for p in "${apt_packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}" >&2
  if [[ "$updated" == 0 ]]; then $sudo apt-get update -qq; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, pinned by the lock files; reinstalled only when a lock file changed.
npm_install() {
  local dir="$1"
  local stamp="$dir/node_modules/.qm-lock-stamp"
  if [[ -f "$stamp" ]] && cmp -s "$dir/package-lock.json" "$stamp"; then
    return
  fi
  echo "bootstrap: npm ci in ${dir#"$root"/}" >&2
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$dir/package-lock.json" "$stamp"
}
npm_install "$root"
for extra in "$@"; do
  # A folder of the checkout's, or one given by its absolute path
  # (`make run EXAMPLE=/path/to/project`).
  if [[ "$extra" == /* ]]; then npm_install "$extra"; else npm_install "$root/$extra"; fi
done
