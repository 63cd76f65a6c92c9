#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), and runs each for SECONDS
# (20 by default) from its seed corpus in tests/fuzz/corpus/. New inputs go
# to a scratch folder, never into the tree; a failing input is kept in
# build-fuzz/crashes/.
#   tests/fuzz/run.sh [SECONDS] [TARGET...]
# Whoever changes a parser runs it longer, for example an hour each:
#   tests/fuzz/run.sh 3600 probes
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(target ack probes utf8 records redirect sink)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNODRELLA_FUZZ=ON \
  -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
mkdir -p build-fuzz/crashes
failed=0 passed=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  echo "== fuzz_$t for ${seconds}s"
  if build-fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/crashes/"$t"- -print_final_stats=0 \
      "$scratch" "tests/fuzz/corpus/$t" > build-fuzz/fuzz_"$t".log 2>&1; then
    passed=$((passed + 1))
    grep -E "^#[0-9]+.*(DONE|pulse)" build-fuzz/fuzz_"$t".log | tail -1 || true
  else
    failed=$((failed + 1))
    tail -40 build-fuzz/fuzz_"$t".log
  fi
  rm -rf "$scratch"
done
echo "$passed passed, $failed failed"
((failed == 0))
