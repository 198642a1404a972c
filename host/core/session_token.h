#pragma once

// The host's `sessionToken(accessCode)` and the access-code rules live in
// base/, where the reference receiver uses the same implementation.
#include "base/access_code.h"
