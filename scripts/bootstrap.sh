#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine and skips
# what is already there, so a second run costs seconds.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

apt_packages=(
  g++ cmake ninja-build make pkg-config git
  libmozjs-102-dev libboost1.81-dev
  libgtest-dev libgmock-dev
  curl
)
# Only the tests and benchmarks need these; `make run` and `make build` skip them.
if [[ "${QM_BOOTSTRAP_TESTS:-0}" == 1 ]]; then
  apt_packages+=(chromium fish zsh)
fi
if [[ "${QM_BOOTSTRAP_BENCH:-0}" == 1 ]]; then
  apt_packages+=(wrk hyperfine nginx valgrind python3)
fi

missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=""
  if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi
  echo "bootstrap: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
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
  npm_install "$root/$extra"
done
