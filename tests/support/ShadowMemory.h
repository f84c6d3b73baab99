#pragma once

// RFENZO_SHADOW_MEMORY is 1 in sanitizer builds, whose shadow memory takes a page fault on every
// first access: tests that count page faults skip there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define RFENZO_SHADOW_MEMORY 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define RFENZO_SHADOW_MEMORY 1
 #endif
#endif
