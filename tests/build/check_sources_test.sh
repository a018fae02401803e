#!/usr/bin/env bash
# scripts/check-sources against small fixtures: each rule must name the file and line of an
# offence and fail, and pass what is allowed (comments, texts, scalars, proven types, wrappers).
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

mkdir -p "$work/bad" "$work/good/core/base"
cat >"$work/bad/locks.hpp" <<'CODE'
#include <shared_mutex>
class Cache {
  std::shared_mutex mutex_;
  std::shared_timed_mutex timed_;
};
CODE
cat >"$work/bad/names.cpp" <<'CODE'
#include <string>
static thread_local std::string tl_name;
/* a block comment
   */ thread_local std::vector<int> tl_items;
inline thread_local Span* tl_span = nullptr;
thread_local Pod tl_pod{};
CODE
cat >"$work/good/ok.cpp" <<'CODE'
// std::shared_mutex and thread_local std::string in a comment are fine
const char* kText = "std::shared_timed_mutex";
thread_local bool tl_delivering = false;
thread_local std::uint64_t tl_id = 0;
thread_local std::array<char, 32> tl_buffer{};
thread_local const Core* tl_core = nullptr;
static thread_local unsigned long long tl_count;
thread_local Pod tl_pod{};
static_assert(std::is_trivially_destructible_v<Pod>);
CODE
# The wrappers may hold what they wrap.
printf '#include <shared_mutex>\nstd::shared_mutex inner_;\n' >"$work/good/core/base/shared_mutex.hpp"

out=$("$check" "$work/bad")
status=$?
((status == 1)) || fail "bad sources: exit $status, expected 1"
for expected in "bad/locks.hpp:3:" "bad/locks.hpp:4:" "bad/names.cpp:2:" "bad/names.cpp:4:" \
                "bad/names.cpp:6:"; do
  grep -qF "$expected" <<<"$out" || fail "no offence reported at $expected"
done
grep -qF "bad/names.cpp:5:" <<<"$out" && fail "a pointer was reported"
grep -q 'std::string' <<<"$out" || fail "the offending type is not named"

out=$("$check" "$work/good")
status=$?
((status == 0)) || fail "good sources: exit $status, expected 0: $out"

((failures == 0)) && echo "check-sources: all cases passed"
exit $((failures > 0))
