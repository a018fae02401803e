#!/usr/bin/env bash
# mingw-lld-link.sh LLD COMPILER ARGUMENT...
#
# Links a Windows test program with LLD instead of the MinGW compiler's own linker, which it
# cannot be told to leave (its linker is fixed when it is built, so -fuse-ld is ignored). The
# compiler is asked, without running anything (-###), for the linker command it would run; that
# command is run with LLD in its place, minus the GNU linker's LTO plugin options, so the program
# gets the same start-up files, libraries and options as before. CMake runs this as the link
# rule's launcher of the test programs (RULE_LAUNCH_LINK), with the link command as arguments.
set -euo pipefail
lld=$1
shift
line=$("$@" -### 2>&1 | grep -E '^ "?[^ ]*/collect2(\.exe)?"? ' | tail -n 1) || true
if [[ -z $line ]]; then
  echo "mingw-lld-link: $1 -### named no linker command" >&2
  exit 1
fi
# The compiler quotes each argument the shell way.
eval "set -- $line"
shift
arguments=()
while (($#)); do
  case $1 in
    -plugin) shift 2 ;;
    -plugin-opt=*) shift ;;
    *) arguments+=("$1"); shift ;;
  esac
done
exec "$lld" "${arguments[@]}"
