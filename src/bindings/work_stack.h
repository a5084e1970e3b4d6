// How much stack the deepest query the parser accepts takes in this build,
// and the size of the stacks made for that work: the batch workers' by
// default, and the module's own that calls from small stacks move to.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tarvolin::bindings {

// The stack a validate or parse_query call may need below the caller's
// frame. The deepest query the parser accepts (EXISTS nested to the limit,
// the worst kind but for CALL under GCC's AddressSanitizer) takes about
// 250 KB optimised by either compiler; 1.3 MB optimised with
// AddressSanitizer as GCC builds it, 0.6 MB as Clang does; unoptimised 1.6 MB
// as GCC builds it and 2.5 MB as Clang does, whose inlined helpers each keep
// a slot of their own; and unoptimised with the sanitizer 1.7 MB and 7.6 MB.
// Half as much again (a third with the sanitizer) is kept for what those
// figures do not cover.
#if defined(__SANITIZE_ADDRESS__)
#define TARVOLIN_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOLIN_STACK_SANITIZED 1
#endif
#endif
#ifdef TARVOLIN_STACK_SANITIZED
inline constexpr bool kStackSanitized = true;
#if defined(__OPTIMIZE__)
inline constexpr std::size_t kStackNeeded = 1792 * 1024;
#elif defined(__clang__)
inline constexpr std::size_t kStackNeeded = 9984 * 1024;
#else
inline constexpr std::size_t kStackNeeded = 2304 * 1024;
#endif
#else
inline constexpr bool kStackSanitized = false;
#if defined(__OPTIMIZE__)
inline constexpr std::size_t kStackNeeded = 384 * 1024;
#elif defined(__clang__)
inline constexpr std::size_t kStackNeeded = 3712 * 1024;
#else
inline constexpr std::size_t kStackNeeded = 2304 * 1024;
#endif
#endif
#undef TARVOLIN_STACK_SANITIZED

// 2 MiB, or where a build needs more, the threshold with room for the frames
// of whatever runs the work.
inline constexpr std::size_t kWorkStackSize = std::max<std::size_t>(2 << 20, kStackNeeded + (256 << 10));

}  // namespace tarvolin::bindings
