#!/usr/bin/env bash
# wine-test.sh PROGRAM.exe [ARG...]
#
# Runs one Windows program under Wine in a throwaway prefix and exits with the program's exit
# code. CTest starts every Windows test binary through this (CMAKE_CROSSCOMPILING_EMULATOR), and
# may start many at once, so each run gets a prefix of its own that nothing else touches.
#
# Booting a prefix takes Wine some ten seconds, so one template prefix is booted once per Wine
# build (cached in ${XDG_CACHE_HOME:-$HOME/.cache}/pelmor/wine) and cloned per run: the large
# read-only files (DLLs, programs, NLS tables) are hard links, everything Wine or a program may
# rewrite in place (registry, ini files, user folders) is a real copy. A clone takes a fraction
# of a second; a whole run of a small program about two. The template is made by
# scripts/wine-prefix, as the prefix of scripts/run is, so it reports Windows 10.
#
# The program runs with the caller's working directory, which Wine maps to drive Z:, so Linux
# absolute paths such as "/work/main/tests/data" open as they are. No display is used, unless
# PELMOR_WINE_DISPLAY=xvfb: then the run gets an X server of its own (Xvfb, 1920x1080 at 24 bits,
# on the first free display number), started for it and stopped with it, for the tests that make
# real windows.
# PELMOR_WINEDEBUG (default -all) sets Wine's debug channels when a run needs looking into.
#
# A program that crashes ends at once with a failure status: the prefix names no debugger, so
# Wine starts none (its debugger reports the crash, but then ends the program with status 0, and
# on a display it can wait for ever on its crash box). Wine still prints the faulting address.
# PELMOR_WINE_DEBUGGER=1 keeps the debugger, for its backtrace, when a crash needs looking into.
set -uo pipefail

if (($# < 1)); then
  echo "usage: $0 PROGRAM.exe [ARG...]" >&2
  exit 2
fi

find_tool() {
  local candidate
  for candidate in "$@"; do
    if [[ $candidate == /* && -x $candidate ]] || command -v "$candidate" >/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "wine-test.sh: none of $* found; run scripts/setup" >&2
  exit 2
}
wine=$(find_tool /usr/lib/wine/wine64 wine64 wine) || exit 2
wineserver=$(find_tool /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver) || exit 2

export WINELOADER=$wine
export WINEDEBUG=${PELMOR_WINEDEBUG:--all}
# No Mono or Gecko: nothing of ours needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cache=${XDG_CACHE_HOME:-$HOME/.cache}/pelmor/wine
mkdir -p "$cache"

# A template stays valid while Wine's version and install time (which Wine itself compares
# with a prefix's .update-timestamp before it updates the prefix) stay the same.
template_key() {
  local version stamp=0 inf
  version=$("$wine" --version 2>/dev/null | tr -cs 'A-Za-z0-9.~+' '-')
  for inf in /usr/share/wine/wine.inf /usr/lib/wine/wine.inf /opt/wine*/share/wine/wine.inf; do
    if [[ -f $inf ]]; then
      stamp=$(stat -c %Y "$inf")
      break
    fi
  done
  echo "${version%-}-$stamp-win10"
}

make_template() {
  local template=$1 lock=$cache/template.lock
  exec 8>"$lock"
  flock 8
  if [[ ! -d $template ]]; then
    local scratch log
    scratch=$(mktemp -d "$cache/.template.XXXXXX")
    log=$cache/template.log
    echo "wine-test.sh: booting a template Wine prefix in $template (once per Wine build)" >&2
    if ! WINESERVER=$wineserver "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-prefix" \
      "$scratch" >"$log" 2>&1; then
      cat "$log" >&2
      rm -rf "$scratch"
      echo "wine-test.sh: wineboot failed" >&2
      exit 2
    fi
    # Templates of other Wine builds are of no more use.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'template-*' ! -path "$template" \
      -exec rm -rf {} +
    mv -T "$scratch" "$template"
  fi
  exec 8>&-
}

# Hard links for the files no run rewrites in place, copies for the rest. A temporary folder on
# another file system than the cache (a tmpfs /tmp) gets a full copy, which takes a second.
clone_prefix() {
  local template=$1 prefix=$2
  if [[ $(stat -c %d "$template") != "$(stat -c %d "$prefix")" ]]; then
    cp -a "$template/." "$prefix/"
    return
  fi
  cp -al "$template/." "$prefix/" &&
    (cd "$template" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.sys' \
      -o -iname '*.drv' -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' \
      -o -iname '*.nls' -o -iname '*.ds' -o -iname '*.msstyles' \) -print0 |
      xargs -0 cp -p --parents --remove-destination -t "$prefix")
}

# Where the prefix's wineserver keeps its socket: a folder under $TMPDIR named by the prefix's
# "wineserver" file and the prefix folder's device and inode. Wine leaves it behind.
server_dir() {
  local prefix=$1 name dev inode
  name=$(cat "$prefix/wineserver" 2>/dev/null) || return 0
  [[ -n $name && $name != */* ]] || return 0
  read -r dev inode < <(stat -c '%D %i' "$prefix")
  printf '%s/%s/server-%s-%x\n' "${TMPDIR:-/tmp}" "$name" "$dev" "$inode"
}

prefix=
run_dir=
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  if [[ -n $prefix ]]; then
    local socket_dir
    socket_dir=$(server_dir "$prefix")
    WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
    WINEPREFIX=$prefix "$wineserver" -w >/dev/null 2>&1
    rm -rf "$run_dir" ${socket_dir:+"$socket_dir"}
    prefix=
  fi
}
# shellcheck disable=SC2317  # called from the traps
on_signal() {
  cleanup
  exit $((128 + $1))
}
trap cleanup EXIT
trap 'on_signal 1' HUP
trap 'on_signal 2' INT
trap 'on_signal 15' TERM

template=$cache/template-$(template_key)
[[ -d $template ]] || make_template "$template"

tmp=${TMPDIR:-/tmp}
# The folders of runs that were killed outright (SIGKILL on a CTest time-out) are swept later, by
# their age. The prefix is a folder inside the run's folder: a clone takes the template's times,
# so a prefix of an old template would look old to another run's sweep while it is in use.
find "$tmp" -mindepth 1 -maxdepth 1 -name 'pelmor-wine.*' -mmin +720 -exec rm -rf {} + 2>/dev/null
run_dir=$(mktemp -d "$tmp/pelmor-wine.XXXXXX") || exit 2
prefix=$run_dir/prefix
if ! mkdir "$prefix" || ! clone_prefix "$template" "$prefix"; then
  echo "wine-test.sh: cannot copy the template prefix to $prefix" >&2
  exit 2
fi
export WINEPREFIX=$prefix

# No debugger for an unhandled exception: with an empty command (and Auto set, so that Wine does
# not ask first) Wine ends the program with the exception's code instead of starting one.
if [[ ${PELMOR_WINE_DEBUGGER:-} != 1 ]]; then
  registry=$prefix/system.reg
  sed -i -e '/^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug\]/,/^$/ {
    s/^"Debugger"=.*/"Debugger"=""/
    s/^"Auto"=.*/"Auto"="1"/
  }' "$registry" 2>/dev/null
  if ! grep -qx '"Debugger"=""' "$registry" 2>/dev/null; then
    echo "wine-test.sh: cannot turn Wine's debugger off in $registry" >&2
    exit 2
  fi
fi

# The RPC and Task Scheduler services start with the prefix, as they do with Windows, so they run
# before the program does. Wine makes them start on demand, and its Task Scheduler connection
# starts its service on every connect: while another service is starting, Wine's service manager
# refuses any start for more than three seconds (ERROR_SERVICE_DATABASE_LOCKED), and the connect
# then answers 0x80041315 (SCHED_E_SERVICE_NOT_RUNNING). On a loaded machine the prefix's boot
# starts its drivers and the RPC service (asked for by Wine's desktop process) for that long,
# just as a program's first connect comes. Started at boot, both are running before the first
# process of the prefix runs, and a later start finds them running.
registry=$prefix/system.reg
sed -i -e '/^\[System\\\\CurrentControlSet\\\\Services\\\\\(RpcSs\|Schedule\)\]/,/^$/ {
  s/^"Start"=dword:0000000[34]$/"Start"=dword:00000002/
}' "$registry" 2>/dev/null
if [[ $(awk '/^\[System\\\\CurrentControlSet\\\\Services\\\\(RpcSs|Schedule)\]/ { key = 1 }
             /^$/ { key = 0 }
             key && /^"Start"=dword:00000002$/ { count++ }
             END { print count + 0 }' "$registry" 2>/dev/null) != 2 ]]; then
  echo "wine-test.sh: cannot make the RPC and Task Scheduler services start with $prefix" >&2
  exit 2
fi

if [[ ${PELMOR_WINE_DISPLAY:-} == xvfb ]]; then
  xvfb=$(find_tool Xvfb) || exit 2
  number_file=$prefix/.display
  # Xvfb writes the display number it chose once it accepts connections.
  "$xvfb" -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $number_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $number_file ]]; then
    echo "wine-test.sh: Xvfb did not start" >&2
    exit 2
  fi
  export DISPLAY=:$(tr -d '[:space:]' <"$number_file")
fi

# GoogleTest makes this file when it starts its tests and removes it when it has finished them.
# Found afterwards, it means the program ended in the middle: a crash, or an exit from inside a
# test. Such a run fails, with status 3 where the program's own status said nothing was wrong.
premature=$run_dir/premature-exit
export TEST_PREMATURE_EXIT_FILE="Z:${premature//\//\\}"
"$wine" "$@"
status=$?
if [[ -e $premature ]]; then
  echo "wine-test.sh: $(basename "$1") ended before its tests had finished (exit status $status)" >&2
  ((status == 0)) && status=3
fi
cleanup
exit "$status"
