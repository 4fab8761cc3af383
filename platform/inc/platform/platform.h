// The platform interface as one include, for code that wants all of it. Each area has
// its own header with the contract of its calls; prefer including just the area needed.
#pragma once

#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/mapi.h"
#include "platform/mapi_extended.h"
#include "platform/memory.h"
#include "platform/registry.h"
#include "platform/seh.h"
#include "platform/sync.h"
#include "platform/types.h"
