#pragma once
// The log's inner parts, for its own tests and for the program built for
// tests, which plays a writer stuck inside a write by holding the lock.
#include <mutex>

// The lock every line of the log is written under.
std::mutex& logWriteLock();
