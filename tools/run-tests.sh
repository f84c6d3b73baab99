#!/usr/bin/env bash
# Installs the system packages, builds everything (deliverables, tools, tests, benchmarks)
# and runs the whole test suite, then runs the concurrency stress tests again under
# ThreadSanitizer, and the state, archive and channel suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, each in a build of its own; in the latter build it also runs every
# fuzz target of tests/fuzz over its corpus and a fixed number of mutations. Prints how long each
# stage took, and all of them again at the end.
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

# stage NAME COMMAND...: runs one stage and reports how long it took, also when it fails;
# the list of stage times is printed again at the end.
stage_times=()
stage()
{
    local name="$1" started=$SECONDS status=0
    shift
    echo "==> $name"
    # The stage's name, for a line the test display's watchdog may print.
    RFENZO_TEST_STAGE="$name" "$@" || status=$?
    local took=$((SECONDS - started))
    stage_times+=("$(printf '%-32s %3dm %02ds%s' "$name" $((took / 60)) $((took % 60)) "$([ $status -eq 0 ] || echo '  FAILED')")")
    echo "==> $name: $((took / 60))m $((took % 60))s"
    return $status
}
report_stage_times()
{
    echo "==> Stage times"
    printf '    %s\n' "${stage_times[@]}"
    printf '    %-32s %3dm %02ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}
trap report_stage_times EXIT

stage "Dependencies" "$root/.ci/install-deps"

stage "Release configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
stage "Release build" cmake --build "$build" -j "$jobs"
stage "Release tests" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900

# The real-time guard interposes the allocator and locks, which the sanitizer also needs: it is off here.
stage "ThreadSanitizer configure" cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRFENZO_RTGUARD=OFF \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
stage "ThreadSanitizer build" cmake --build "$tsan_build" -j "$jobs" --target test_engine test_convolution test_processor_concurrency
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    stage "ThreadSanitizer tests" ctest --test-dir "$tsan_build" -j "$jobs" --output-on-failure --timeout 900 \
          -R 'ResponseWorker|ResponseHandoff|HandoffAdoption|HandoffCrossfade|ResponseTransition|TailEnvelope|TailRing|InstalledSpaceRuntime|CapturedSpaceManager|InstalledSpaceRenderer|CapturedSpaceCatalog|PartitionedConvolution|ConvolutionHistory|RecycledMemory|RealFft|WakeSignal|SignatureConvolution|TrueStereoConvolution|CapturedResponse|ProcessorUiSnapshotConcurrency'

# The plug-in, the content service and rfenzo-host built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (and coverage instrumentation for fuzzing), running every suite that
# feeds them outside input: state chunks, archives and packs, channel frames and messages, names,
# and host blocks longer than the host prepared for.
stage "Address/UB sanitizer configure" cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFENZO_SANITIZE=ON
stage "Address/UB sanitizer build" cmake --build "$asan_build" -j "$jobs" --target test_library test_processor test_service test_service_program test_host test_content_end_to_end fuzz_targets
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    stage "Address/UB sanitizer tests" ctest --test-dir "$asan_build" -j "$test_jobs" --output-on-failure --timeout 900 \
          -R 'StateChunk|GoldenChunk|StateRoundTrip|WaitingState|HostToolTest\.(State|AState)|HostToolErrorTest|HostProcessorTest\.(Restored|BlocksLonger)|ProcessorOversizedBlocks|PackImport|HostileArchiveTest|InstalledPack|InstalledAudioAssets|ManifestParse|SignedJson|StrictJsonPreflight|SpacePackTextRules|InstalledSpaceCatalog\.|ContentDownloadTest|LocalReceipts|HostileDownloads|ContentEndToEnd\.ASignedPack|BoundedIpc|ContentSnapshotMessage|ContentCommandMessage|ContentMessagePrescan|Utf8|ContentServiceConnection|ConnectionTurns|RefusedPipes|ContentServiceProgram|ProgramExitCodes|ServiceArguments|ContentClient|StagingCleanUp|ContentWriterLock|WriterLockTaken|CommandsDuringRecovery' \
          -E 'AKilledImport'

# The fuzz targets link the same instrumented libraries; each runs its committed corpus, then a
# fixed number of mutations (tools/fuzz.sh --runs), a couple of minutes in all.
stage "Fuzz regressions" ctest --test-dir "$asan_build" -j "$jobs" --output-on-failure -L fuzz
