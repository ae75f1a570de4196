#pragma once
// Whether the system makes the user grant a program the right to record what other programs play.
// macOS does (System Audio Recording), and a tap that hears only digital silence may be refused;
// Linux sound servers ask nothing, so silence there is just silence.
namespace platform {

#if defined(__APPLE__)
inline constexpr bool kRecordingNeedsPermission = true;
#else
inline constexpr bool kRecordingNeedsPermission = false;
#endif

}  // namespace platform
