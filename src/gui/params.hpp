#pragma once
// The GUI parameters: the record through which the settings panel and the shell talk, on the main
// thread only. The panel edits the tuning values and returns what the user asked of the shell in
// each frame (`PanelActions`); the shell reads the values every frame, writes status into them and
// carries out the actions at the start of the next frame.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio.hpp"
#include "audio/sources.hpp"
#include "calibration.hpp"
#include "settings/gui_settings.hpp"
#include "settings/presets.hpp"

namespace gui {

// File actions the panel asks of the shell.
struct ResetRequest {
    friend bool operator==(const ResetRequest&, const ResetRequest&) = default;
};
struct SaveRequest {
    std::string name;  // already trimmed
    bool replace = false;
    friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
};
struct LoadRequest {
    std::filesystem::path path;
    friend bool operator==(const LoadRequest&, const LoadRequest&) = default;
};
struct DeleteRequest {
    std::filesystem::path path;
    friend bool operator==(const DeleteRequest&, const DeleteRequest&) = default;
};
using SettingsRequest = std::variant<ResetRequest, SaveRequest, LoadRequest, DeleteRequest>;

enum class StaleReason : uint8_t { AnalysisGainChanged, CaptureDeviceChanged, CaptureStreamChanged };

// Where the full-scale-sine anchor came from.
struct AnchorSource {
    enum class Kind : uint8_t { Stale, Default, ListenerEstimate };
    Kind kind = Kind::Default;
    StaleReason reason = StaleReason::AnalysisGainChanged;  // meaningful for Stale only

    static AnchorSource stale(StaleReason why) { return {Kind::Stale, why}; }
    friend bool operator==(const AnchorSource& a, const AnchorSource& b) {
        return a.kind == b.kind && (a.kind != Kind::Stale || a.reason == b.reason);
    }
};

enum class EstimateReadiness : uint8_t { NoFreshCapture, WaitingForUsableAudio, Settling, Ready };

// What the listening calibration shows in the panel; the shell's calibration keeps it.
struct CalibrationStatus {
    std::optional<calibration::CalibrationSolveError> listener_estimate_error;
    std::optional<float> model_level_db_spl;
    float virtual_spl_anchor_db = 96.0f;
    AnchorSource anchor_source{};
    float settled_seconds = 0.0f;
    bool estimate_applicable = false;
    EstimateReadiness estimate_readiness = EstimateReadiness::NoFreshCapture;
};

// The calibration buttons pressed in one frame of the panel.
struct CalibrationActions {
    bool apply_estimate = false;
    bool reset = false;
    friend bool operator==(const CalibrationActions&, const CalibrationActions&) = default;
};

// What the user asked of the shell in one frame of the panel.
struct PanelActions {
    std::optional<SettingsRequest> settings_request;  // a file action; the panel asks one at most
    CalibrationActions calibration;
};

// The tuning values are the stored controls themselves (the base), so the panel's sliders and the
// settings document reach them through the one table of `GuiSettings`.
struct GuiParams : GuiSettings {
    std::vector<audio::AudioSourceInfo> audio_sources;
    std::optional<audio::AudioSourceInfo> selected_audio_source;
    audio::AudioCaptureStatus capture_status;
    std::optional<std::string> gpu_adapter_name;
    std::optional<std::string> settings_notice;
    std::vector<settings::PresetEntry> presets;
    std::optional<std::filesystem::path> selected_preset;
    std::string preset_name;
    std::optional<SettingsRequest> pending_confirmation;
    std::optional<std::string> preset_status;
    float panel_width_px = 0.0f;
    bool tuning_persistence_available = true;

    // Start values, with the source list built at start-up; its first entry (system audio) is
    // selected when there is one.
    explicit GuiParams(std::vector<audio::AudioSourceInfo> sources = {});

    // Takes a new source list, keeping the selection on the same identity: it follows the new
    // entry's name and availability, or stays (unavailable, no process ids) when it vanished.
    void refresh_audio_sources(std::vector<audio::AudioSourceInfo> sources);

    // The seven tuning values, unchanged; and writing them back (the caller clamps when needed).
    GuiSettings tuning() const { return *this; }
    void set_tuning(const GuiSettings& s) { static_cast<GuiSettings&>(*this) = s; }
};

}  // namespace gui
