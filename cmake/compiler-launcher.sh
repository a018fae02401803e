#!/bin/sh
# Runs one compile command (the compiler cache and the compiler, as CMake gives them).
# A precompiled header's own compile (-x c++-header) first removes the header made last time:
# the compiler finds that file beside the header it names with -include and, when it is still
# valid for the options, reads it instead of the header's text. The compiler cache's preprocessor
# run would then see the old header's outcome and not the edited headers, and hand back the
# header made before the edit (the units built on it then fail with redefinitions, or worse,
# compile against the old declarations).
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
if [ -n "$header" ] && [ -n "$output" ]; then
  rm -f -- "$output"
fi
exec "$@"
