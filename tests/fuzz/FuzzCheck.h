#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: libFuzzer reports an abort as a crash and keeps
// the input that caused it.
#define HVN_FUZZ_CHECK(condition)                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
