#!/usr/bin/env bash
# Installs the system packages, builds everything (deliverables, tools, tests, benchmarks)
# and runs the whole test suite, then runs the concurrency stress tests again under
# ThreadSanitizer, and the state, archive and channel suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, each in a build of its own; in the latter build it also runs every
# fuzz target of tests/fuzz over its corpus and a fixed number of mutations. Prints how long each
# stage took, and all of them again at the end.
#
#   tools/run-tests.sh [--repeat N] [--stages LIST]
#
# --repeat N runs each test stage N times in a row after building once, and ends with how often
# each case failed; any failure fails the whole run. --stages takes a comma-separated subset of
# release, tsan, asan, fuzz (default: all), building only what those stages need. A test stage that
# selects no test fails, and so does one whose list of names has a pattern that selects none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RFENZO_BUILD_DIR:-$root/build}"
tsan_build="${RFENZO_TSAN_BUILD_DIR:-$build-tsan}"
asan_build="${RFENZO_ASAN_BUILD_DIR:-$build-asan}"
jobs="${RFENZO_JOBS:-$(nproc)}"
# Many sanitizer cases wait on the content program, its channel and its server rather than compute,
# so that suite runs twice as many cases as there are cores. The Release suite keeps one a core: its
# real-time cases fail when an overloaded worker leaves the audio thread waiting, which is the point.
test_jobs="${RFENZO_TEST_JOBS:-$((jobs * 2))}"

usage() { echo "usage: $0 [--repeat N] [--stages release,tsan,asan,fuzz]" >&2; exit 2; }
repeat=1
stages="release,tsan,asan,fuzz"
while [ $# -gt 0 ]; do
    case "$1" in
        --repeat) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage; repeat="$2"; shift 2 ;;
        --stages) [ $# -ge 2 ] && [[ "$2" =~ ^(release|tsan|asan|fuzz)(,(release|tsan|asan|fuzz))*$ ]] || usage
                  stages="$2"; shift 2 ;;
        *) usage ;;
    esac
done
wants() { [[ ",$stages," == *",$1,"* ]]; }

# stage NAME COMMAND...: runs one stage and reports how long it took, also when it fails;
# the list of stage times is printed again at the end.
stage_times=()
unfinished_stage=""
stage()
{
    local name="$1" started=$SECONDS status=0
    shift
    echo "==> $name"
    unfinished_stage="$name"
    # The stage's name, for a line the test display's watchdog may print.
    RFENZO_TEST_STAGE="$name" "$@" || status=$?
    local took=$((SECONDS - started))
    stage_times+=("$(printf '%-32s %3dm %02ds%s' "$name" $((took / 60)) $((took % 60)) "$([ $status -eq 0 ] || echo '  FAILED')")")
    echo "==> $name: $((took / 60))m $((took % 60))s"
    [ $status -ne 0 ] || unfinished_stage=""
    return $status
}

# Each failed case of every test run, as "stage<TAB>case"; counted at the end of a repeated run.
failures_file="$(mktemp "${TMPDIR:-/tmp}/rfenzo-test-failures.XXXXXX")"
# How often each chosen test stage ran to its end: a run that stopped early (a failed build, a failed
# stage of a single run, an interrupt) must not read as one in which no case failed.
declare -A test_stage_titles=([release]="Release tests" [tsan]="ThreadSanitizer tests"
                              [asan]="Address/UB sanitizer tests" [fuzz]="Fuzz regressions")
declare -A test_stage_runs=()
# How many cases each test stage skipped (in its latest run).
declare -A stage_skips=()
report()
{
    echo "==> Stage times"
    printf '    %s\n' "${stage_times[@]}"
    printf '    %-32s %3dm %02ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
    if ((${#stage_skips[@]})); then
        echo "==> Cases skipped (each stage lists them with their reasons)"
        local key title
        for key in release tsan asan fuzz; do
            title="${test_stage_titles[$key]}"
            [ -z "${stage_skips[$title]+set}" ] || printf '    %-32s %3s\n' "$title" "${stage_skips[$title]:-0}"
        done
    fi
    if [ "$repeat" -gt 1 ]; then
        echo "==> Failures per case in $repeat runs of each test stage"
        local name complete=1
        for name in release tsan asan fuzz; do
            if wants "$name" && [ "${test_stage_runs[$name]:-0}" -lt "$repeat" ]; then
                printf '    %s ran %d of %d times%s\n' "${test_stage_titles[$name]}" "${test_stage_runs[$name]:-0}" \
                    "$repeat" "${unfinished_stage:+: the run stopped at the stage $unfinished_stage}"
                complete=0
            fi
        done
        if [ -s "$failures_file" ]; then
            sort "$failures_file" | uniq -c | sort -rn \
                | awk -v runs="$repeat" '{ count = $1; $1 = ""; printf "    %d/%d %s\n", count, runs, substr($0, 2) }'
        elif [ $complete -eq 1 ]; then
            echo "    none"
        fi
    fi
    rm -f "$failures_file"
}
trap report EXIT

. "$root/tools/kill-tree.sh"

# A stop (SIGTERM, SIGINT) during a test stage ends ctest and every case it runs (cases run in process
# groups of their own, which an interrupt at the terminal does not reach), then the run.
running_cases=""
stop_run()
{
    [ -z "$running_cases" ] || kill_tree "$running_cases"
    wait 2>/dev/null
    exit "$1"
}
trap 'stop_run 143' TERM
trap 'stop_run 130' INT

# cases_selected BUILD_DIR CTEST_ARGS...: how many cases ctest would run with those arguments.
cases_selected()
{
    local dir="$1"
    shift
    ctest --test-dir "$dir" -N "$@" | sed -n 's/^Total Tests: //p'
}

# tests NAME BUILD_DIR [PATTERN...] -- CTEST_ARGS...: one test stage, running the cases whose names
# match any PATTERN (all cases without one). A pattern that selects no case fails the stage, and so
# does a stage that runs nothing: a suite renamed or moved must not leave its stage unnoticed.
tests()
{
    local name="$1" dir="$2" patterns=()
    shift 2
    while [ "$1" != "--" ]; do
        patterns+=("$1")
        shift
    done
    shift
    stage "$name" stage_cases "$name" "$dir" "${#patterns[@]}" "${patterns[@]}" "$@"
}

# stage_cases NAME BUILD_DIR PATTERN_COUNT PATTERN... CTEST_ARGS...: the body of a test stage. Its
# failed cases are recorded (ctest lists them in the build's LastTestsFailed.log, which a run with no
# failure leaves out), and so is each pattern that selects nothing.
stage_cases()
{
    local name="$1" dir="$2" patterns=("${@:4:$3}") status=0 pattern
    shift $((3 + $3))
    local selection=("$@")
    if [ ${#patterns[@]} -gt 0 ]; then
        selection+=(-R "$(IFS='|'; echo "${patterns[*]}")")
        for pattern in "${patterns[@]}"; do
            if [ "$(cases_selected "$dir" "$@" -R "$pattern")" = 0 ]; then
                echo "==> $name: the pattern '$pattern' selects no test" >&2
                printf '%s\t(the pattern %s selects no test)\n' "$name" "$pattern" >>"$failures_file"
                status=1
            fi
        done
    fi
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    # ctest makes its Testing folder only as it runs; the copy of its output is taken from the start.
    mkdir -p "$dir/Testing/Temporary"
    local listing="$dir/Testing/Temporary/StageOutput.log"
    local ctest_status=0
    # In the background, so that a stop is taken at once: ctest neither passes it on nor ends its cases.
    (set -o pipefail; ctest --test-dir "$dir" --output-on-failure --no-tests=error "${selection[@]}" 2>&1 | tee "$listing") &
    running_cases=$!
    wait "$running_cases" || ctest_status=$?
    running_cases=""
    # Each skipped case with its reason: a run without root or real-time rights skips some.
    if python3 "$root/tools/skipped_cases.py" "$name" "$listing" "$dir/Testing/Temporary/LastTest.log" >"$listing.skipped"; then
        cat "$listing.skipped"
        stage_skips[$name]="$(sed -n '1s/^==> .*: \([0-9]*\) cases\{0,1\} skipped$/\1/p' "$listing.skipped")"
    else
        echo "==> $name: the skipped cases could not be listed" >&2
        stage_skips[$name]="?"
    fi
    if [ $ctest_status -ne 0 ]; then
        if [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
            sed "s|^[0-9]*:|$name\t|" "$dir/Testing/Temporary/LastTestsFailed.log" >>"$failures_file"
        elif [ "$(cases_selected "$dir" "${selection[@]}")" = 0 ]; then
            echo "==> $name: no test selected" >&2
            printf '%s\t(no test selected)\n' "$name" >>"$failures_file"
        else
            printf '%s\t(the stage itself, exit %d)\n' "$name" $ctest_status >>"$failures_file"
        fi
        status=$ctest_status
    fi
    return $status
}

release_tests()
{
    tests "${test_stage_titles[release]}" "$build" -- -j "$jobs" --timeout 900
}

# The concurrency stress suites; each name must select at least one case.
tsan_cases=(ResponseWorker ResponseHandoff HandoffAdoption HandoffCrossfade ResponseTransition TailEnvelope
            TailRing InstalledSpaceRuntime CapturedSpaceManager InstalledSpaceRenderer CapturedSpaceCatalog
            PartitionedConvolution ConvolutionHistory RecycledMemory RealFft WakeSignal SignatureConvolution
            TrueStereoConvolution CapturedResponse ProcessorUiSnapshotConcurrency)
tsan_tests()
{
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        tests "${test_stage_titles[tsan]}" "$tsan_build" "${tsan_cases[@]}" -- -j "$jobs" --timeout 900
}

# The plug-in, the content service and rfenzo-host built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (and coverage instrumentation for fuzzing), running every suite that
# feeds them outside input: state chunks, archives and packs, channel frames and messages, names,
# and host blocks longer than the host prepared for. Each pattern must select at least one case.
asan_cases=(StateChunk GoldenChunk StateRoundTrip WaitingState 'HostToolTest\.(State|AState)' HostToolErrorTest
            'HostProcessorTest\.(Restored|BlocksLonger)' ProcessorOversizedBlocks PackImport HostileArchiveTest
            InstalledPack InstalledAudioAssets ManifestParse SignedJson StrictJsonPreflight SpacePackTextRules
            'InstalledSpaceCatalog\.' ContentDownloadTest LocalReceipts HostileDownloads 'ContentEndToEnd\.ASignedPack'
            BoundedIpc ContentSnapshotMessage ContentCommandMessage ContentMessagePrescan Utf8
            ContentServiceConnection ConnectionTurns RefusedPipes ContentServiceProgram ProgramExitCodes
            ServiceArguments ContentClient StagingCleanUp ContentWriterLock WriterLockTaken CommandsDuringRecovery)
asan_tests()
{
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        tests "${test_stage_titles[asan]}" "$asan_build" "${asan_cases[@]}" -- -j "$test_jobs" --timeout 900 \
              -E 'AKilledImport'
}

# The fuzz targets link the same instrumented libraries; each runs its committed corpus, then a
# fixed number of mutations (tools/fuzz.sh --runs), a couple of minutes in all.
fuzz_tests()
{
    tests "${test_stage_titles[fuzz]}" "$asan_build" -- -j "$jobs" -L fuzz
}

stage "Dependencies" "$root/.ci/install-deps"

if wants release; then
    stage "Release configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    stage "Release build" cmake --build "$build" -j "$jobs"
fi
# The real-time guard interposes the allocator and locks, which the sanitizer also needs: it is off here.
if wants tsan; then
    stage "ThreadSanitizer configure" cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRFENZO_RTGUARD=OFF \
          -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
          -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
    stage "ThreadSanitizer build" cmake --build "$tsan_build" -j "$jobs" --target test_engine test_convolution test_processor_concurrency
fi
if wants asan || wants fuzz; then
    stage "Address/UB sanitizer configure" cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFENZO_SANITIZE=ON
    stage "Address/UB sanitizer build" cmake --build "$asan_build" -j "$jobs" --target test_library test_processor test_service test_service_program test_host test_content_end_to_end fuzz_targets
fi

# A single run stops at the first failing stage, as before; a repeated run goes on, to count.
failed=0
for run in $(seq 1 "$repeat"); do
    [ "$repeat" -eq 1 ] || echo "==> Run $run of $repeat"
    for name in release tsan asan fuzz; do
        wants "$name" || continue
        status=0
        "${name}_tests" || status=$?
        test_stage_runs[$name]=$((${test_stage_runs[$name]:-0} + 1))
        if [ $status -ne 0 ]; then
            failed=1
            [ "$repeat" -gt 1 ] || exit 1
        fi
    done
done
exit $failed
