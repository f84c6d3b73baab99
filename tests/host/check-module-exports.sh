#!/bin/sh
# Checks the dynamic linking of a built VST3 module (the one argument): its dynamic symbol table
# defines the VST3 entry points and nothing else, names no FFTW symbol at all (neither one of its
# own copy nor one it would take from the host's process), and it needs no shared FFTW library.
set -eu
module="$1"
status=0

exports=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort)
if [ "$(echo $exports)" != "GetPluginFactory ModuleEntry ModuleExit" ]; then
    echo "The module exports $(echo "$exports" | wc -l) symbols, not just the VST3 entry points:"
    echo "$exports" | head -20
    status=1
fi

fftw_symbols=$(nm -D "$module" | grep -i fftw || true)
if [ -n "$fftw_symbols" ]; then
    echo "FFTW symbols in the module's dynamic symbol table:"
    echo "$fftw_symbols" | head -20
    status=1
fi

fftw_libraries=$(readelf -d "$module" | grep NEEDED | grep -i fftw || true)
if [ -n "$fftw_libraries" ]; then
    echo "The module needs a shared FFTW library:"
    echo "$fftw_libraries"
    status=1
fi

exit $status
