#!/usr/bin/env bash
# Checks the Debian package end to end on a clean system of one Debian release:
#
#   scripts/check-package.sh bookworm|trixie
#
# 1. A clean clone of this checkout's HEAD goes into a fresh minimal system of
#    the release; there `make test` runs and then `make package`, each doing
#    its own set-up as on a new machine.
# 2. A second fresh minimal system installs the package with
#    `apt-get install --no-install-recommends ./…deb` and nothing else, and
#    the installed program bundles a copy of examples/demo (the same output as
#    the build tree's program), serves one request, and completes in bash.
#
# Needs root (debootstrap, chroot, mounts), network access to the Debian
# archive and npm, and minutes. The minimal system made by debootstrap, the
# downloaded packages and the compiler cache are kept between runs below
# QM_CHECK_CACHE (default /var/cache/quillmere-check/<release>); each run
# starts from an untouched copy of that system (an overlay on it). The last
# line is "N passed, M failed"; the status is 0 when nothing failed.
set -uo pipefail

release="${1:-}"
case "$release" in
  bookworm | trixie) ;;
  *)
    echo "usage: $0 bookworm|trixie" >&2
    exit 2
    ;;
esac
if [[ "$(id -u)" != 0 ]]; then
  echo "check-package: needs root (debootstrap, chroot, mount); run it with sudo" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${QM_CHECK_CACHE:-/var/cache/quillmere-check}/$release"
jobs="${JOBS:-2}"
run="$cache/run"
log="$run/log"

# One run per release at a time: runs share the cached system, its downloads
# (and apt's lock on them) and the run folder.
mkdir -p "$cache"
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "check-package: another check of $release is running" >&2
  exit 2
fi
source_dir=/root/quillmere-cli  # the clone's place in the build system

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "PASS $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $1${2:+: $2}"
}
# check NAME COMMAND...: one result line; the command's output goes to the log.
check() {
  local name="$1"
  shift
  echo "== $name" >>"$log"
  if "$@" >>"$log" 2>&1; then pass "$name"; else fail "$name" "see $log"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}
say() { echo "check-package: $*" >&2; }

# --- the mirror, read from this machine's own apt configuration -------------

mirror="${QM_CHECK_MIRROR:-}"
if [[ -z "$mirror" ]]; then
  # The main archive (not -security, -updates or a third party) this machine
  # already uses.
  mirror="$(apt-get indextargets --format '$(ORIGIN)|$(SUITE)|$(REPO_URI)' 2>/dev/null |
    awk -F'|' '$1 == "Debian" && $2 !~ /-/ { print $3; exit }')"
fi
if [[ -z "$mirror" ]]; then
  say "no Debian archive in this machine's apt sources; set QM_CHECK_MIRROR"
  exit 2
fi

# --- systems ---------------------------------------------------------------

mounts=()  # mount points to take down, innermost last
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${mounts[i]}" 2>/dev/null
  done
  mounts=()
}
trap cleanup EXIT

# The release's minimal system, made once and kept: the base every run copies.
make_base() {
  local base="$cache/base"
  if [[ ! -d "$base" ]]; then
    if ! command -v debootstrap >/dev/null; then
      say "installing debootstrap"
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null || return 1
    fi
    say "making a minimal $release system in $base (once; takes minutes)"
    rm -rf "$base.tmp"
    debootstrap --variant=minbase "$release" "$base.tmp" "$mirror" >>"$cache/debootstrap.log" 2>&1 ||
      return 1
    mv "$base.tmp" "$base"
  fi
  # Package lists older than a day may name files the archive no longer has.
  if [[ -z "$(find "$base/var/lib/apt/lists" -maxdepth 1 -name '*_Packages*' -mtime -1 2>/dev/null)" ]]; then
    say "reading the $release package lists"
    cp /etc/resolv.conf "$base/etc/resolv.conf"
    chroot "$base" apt-get update -qq >>"$log" 2>&1 || return 1
  fi
}

# new_system NAME: a fresh copy of the base at $run/NAME/root (an overlay, so
# the base stays untouched), ready to chroot into.
new_system() {
  local dir="$run/$1"
  local target="$dir/root"
  mkdir -p "$dir/upper" "$dir/work" "$target" "$cache/apt-archives/partial"
  mount -t overlay overlay \
    -o "lowerdir=$cache/base,upperdir=$dir/upper,workdir=$dir/work" "$target" || return 1
  mounts+=("$target")
  mount -t proc proc "$target/proc" && mounts+=("$target/proc")
  # Slaves: on a host whose mounts are shared (systemd's default) the mounts
  # made below them, and their unmounting, must not reach the host's /dev.
  local tree
  for tree in dev sys; do
    mount --rbind "/$tree" "$target/$tree" || return 1
    mounts+=("$target/$tree")
    mount --make-rslave "$target/$tree" || return 1
  done
  mount -t tmpfs tmpfs "$target/dev/shm" && mounts+=("$target/dev/shm")
  mount -t tmpfs tmpfs "$target/tmp" && mounts+=("$target/tmp")
  # Downloaded packages are kept between runs; they are verified on install.
  mount --bind "$cache/apt-archives" "$target/var/cache/apt/archives" &&
    mounts+=("$target/var/cache/apt/archives")
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  # Certificate authorities this machine adds to Debian's (a site's TLS proxy,
  # say) are trusted inside as well: ca-certificates picks them up from here
  # when it is installed.
  if [[ -d /usr/local/share/ca-certificates ]]; then
    cp -r /usr/local/share/ca-certificates/. "$target/usr/local/share/ca-certificates/"
  fi
  # The systems are thrown away after the run: dpkg need not sync every file
  # it unpacks, which makes installing many times quicker.
  echo force-unsafe-io >"$target/etc/dpkg/dpkg.cfg.d/90unsafe-io"
  # No service starts inside the check's systems.
  printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
  chmod +x "$target/usr/sbin/policy-rc.d"
  # Keep what apt downloads (the base's apt may delete it after installing).
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
    >"$target/etc/apt/apt.conf.d/90keep-downloads"
}

# Node.js is told to trust the system's certificate authorities, the ones
# above included.
in_system() {
  local target="$run/$1/root"
  shift
  chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt "$@"
}

# Like in_system, but in a network namespace of its own with only loopback:
# `serve` listens on the fixed port 8080, which this machine may be using.
in_system_offline() {
  local target="$run/$1/root"
  shift
  unshare -n bash -c 'ip link set lo up && exec "$@"' - \
    chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "$@"
}

installed_packages() {
  in_system "$1" dpkg-query -W -f '${Package}\n' | sort
}

# --- start -------------------------------------------------------------------

# The previous run's systems go; what they left outside the overlays stays.
cleanup
for m in $(awk -v run="$run/" 'index($2, run) == 1 { print $2 }' /proc/mounts | sort -r); do
  umount -l "$m"
done
rm -rf "$run"
mkdir -p "$run" "$cache/ccache" "$cache/npm"
: >"$log"
say "log: $log"

if ! make_base; then
  fail "minimal $release system" "see $cache/debootstrap.log and $log"
  finish
fi

# --- build system: make test, make package -----------------------------------

new_system build || {
  fail "build system"
  finish
}
build_root="$run/build/root"
mkdir -p "$build_root/root/.ccache" "$build_root/root/.npm"
mount --bind "$cache/ccache" "$build_root/root/.ccache" && mounts+=("$build_root/root/.ccache")
mount --bind "$cache/npm" "$build_root/root/.npm" && mounts+=("$build_root/root/.npm")

# The README's starting point is a machine with git and make; ccache only
# spares a rerun of this check its compiling.
check "install git, make and ccache on the build system" \
  in_system build apt-get install -y -qq --no-install-recommends git make ca-certificates ccache
check "clean clone of HEAD" git clone --quiet --no-hardlinks "$root" "$build_root$source_dir"

# make test in two steps: its set-up (the same bootstrap call it starts with)
# while the network is there, then make test itself on loopback only, so the
# serve tests' port cannot meet this machine's. The second bootstrap finds
# everything in place.
build_env=(CMAKE_CXX_COMPILER_LAUNCHER=ccache JOBS="$jobs")
check "make test's set-up on a fresh $release system" \
  in_system build bash -c "cd $source_dir && QM_BOOTSTRAP_TESTS=1 scripts/bootstrap.sh tests/fixtures/npm"
check "make test on $release" \
  in_system_offline build env "${build_env[@]}" make -C "$source_dir" test
check "make package on $release" \
  in_system build env "${build_env[@]}" make -C "$source_dir" package

deb="$(ls "$build_root$source_dir"/build/package/quillmere-cli_*.deb 2>/dev/null | head -n 1)"
if [[ -z "$deb" ]]; then
  fail "package file" "no build/package/quillmere-cli_*.deb"
  finish
fi
cp "$deb" "$run/"
deb="$run/$(basename "$deb")"
say "package: $deb"

check "package contents" bash -c "
  dpkg-deb -c '$deb' | awk '{ print \$6 }' > '$run/contents'
  for f in ./usr/bin/quillmere-cli ./usr/libexec/quillmere-cli/esbuild \
      ./usr/share/bash-completion/completions/quillmere-cli \
      ./usr/share/zsh/vendor-completions/_quillmere-cli \
      ./usr/share/fish/vendor_completions.d/quillmere-cli.fish \
      ./usr/share/man/man1/quillmere-cli.1.gz \
      ./usr/share/doc/quillmere-cli/README.md ./usr/share/doc/quillmere-cli/copyright; do
    grep -qxF \"\$f\" '$run/contents' || { echo \"missing: \$f\"; exit 1; }
  done"
# Every tag lintian knows, info (-I) and pedantic ones included, from the
# release's own lintian; the tags the package carries on purpose are
# overridden in it, with the reason beside them. Its report is shown whatever
# the outcome.
lintian_args=(-I --pedantic --fail-on error,warning,info,pedantic)
check "lintian ${lintian_args[*]}" in_system build bash -c "
  apt-get install -y -qq --no-install-recommends lintian >/dev/null &&
  lintian ${lintian_args[*]} '$source_dir/build/package/$(basename "$deb")' >/root/lintian.out
  status=\$?
  cat /root/lintian.out
  [[ \$status == 0 && ! -s /root/lintian.out ]]"
if [[ ! -e "$build_root/root/lintian.out" ]]; then
  echo "check-package: lintian did not run (see $log)"
elif [[ -s "$build_root/root/lintian.out" ]]; then
  sed 's/^/check-package: lintian: /' "$build_root/root/lintian.out"
else
  echo "check-package: lintian: no tags"
fi

check "Depends computed from the binary" bash -c "
  depends=\"\$(dpkg-deb -f '$deb' Depends)\" && echo \"\$depends\" &&
  [[ \"\$depends\" == *libmozjs-* && \"\$depends\" == *libqrencode4* ]]"

# The reference output: the build tree's program on a copy of the example,
# with its node_modules as `make run` installs them.
check "build tree bundles examples/demo" in_system build bash -c "
  cd $source_dir && scripts/bootstrap.sh examples/demo &&
  rm -rf /root/demo && cp -a examples/demo /root/demo && rm -rf /root/demo/bundles &&
  cp -a /root/demo /root/demo-pristine &&
  build/bin/quillmere-cli bundle --cwd /root/demo"
mkdir -p "$run/demo"
cp -a "$build_root/root/demo-pristine/." "$run/demo/"
mkdir -p "$run/reference"
cp -a "$build_root/root/demo/bundles/." "$run/reference/" 2>/dev/null

# --- install system: the package alone ---------------------------------------

new_system install || {
  fail "install system"
  finish
}
install_root="$run/install/root"
installed_packages install >"$run/packages-before"
cp "$deb" "$install_root/tmp/"
check "apt-get install --no-install-recommends ./$(basename "$deb")" \
  in_system install apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
installed_packages install >"$run/packages-after"
comm -13 "$run/packages-before" "$run/packages-after" >"$run/packages-added"
echo "check-package: the package added: $(tr '\n' ' ' <"$run/packages-added")"
check "no compiler and no Node.js installed" bash -c "
  ! grep -E '^(gcc|g\+\+|cpp|clang|nodejs|npm|libnode)' '$run/packages-added'"

check "installed layout" in_system install bash -c '
  [[ "$(command -v quillmere-cli)" == /usr/bin/quillmere-cli ]] &&
  [[ -x /usr/libexec/quillmere-cli/esbuild ]] &&
  for section in COMMANDS "EXIT STATUS" FILES EXAMPLES; do
    zcat /usr/share/man/man1/quillmere-cli.1.gz | grep -qx "\.SH $section" || exit 1
  done &&
  grep -q "esbuild" /usr/share/doc/quillmere-cli/copyright &&
  grep -q "Feross Aboukhadijeh" /usr/share/doc/quillmere-cli/copyright'

# bundle: the same output as the build tree's program. versioning.json holds
# the time of the build, which is the one thing that may differ.
cp -a "$run/demo" "$install_root/root/demo"
check "installed program bundles a copy of examples/demo" \
  in_system install quillmere-cli bundle --cwd /root/demo
mkdir -p "$run/installed"
cp -a "$install_root/root/demo/bundles/." "$run/installed/" 2>/dev/null
for side in reference installed; do
  if [[ -f "$run/$side/versioning.json" ]]; then
    sed -i -E 's/"buildTime":[0-9.e+-]+/"buildTime":0/' "$run/$side/versioning.json"
  fi
done
check "its output matches the build tree's" bash -c "
  [[ -n \"\$(ls -A '$run/reference')\" ]] && diff -r '$run/reference' '$run/installed'"

# serve: one request to the landing page once the ready line is out (the port
# accepts while the first build still runs), then "s" on its console.
check "installed program serves one request" in_system_offline install bash -c '
  cd /root/demo && mkfifo /tmp/console || exit 1
  { quillmere-cli serve </tmp/console >/tmp/serve.out 2>&1; echo $? >/tmp/serve.status; } &
  exec 4>/tmp/console
  for _ in $(seq 600); do
    grep -qF "serve: r = restart; s = stop;" /tmp/serve.out && break
    [[ -e /tmp/serve.status ]] && break
    sleep 0.1
  done
  answer=""
  for _ in $(seq 100); do
    if exec 3<>/dev/tcp/127.0.0.1/8080; then
      printf "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" >&3
      answer="$(cat <&3)"
      exec 3<&-
      break
    fi 2>/dev/null
    sleep 0.2
  done
  echo s >&4
  exec 4>&-
  wait
  cat /tmp/serve.out
  printf "%s\n" "$answer" | head -n 1
  [[ "$answer" == "HTTP/1.1 200"* && "$answer" == *"<html"* && "$(cat /tmp/serve.status)" == 0 ]]'

# Completion as bash-completion loads it on demand: from the folder it reads
# for a command it has no completion for yet.
check "bash completes 'quillmere-cli b' to bundle" in_system install bash -c '
  apt-get install -y -qq --no-install-recommends bash-completion >/dev/null &&
  source /usr/share/bash-completion/bash_completion &&
  if declare -F _comp_load >/dev/null; then _comp_load quillmere-cli; else __load_completion quillmere-cli; fi &&
  registered="$(complete -p quillmere-cli)" && echo "$registered" &&
  function="$(sed -n "s/.*-F \([^ ]*\).*/\1/p" <<<"$registered")" &&
  COMP_WORDS=(quillmere-cli b) COMP_CWORD=1 COMP_LINE="quillmere-cli b" COMP_POINT=15 &&
  "$function" quillmere-cli b quillmere-cli &&
  printf "candidate: %s\n" "${COMPREPLY[@]}" &&
  [[ "${COMPREPLY[*]}" == bundle* ]]'

finish
