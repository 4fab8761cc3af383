// The platform interface as one include, for code that wants all of it. Each area has
// its own header with the contract of its calls; prefer including just the area needed.
#pragma once

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/types.h"
