#!/usr/bin/env bash
# A precompiled header made through the build's compiler launcher follows its headers' edits.
# The compiler cache hashes an existing .gch beside a header named with -include as an input of
# the compile that makes that .gch again; once the cache has seen that old file with other header
# texts, it hands back the header made from those texts. The sequence below got the second
# text's header at its last step when the old file was left in place. With the header's checksum
# hashed in its place (CCACHE_PCH_EXTSUM), a checksum left from an older header would do the same.
# Usage: precompiled_header_cache_test.sh COMPILER LAUNCHER...
set -uo pipefail
compiler=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export CCACHE_DIR=$work/cache CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
printf '#pragma GCC system_header\n#include "record.hpp"\n' >pch.hxx
printf '/* made from pch.hxx */\n' >pch.hxx.cxx
printf '#include "record.hpp"\nstatic_assert(sizeof(Record) == FIELDS * sizeof(int));\n' >unit.cpp

failures=0
# step FIELDS TEXT: writes the header, makes the precompiled header and a unit on it, which
# compiles only when the precompiled header holds this text.
step() {
  local fields=$1 text=$2
  printf '#pragma once\nstruct Record { %s };\n' "$text" >record.hpp
  if ! "${launcher[@]}" "$compiler" -std=c++20 -Winvalid-pch -x c++-header -include pch.hxx \
      -o pch.hxx.gch -c pch.hxx.cxx; then
    echo "FAILED: the precompiled header of {$text} did not compile"
    failures=$((failures + 1))
    return
  fi
  # With CCACHE_PCH_EXTSUM the cache hashes the checksum beside the header instead of the
  # header: it must be there and name this header, or the units below would be looked up by an
  # older header's checksum.
  if [[ " ${launcher[*]} " == *" CCACHE_PCH_EXTSUM=1 "* ]]; then
    local sum
    sum=$(md5sum <pch.hxx.gch)
    if [ ! -f pch.hxx.gch.sum ] || [ "$(cat pch.hxx.gch.sum)" != "${sum%% *}" ]; then
      echo "FAILED: the checksum beside the precompiled header of {$text} is not its own"
      failures=$((failures + 1))
    fi
  fi
  if ! "${launcher[@]}" "$compiler" -std=c++20 -Winvalid-pch -include pch.hxx \
      -DFIELDS="$fields" -c unit.cpp -o unit.o 2>unit.err; then
    echo "FAILED: a unit on the precompiled header of {$text} saw another text:"
    head -n 5 unit.err
    failures=$((failures + 1))
  fi
}
launcher=("$@")
step 1 'int a;'
step 2 'int a; int b;'
# A new build folder of the same sources gets the first header from the cache, byte for byte.
rm -f pch.hxx.gch
step 1 'int a;'
step 3 'int a; int b; int c;'

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "precompiled headers followed every edit"
