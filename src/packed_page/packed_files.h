// The HUD page's files and the window icon as this build packed them into the
// program: the generated source of scripts/pack-page, Brotli-compressed.
#pragma once

#include "core/page/page_files.h"

namespace tovik {

/// The program's own page files, decompressed when looked up.
const EmbeddedFiles& packed_web_files();

}  // namespace tovik
