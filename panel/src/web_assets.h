// The page of the panel (panel/web/), embedded into the binary at build time
// by panel/cmake/embed_web.cmake: nothing is read from disk or the network
// when the panel runs.
#pragma once

#include <cstddef>

namespace xelpanel {

struct WebAsset {
    const char *path;  // "/panel.js"; "/" is index.html
    const char *mimeType;
    const unsigned char *data;
    std::size_t size;
};

// The assets, ending with an entry whose path is nullptr.
extern const WebAsset kWebAssets[];

}  // namespace xelpanel
