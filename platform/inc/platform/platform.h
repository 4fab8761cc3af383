// The platform interface as one include, for code that wants all of it. Each area has
// its own header with the contract of its calls; prefer including just the area needed.
#pragma once

#include "platform/errors.h"
#include "platform/types.h"
#include "platform/locale.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/version.h"
