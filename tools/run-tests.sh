#!/usr/bin/env bash
# Installs the system packages, builds everything (deliverables, tools, tests, benchmarks)
# and runs the whole test suite, then runs the concurrency stress tests again under
# ThreadSanitizer in a build of their own, and the fuzz targets' regression runs in a clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RFENZO_BUILD_DIR:-$root/build}"
tsan_build="${RFENZO_TSAN_BUILD_DIR:-$build-tsan}"
asan_build="${RFENZO_ASAN_BUILD_DIR:-$build-asan}"
jobs="${RFENZO_JOBS:-$(nproc)}"

"$root/.ci/install-deps"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900

# The real-time guard interposes the allocator and locks, which the sanitizer also needs: it is off here.
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRFENZO_RTGUARD=OFF \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$tsan_build" -j "$jobs" --target test_engine test_convolution
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$tsan_build" -j "$jobs" --output-on-failure --timeout 900 \
          -R 'ResponseWorker|ResponseHandoff|HandoffAdoption|HandoffCrossfade|ResponseTransition|TailEnvelope|TailRing|InstalledSpaceRuntime|CapturedSpaceManager|InstalledSpaceRenderer|CapturedSpaceCatalog|SignatureConvolution|TrueStereoConvolution|CapturedResponse'

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer; the code libraries also carry
# libFuzzer's coverage hooks (fuzzer-no-link), so the fuzz targets link the very same archives.
# Each target runs its committed corpus and then a fixed number of mutations (tools/fuzz.sh).
sanitize="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRFENZO_RTGUARD=OFF \
      -DRFENZO_FUZZ=ON -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined
cmake --build "$asan_build" -j "$jobs" --target fuzz_targets
ctest --test-dir "$asan_build" -j "$jobs" --output-on-failure -L fuzz
