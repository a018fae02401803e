#!/bin/sh
# Runs one compile command (the compiler cache and the compiler, as CMake gives them).
# A precompiled header's own compile (-x c++-header) first removes the header made last time:
# the compiler finds that file beside the header it names with -include and, when it is still
# valid for the options, reads it instead of the header's text. The compiler cache's preprocessor
# run would then see the old header's outcome and not the edited headers, and hand back the
# header made before the edit (the units built on it then fail with redefinitions, or worse,
# compile against the old declarations).
# Once the header is made, its checksum goes beside it (HEADER.gch.sum): with
# CCACHE_PCH_EXTSUM the compiler cache hashes that small file for each unit on the header
# instead of the header's 300-400 MB (a hit 0.5 -> 0.1 s). Removed with the header and written
# only after the header is complete, so it never names an older header; without it the cache
# hashes the header itself.
output=
header=
previous=
for argument in "$@"; do
  case $previous in
    -o) output=$argument ;;
    -x) [ "$argument" = c++-header ] || [ "$argument" = c-header ] && header=yes ;;
  esac
  previous=$argument
done
if [ -z "$header" ] || [ -z "$output" ]; then
  exec "$@"
fi
rm -f -- "$output" "$output.sum"
"$@" || exit
if sum=$(md5sum <"$output"); then
  printf '%s\n' "${sum%% *}" >"$output.sum.tmp" && mv -f -- "$output.sum.tmp" "$output.sum"
else
  rm -f -- "$output.sum.tmp" "$output.sum"
fi
exit 0
