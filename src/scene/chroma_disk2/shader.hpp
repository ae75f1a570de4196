#pragma once
// The Chroma 2 WGSL program. Its fragment stage is kept in one file per layer (chroma_disk2_*.wgsl,
// embedded at build time) and joined in a fixed order into one template whose first five lines take
// the scene's layout constants; the full-screen triangle's vertex stage goes in front.
#include <initializer_list>
#include <string>
#include <string_view>

namespace scene::chroma_disk2 {

// The five constant lines of the template's head, placeholders unfilled.
inline constexpr std::string_view kShaderHead =
    "const FOLD_BINS: u32 = {}u;\n"
    "const OCTAVES: u32 = {}u;\n"
    "const TOTAL_BINS: u32 = {}u;\n"
    "const ROUGHNESS_PROFILE_VECS: u32 = {}u;\n"
    "const ONSET_PROFILE_VECS: u32 = {}u;\n";

// The whole template: the head, the shared declarations, the utilities, the layer functions, then
// `fs_main`.
const std::string& shader_template();

// Fills the first `values.size()` "{}" placeholders of `text`, in order, with the decimal values;
// the rest of the text (WGSL is full of braces) is left exactly as it is.
std::string format_head(std::string_view text, std::initializer_list<unsigned> values);

// The full-screen triangle, then the template with 144, 9, 1296, 36 and 1152 in its five
// placeholders.
std::string shader_source();

}  // namespace scene::chroma_disk2
