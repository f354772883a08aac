// The one place where the Windows layer reaches the interfaces the core relies on.
#pragma once

#include "platform/platform.h"
