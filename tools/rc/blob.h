// Lays out the resources of a description as one blob of the module's resource section
// (see platform/src/resource_blob.h): string tables in blocks of 16, the version block
// in its VS_VERSIONINFO layout, and icon groups with their images.
#pragma once

#include <cstdint>
#include <vector>

#include "description.h"

namespace rc {

std::vector<uint8_t> BuildBlob(const Description& description);

} // namespace rc
