// Whether this machine can draw web pages on a GPU. Without a usable render node, GL falls back to a software
// rasteriser, and composited drawing on it is several times slower than plain CPU painting.
#pragma once

#include <filesystem>

namespace tv::shell {

// True when `dri_dir` holds a DRM render node (renderD*) that this process may open for reading and writing.
bool gpu_rendering_available(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tv::shell
