// The platform interface as one include, for code that wants all of it. Each area has
// its own header with the contract of its calls; prefer including just the area needed.
#pragma once

#include "platform/errors.h"
#include "platform/mapi.h"
#include "platform/mapi_extended.h"
#include "platform/types.h"
