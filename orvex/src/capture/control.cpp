/*
 * Names capture failures and callback rejections for debug output, and maps each failure to a
 * one-byte state code and back. Codes 2 to 7 stand for the plain failure kinds, and codes from 8
 * upward stand for CallbackRejected, offset by the rejection's underlying value. failure_of_code
 * inverts state_code for codes 2 to 12 and gives nothing for any other code. This lets a failure
 * share the single state byte that CaptureStatus::of_state reads.
 */
#include "orvex/capture/control.hpp"

namespace orvex::capture {

const char* to_string(CaptureCallbackRejection rejection) {
    switch (rejection) {
        case CaptureCallbackRejection::NullBufferList: return "NullBufferList";
        case CaptureCallbackRejection::TooManyPlanes: return "TooManyPlanes";
        case CaptureCallbackRejection::NullBufferData: return "NullBufferData";
        case CaptureCallbackRejection::InvalidBufferLayout: return "InvalidBufferLayout";
        case CaptureCallbackRejection::InconsistentFrameCount: return "InconsistentFrameCount";
    }
    return "?";
}

std::string CaptureFailure::debug() const {
    switch (kind) {
        case Kind::TapUnavailable: return "TapUnavailable";
        case Kind::FormatChanged: return "FormatChanged";
        case Kind::CoreAudioServiceRestarted: return "CoreAudioServiceRestarted";
        case Kind::AggregateDeviceUnavailable: return "AggregateDeviceUnavailable";
        case Kind::CallbackRejected: return std::string("CallbackRejected(") + to_string(rejection) + ")";
        case Kind::PacketTooLarge: return "PacketTooLarge";
        case Kind::SupervisorStopped: return "SupervisorStopped";
    }
    return "?";
}

// Example: a rejection whose underlying value is 2 gives code 10. The final return gives the
// SupervisorStopped code for a kind outside the switch.
uint8_t state_code(CaptureFailure failure) {
    switch (failure.kind) {
        case CaptureFailure::Kind::TapUnavailable: return 2;
        case CaptureFailure::Kind::FormatChanged: return 3;
        case CaptureFailure::Kind::CoreAudioServiceRestarted: return 4;
        case CaptureFailure::Kind::AggregateDeviceUnavailable: return 5;
        case CaptureFailure::Kind::PacketTooLarge: return 6;
        case CaptureFailure::Kind::SupervisorStopped: return 7;
        case CaptureFailure::Kind::CallbackRejected: return uint8_t(8 + uint8_t(failure.rejection));
    }
    return 7;
}

// Codes 8 to 12 stand for the five rejections with values 0 to 4; every other unlisted code gives
// nullopt.
std::optional<CaptureFailure> failure_of_code(uint8_t code) {
    using K = CaptureFailure::Kind;
    switch (code) {
        case 2: return CaptureFailure::of(K::TapUnavailable);
        case 3: return CaptureFailure::of(K::FormatChanged);
        case 4: return CaptureFailure::of(K::CoreAudioServiceRestarted);
        case 5: return CaptureFailure::of(K::AggregateDeviceUnavailable);
        case 6: return CaptureFailure::of(K::PacketTooLarge);
        case 7: return CaptureFailure::of(K::SupervisorStopped);
        default:
            // Example: code 9 becomes the rejection with underlying value 1.
            if (code >= 8 && code <= 12) return CaptureFailure::rejected(CaptureCallbackRejection(code - 8));
            return std::nullopt;
    }
}

}  // namespace orvex::capture
