/*
 * Keeps the panel's audio source list and its selection in step. Construction selects the first
 * source when there is one, and each refresh looks up the old selection by identity in the new
 * list before replacing the list.
 */
#include "gui/params.hpp"

#include <algorithm>

namespace gui {

GuiParams::GuiParams(std::vector<audio::AudioSourceInfo> sources) : audio_sources(std::move(sources)) {
    if (!audio_sources.empty()) selected_audio_source = audio_sources.front();
}

void GuiParams::refresh_audio_sources(std::vector<audio::AudioSourceInfo> sources) {
    if (selected_audio_source) {
        const auto same = std::find_if(sources.begin(), sources.end(), [&](const audio::AudioSourceInfo& s) {
            return s.identity == selected_audio_source->identity;
        });
        if (same != sources.end()) {
            selected_audio_source = *same;
        } else {
            // A vanished source stays selected instead of moving to another entry. It is marked
            // unavailable, and an application source loses its process objects.
            selected_audio_source->available = false;
            if (auto* app = std::get_if<audio::kind::Application>(&selected_audio_source->kind)) app->process_objects.clear();
        }
    } else if (!sources.empty()) {
        selected_audio_source = sources.front();
    }
    audio_sources = std::move(sources);
}

}  // namespace gui
