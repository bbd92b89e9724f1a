#pragma once
// The program's malloc policy, set once at start before any thread is made.
//
// glibc gives each thread that allocates under contention an arena of its own
// and keeps what is freed there for that arena. A sync run loads both sides on
// two threads, the phone service answers on others, and the records freed by
// one thread are not reused by the next: the arenas keep tens of megabytes
// each. Two arenas keep contention low enough (the run's own threads take
// turns on the heavy allocations) and most of that memory away.

// Sets the policy (mallopt); call first thing in main().
void applyMemoryPolicy();
// Hands memory freed since (a run's records) back to the system.
void releaseFreeMemory();
