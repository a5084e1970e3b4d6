// A global allocator for this test program that counts allocations and,
// when armed, fails one of them, so that a failure can be placed at each
// allocation a call makes in turn. Every form of operator new goes through
// it, and so do malloc, calloc and realloc as the code under test calls
// them (the parser's record lists and memo table): the program is linked
// with those wrapped.
#pragma once

#include <cstddef>

namespace tarvolin::test::alloc {

// Starts counting from zero; the `fail_at`-th allocation from here on fails
// (throws std::bad_alloc, or returns null for the nothrow forms), or none
// when it is 0. Every thread shares the count.
void arm(std::size_t fail_at);
// Stops failing; returns the allocations counted since arm().
std::size_t disarm();

}  // namespace tarvolin::test::alloc
