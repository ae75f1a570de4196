#pragma once
// How this build runs compared with a native optimised one. Sanitized builds run the same code
// several times slower, and the cross build's tests run on an emulated processor (the test
// CMakeLists defines AURALITH_TESTS_EMULATED there). Waits for the program are scaled by
// `kSlowdown`; tests whose behaviour shows in a shorter signal or fewer hops feed those builds
// less (`kReducedRun`) and leave the long runs to the native Release build.
namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#if defined(AURALITH_TESTS_EMULATED)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

inline constexpr bool kReducedRun = kSanitized || kEmulated;
inline constexpr int kSlowdown = kSanitized ? 4 : 1;

}  // namespace test_support
