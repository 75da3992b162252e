// Shared set-up of the network suites: a network API trusting the test CA, a log
// capture and a loopback HTTP server.
#pragma once

#include "osa/NetworkAPI.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kxtest::Certificates().ok);
        initNativeNetworkAPI(kxtest::Certificates().caFile);
        ASSERT_TRUE(server.ok());
    }
    void TearDown() override
    {
        if (NetworkAPIExists())
            resetNativeNetworkAPI();
    }

    kxtest::LogCapture log;
    kxtest::HttpTestServer server;
};
