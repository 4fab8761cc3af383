// The platform interface as one include, for code that wants all of it. Each area has
// its own header with the contract of its calls; prefer including just the area needed.
#pragma once

#pragma GCC visibility push(default)

#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/mapi.h"
#include "platform/mapi_extended.h"
#include "platform/memory.h"
#include "platform/messagebox.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/seh.h"
#include "platform/sync.h"
#include "platform/types.h"
#include "platform/version.h"

#pragma GCC visibility pop
