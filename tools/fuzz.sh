#!/usr/bin/env bash
# Runs one libFuzzer target of tests/fuzz over its committed corpus.
#   tools/fuzz.sh TARGET SECONDS     fuzz for that long; new inputs go to BUILD/fuzz-corpus/TARGET
#   tools/fuzz.sh --runs N TARGET    a regression run: the corpus, then N mutations (what the tests run)
# Targets: json_prescan manifest archive signed_document remote_catalog content_messages
#          channel_frames state_chunk update_feed update_state download_previews. A crash or a broken property stops the run with the input
#          saved under BUILD/fuzz-artifacts/TARGET/; commit it into the corpus and add a test case.
# With RFENZO_FUZZ_KEEP_GOING=1 a timed run goes on past crashes (each is still saved), so a known
# fault does not end a long run. BUILD is $RFENZO_FUZZ_BUILD_DIR, by default the sanitizer build build-asan (configured by run-tests.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RFENZO_FUZZ_BUILD_DIR:-$root/build-asan}"

runs=""
if [ "${1:-}" = "--runs" ]; then
    runs="$2"
    shift 2
fi
target="${1:?usage: tools/fuzz.sh TARGET SECONDS | tools/fuzz.sh --runs N TARGET}"
seconds="${2:-}"
if [ -z "$runs" ] && [ -z "$seconds" ]; then
    echo "usage: tools/fuzz.sh TARGET SECONDS | tools/fuzz.sh --runs N TARGET" >&2
    exit 2
fi

binary="$build/tests/fuzz/fuzz_$target"
seeds="$root/tests/fuzz/corpus/$target"
if [ ! -x "$binary" ]; then
    echo "No fuzz target $binary: build the target fuzz_$target in $build first." >&2
    exit 2
fi

case "$target" in
    state_chunk) dictionary="$root/tests/fuzz/xml.dict" ;;
    archive)     dictionary="$root/tests/fuzz/zip.dict" ;;
    channel_frames) dictionary="" ;;
    *)           dictionary="$root/tests/fuzz/json.dict" ;;
esac

artifacts="$build/fuzz-artifacts/$target"
mkdir -p "$artifacts"
options=(-artifact_prefix="$artifacts/" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1)
[ -n "$dictionary" ] && options+=(-dict="$dictionary")

if [ -n "$runs" ]; then
    # A fresh scratch corpus each time, so the committed seeds are never written to.
    work="$build/fuzz-regression/$target"
    rm -rf "$work"
    mkdir -p "$work"
    options+=(-runs="$runs" -seed=1)
else
    work="$build/fuzz-corpus/$target"
    mkdir -p "$work"
    options+=(-max_total_time="$seconds")
    if [ "${RFENZO_FUZZ_KEEP_GOING:-0}" = 1 ]; then
        options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
exec "$binary" "${options[@]}" "$work" "$seeds"
