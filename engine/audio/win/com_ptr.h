#pragma once

// The audio code's COM references are the shared owner type.
#include "base/win/com_ptr.h"
