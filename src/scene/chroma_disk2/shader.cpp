/*
 * Builds the Chroma 2 WGSL source. `shader_template` joins the embedded layer files once: head,
 * common declarations, air, skin, braces, blooms, current, then disk. `format_head` fills the
 * template's leading placeholders with the layout constants. `shader_source` hands the filled text
 * to `gpu::fullscreen_program`.
 */
#include "scene/chroma_disk2/shader.hpp"

#include <array>
#include <string>

#include "gpu/objects.hpp"
#include "scene/chroma_disk2/chroma_disk2_air.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_blooms.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_braces.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_common.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_current.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_disk.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_head.wgsl.hpp"
#include "scene/chroma_disk2/chroma_disk2_skin.wgsl.hpp"
#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {

const std::string& shader_template() {
    // Declarations first, then the layers, then the entry points that compose them.
    static const std::string text = [] {
        const std::array<std::string_view, 8> parts{
            shaders::chroma_disk2_head_wgsl,    shaders::chroma_disk2_common_wgsl,
            shaders::chroma_disk2_air_wgsl,     shaders::chroma_disk2_skin_wgsl,
            shaders::chroma_disk2_braces_wgsl,  shaders::chroma_disk2_blooms_wgsl,
            shaders::chroma_disk2_current_wgsl, shaders::chroma_disk2_disk_wgsl,
        };
        std::string joined;
        for (std::string_view part : parts) joined.append(part);
        return joined;
    }();
    return text;
}

// Only "{}" pairs are holes, so WGSL braces elsewhere in the text pass through unchanged.
std::string format_head(std::string_view text, std::initializer_list<unsigned> values) {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t at = 0;
    for (unsigned value : values) {
        // The search resumes after the last filled hole, so digits already written are never
        // rescanned and only the first `values.size()` holes change.
        const std::size_t hole = text.find("{}", at);
        // If the text has fewer holes than values, the extra values are dropped.
        if (hole == std::string_view::npos) break;
        out.append(text.substr(at, hole - at));
        out.append(std::to_string(value));
        at = hole + 2;
    }
    out.append(text.substr(at));
    return out;
}

std::string shader_source() {
    // The values must follow the order of the head's constants: FOLD_BINS, OCTAVES, TOTAL_BINS,
    // ROUGHNESS_PROFILE_VECS, ONSET_PROFILE_VECS.
    return gpu::fullscreen_program({format_head(shader_template(),
                                                {static_cast<unsigned>(kFoldBins), static_cast<unsigned>(kOctaves),
                                                 static_cast<unsigned>(kTotalBins),
                                                 static_cast<unsigned>(kRoughnessProfileVecs),
                                                 static_cast<unsigned>(kOnsetProfileVecs)})});
}

}  // namespace scene::chroma_disk2
