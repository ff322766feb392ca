#!/usr/bin/env bash
# Developer check: do the README's two quick-start commands work on a fresh
# Debian 12 machine? Builds (or reuses) a minimal bookworm root with
# debootstrap outside the repository, clones this repository's HEAD into it
# and runs both commands there as root the way a user's shell does (a login
# shell: /etc/profile's PATH, HOME=/root, LANG=C.UTF-8 as in Debian's
# containers and most desktops), timing each.
#
#   scripts/check-clean-root.sh [--fresh] [--cpus LIST] [--test-only] [--also-lc-all-c]
#
#   --fresh      throw the root away and bootstrap it anew (a true first run)
#   --cpus LIST  pin everything to these CPUs (taskset -c) and build with
#                ccache off, e.g. --cpus 0,1 to see what a 2-core CI takes
#   --test-only  run only the second command (scripts/test.sh)
#   --also-lc-all-c  then run them again in a new clone with LC_ALL=C
#
# CLEAN_ROOT picks the folder (default /work/cleanroot). Needs root.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
root="${CLEAN_ROOT:-/work/cleanroot}"
fresh=0 cpus="" commands=(scripts/quickstart.sh scripts/test.sh) locales=(LANG=C.UTF-8)
while (($#)); do
    case "$1" in
        --fresh) fresh=1 ;;
        --cpus) cpus="$2"; shift ;;
        --test-only) commands=(scripts/test.sh) ;;
        --also-lc-all-c) locales+=("LANG=C.UTF-8 LC_ALL=C") ;;
        *) echo "usage: $0 [--fresh] [--cpus LIST] [--test-only] [--also-lc-all-c]" >&2; exit 2 ;;
    esac
    shift
done
case "$root" in "$repo"|"$repo"/*) echo "The root must be outside the repository" >&2; exit 2 ;; esac

mounted() { findmnt -rno TARGET | grep -q "^$root/"; }

cleanup() {
    # Anything still running inside the root (a test's Xvfb, say) keeps the
    # mounts busy: end those processes, which this script started.
    local p killed=0
    for p in /proc/[0-9]*; do
        [[ "$(readlink "$p/root" 2>/dev/null)" == "$root" ]] && kill "${p#/proc/}" 2>/dev/null && killed=1
    done
    ((killed)) && sleep 2
    for m in dev sys proc; do
        mountpoint -q "$root/$m" && umount -R "$root/$m"
    done
    return 0
}
trap cleanup EXIT

# The same Debian mirror this machine's apt uses.
shopt -s nullglob
sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
mirror=$(cat "${sources[@]}" 2>/dev/null | grep -oE 'https?://[^ ]+' | grep -m1 -E '/debian/?$' || true)
[[ -n "$mirror" ]] || { echo "No Debian mirror in this machine's apt sources" >&2; exit 1; }

command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap; }

if ((fresh)) && [[ -d "$root" ]]; then
    cleanup
    mounted && { echo "Still mounted under $root; not removing it" >&2; exit 1; }
    rm -rf --one-file-system "$root"
fi
if [[ ! -f "$root/.bootstrapped" ]]; then
    rm -rf --one-file-system "$root"
    echo "debootstrap bookworm from $mirror into $root"
    start=$SECONDS
    debootstrap --variant=minbase bookworm "$root" "$mirror"
    # apt inside sees the same suites (updates, security) as this machine.
    rm -f "$root/etc/apt/sources.list"
    for f in "${sources[@]}"; do
        [[ -f "$f" ]] && grep -qE "${mirror%/}/?( |$)" "$f" && cp "$f" "$root/etc/apt/${f#/etc/apt/}"
    done
    # Packages must not start daemons inside a chroot.
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    touch "$root/.bootstrapped"
    echo "debootstrap took $((SECONDS - start)) s"
fi

mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

pin=() extra=()
[[ -n "$cpus" ]] && pin=(taskset -c "$cpus") extra=(CCACHE_DISABLE=1)

status=0
for locale in "${locales[@]}"; do
    # A new clone of HEAD for each run, not the working tree (others' edits
    # stay out).
    clone="/root/lirovan-$(date +%Y%m%d-%H%M%S)"
    git clone -q "$repo" "$root$clone"
    echo "Testing $(git -C "$root$clone" log -1 --oneline) in $clone with $locale"

    for cmd in "${commands[@]}"; do
        echo "=== $cmd ($locale${cpus:+, CPUs $cpus, ccache off})"
        start=$SECONDS
        rc=0
        # shellcheck disable=SC2086 # $locale is a list of assignments
        "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root \
            SHELL=/bin/bash TERM="${TERM:-xterm-256color}" $locale "${extra[@]}" \
            /bin/bash -lc "cd '$clone' && $cmd" || rc=$?
        echo "=== $cmd ($locale): exit $rc, $((SECONDS - start)) s wall"
        ((rc)) && status=$rc
    done
done
exit $status
