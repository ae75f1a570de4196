#pragma once
// The GUI parameters: the one record through which the settings panel and the shell talk, on the
// main thread only. The panel edits the tuning values and queues file actions; the shell reads the
// values every frame, writes status into it and carries out the queued request.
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

// File actions the panel queues for the shell.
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

struct GuiParams {
    std::optional<calibration::CalibrationSolveError> listener_estimate_error;
    std::vector<audio::AudioSourceInfo> audio_sources;
    std::optional<audio::AudioSourceInfo> selected_audio_source;
    audio::AudioCaptureStatus capture_status;
    std::optional<std::string> gpu_adapter_name;
    std::optional<std::string> settings_notice;
    std::vector<settings::PresetEntry> presets;
    std::optional<std::filesystem::path> selected_preset;
    std::string preset_name;
    std::optional<SettingsRequest> pending_confirmation;
    std::optional<SettingsRequest> settings_request;  // one slot: a new request drops the old one
    std::optional<std::string> preset_status;
    std::optional<float> model_level_db_spl;
    float virtual_spl_anchor_db = 96.0f;
    AnchorSource anchor_source{};
    float audio_gain = GuiSettings{}.audio_gain;
    float screen_phosphor_strength = GuiSettings{}.screen_phosphor_strength;
    float screen_phosphor_decay_ms = GuiSettings{}.screen_phosphor_decay_ms;
    float screen_phosphor_bloom = GuiSettings{}.screen_phosphor_bloom;
    float screen_phosphor_bleed = GuiSettings{}.screen_phosphor_bleed;
    float declared_listening_level_db_spl = GuiSettings{}.declared_listening_level_db_spl;
    float settled_seconds = 0.0f;
    float panel_width_px = 0.0f;
    bool screen_phosphor_enabled = GuiSettings{}.screen_phosphor_enabled;
    bool estimate_applicable = false;
    bool apply_estimate_requested = false;
    bool reset_calibration_requested = false;
    bool tuning_persistence_available = true;
    EstimateReadiness estimate_readiness = EstimateReadiness::NoFreshCapture;

    // Start values, with the source list built at start-up; its first entry (system audio) is
    // selected when there is one.
    explicit GuiParams(std::vector<audio::AudioSourceInfo> sources = {});

    // Takes a new source list, keeping the selection on the same identity: it follows the new
    // entry's name and availability, or stays (unavailable, no process ids) when it vanished.
    void refresh_audio_sources(std::vector<audio::AudioSourceInfo> sources);

    // The seven tuning values, unchanged; and writing them back (the caller clamps when needed).
    GuiSettings tuning() const;
    void set_tuning(const GuiSettings& s);

    // Queues a file action for the shell, dropping one still waiting.
    void queue_request(SettingsRequest request) { settings_request = std::move(request); }
    // Takes the queued action, leaving none.
    std::optional<SettingsRequest> take_request();
};

}  // namespace gui
