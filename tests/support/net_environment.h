#pragma once

// Including this header into a test program starts Winsock once for the whole
// program (nothing to do on Linux).

#include <gtest/gtest.h>

#include "base/net.h"

namespace zel {

class NetEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(net::startup()); }
    void TearDown() override { net::cleanup(); }
};

inline testing::Environment* const kNetEnvironment =
    testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace zel
