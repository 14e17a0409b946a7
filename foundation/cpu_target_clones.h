// Compiles a hot function for the baseline processor and for AVX2 with FMA,
// the version picked once at load through an ifunc resolver.
//
// ThreadSanitizer builds get the baseline version only: the resolver runs
// while the dynamic loader relocates the library, before the sanitizer's
// runtime is up, and its instrumented body crashes the process before main.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VELL_CLONES_FOR_AVX2
#else
#define VELL_CLONES_FOR_AVX2 __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
