#pragma once
// ASan options of a fuzz target, included by the target's one source file. ASan keeps each freed
// block poisoned in its quarantine until this much more has been freed. With the default
// 256 MiB, every allocation of an input lands on memory gone cold (often handed back to the
// system and faulted in again), and that was the largest share of each input's time. An input
// frees far less than 16 MiB, so a use after free within an input, or many inputs later, is
// still caught. Options given in ASAN_OPTIONS take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
