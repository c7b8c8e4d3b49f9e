#!/bin/bash
# Replaces a Kestrin install tree by the one in a release archive, after the running program has
# ended, and starts the new program. The paths and the process id arrive as arguments and are
# only ever used quoted, so no name can turn into a command.
#
#   apply-update.sh <install root> <archive (.tar.gz)> <process id>
#
# The new tree is unpacked into a fresh staging folder beside the root and swapped in by rename;
# the old tree is moved aside first and put back when the new one cannot take its place, so a
# failure at any step leaves a working install.
set -u

root=${1:?install root}
archive=${2:?archive}
pid=${3:?process id}
executable="bin/kestrin"

case "$pid" in
  '' | *[!0-9]*)
    echo "apply-update: not a process id: $pid" >&2
    exit 2
    ;;
esac

# An ended process whose parent has not collected it yet still answers kill -0; it counts as ended.
running() {
  kill -0 "$pid" 2>/dev/null || return 1
  local stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

while running; do
  sleep 0.5
done

root=${root%/}
parent=$(dirname -- "$root")
name=$(basename -- "$root")

staging=$(mktemp -d -- "$parent/.$name.staging.XXXXXX") || exit 1
cleanup() { rm -rf -- "$staging"; }

if ! tar -xzf "$archive" -C "$staging" --no-same-owner; then
  echo "apply-update: the archive could not be unpacked" >&2
  cleanup
  exit 1
fi

# The archive holds the tree itself or one folder with the tree in it.
tree="$staging"
if [ ! -x "$tree/$executable" ]; then
  entries=("$staging"/*)
  if [ "${#entries[@]}" -eq 1 ] && [ -d "${entries[0]}" ] && [ -x "${entries[0]}/$executable" ]; then
    tree=${entries[0]}
  else
    echo "apply-update: the archive holds no $executable" >&2
    cleanup
    exit 1
  fi
fi

previous=$(mktemp -u -- "$parent/.$name.previous.XXXXXX") || {
  cleanup
  exit 1
}
if ! mv -T -- "$root" "$previous"; then
  echo "apply-update: the install could not be moved aside" >&2
  cleanup
  exit 1
fi
if ! mv -T -- "$tree" "$root"; then
  echo "apply-update: the new install could not be put in place; the old one is restored" >&2
  mv -T -- "$previous" "$root"
  cleanup
  exit 1
fi

rm -rf -- "$previous"
cleanup
setsid -f -- "$root/$executable" </dev/null >/dev/null 2>&1
