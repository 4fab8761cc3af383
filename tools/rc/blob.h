// Lays out the resources of a description as one blob of the module's resource section
// (see platform/src/resource_blob.h): string tables in blocks of 16 and the version block
// in its VS_VERSIONINFO layout.
#pragma once

#include <cstdint>
#include <vector>

#include "description.h"

namespace rc {

std::vector<uint8_t> BuildBlob(const Description& description);

} // namespace rc
