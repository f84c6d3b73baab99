# The real-time guard: counts allocations, frees, locks, waits and sleeps on test threads that arm it.
# Included among the support fragments, before any test target; the guard keeps a second include harmless.
include_guard (GLOBAL)

option (RFENZO_RTGUARD "Interpose the allocator, locks, waits and sleeps for the real-time guard (turn off for sanitizer builds)" ON)

add_library (rfenzo_rtguard STATIC
    "${CMAKE_CURRENT_LIST_DIR}/RealtimeGuard.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/RealtimeGuard.h")
target_include_directories (rfenzo_rtguard PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_features (rfenzo_rtguard PUBLIC cxx_std_20)
target_compile_options (rfenzo_rtguard PRIVATE -Wall -Wextra)

if (RFENZO_RTGUARD)
    target_compile_definitions (rfenzo_rtguard PUBLIC RFENZO_RTGUARD_ENABLED=1)
    target_link_libraries (rfenzo_rtguard PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)

    # The hooks must reach every executable that links the guard, even one that never names it, and
    # must be exported so that calls from inside shared libraries reach them too: libc and libstdc++,
    # and a plug-in module loaded at run time, whose references the linker cannot see.
    set (rfenzo_rtguard_hooks
        malloc free calloc realloc reallocarray posix_memalign aligned_alloc memalign valloc pvalloc
        pthread_mutex_lock pthread_mutex_timedlock pthread_mutex_clocklock
        pthread_rwlock_rdlock pthread_rwlock_wrlock pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock
        pthread_rwlock_clockrdlock pthread_rwlock_clockwrlock
        pthread_cond_wait pthread_cond_timedwait pthread_cond_clockwait
        sem_wait sem_timedwait sem_clockwait pthread_join poll ppoll select pselect
        nanosleep clock_nanosleep usleep sleep sched_yield)
    list (TRANSFORM rfenzo_rtguard_hooks PREPEND "LINKER:--export-dynamic-symbol=")
    target_link_options (rfenzo_rtguard INTERFACE "LINKER:--undefined=rfenzo_rtguard_hooks" ${rfenzo_rtguard_hooks})
else()
    target_compile_definitions (rfenzo_rtguard PUBLIC RFENZO_RTGUARD_ENABLED=0)
endif()
