// Platform login: the exact page messages of this client's "unsupported" service, the
// test doubles, and what happens without a send function or after shut-down.
#include "app/PlatformLogin.h"
#include "cocos2d/CocosTestSupport.h"
#include "osa/OSAString.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Checks the JSON texts that PlatformLogin hands to its send function, and which calls create or
// replace the instance behind Get(). The fixture installs a send function that appends each text
// to `sent`, so a test makes its requests and then compares the answers in order. The instance and
// the send function are static state shared by the tests, so SetUp drops any instance left over
// before it installs its own function, and TearDown undoes both.
class PlatformLoginTest : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        PlatformLogin::Shutdown();
        PlatformLogin::SetSendMessageFunction([this](const std::wstring& json) { sent.push_back(json); });
    }
    void TearDown() override
    {
        // The installed lambda captures this fixture, so it has to go before the fixture is
        // destroyed; otherwise a later message would be pushed into a dead vector.
        PlatformLogin::SetSendMessageFunction(nullptr);
        PlatformLogin::Shutdown();
        CocosTest::TearDown();
    }

    std::vector<std::wstring> sent;
};

struct tGoldenCase {
    const char* name;
    void (*request)();
    const wchar_t* message;
};

TEST_F(PlatformLoginTest, ThisClientAnswersUnsupported)
{
    const tGoldenCase cases[] = {
        {"login", [] { PlatformLogin::BeginPlatformServiceLogin(); },
         LR"({ "type":"platformLogin", "service":"unsupported", "status":"failure", "details": {"reason" : "unsupported" } })"},
        {"token", [] { PlatformLogin::RequestPlatformToken(L"velmora://platformToken?x=1"); },
         LR"({ "type":"platformToken", "service":"unsupported", "status":"failure", "details": {"reason" : "unsupported" } })"},
        {"logout", [] { PlatformLogin::LogoutCallback(); }, LR"({ "type":"platformLogout", "service":"unsupported" })"},
    };
    for (const auto& c : cases) {
        sent.clear();
        PlatformLogin::BeginPlatformServiceLogin(); // an instance for the logout case
        // Drops the answer to the extra login, so that the size check below counts the tested
        // request alone.
        sent.clear();
        c.request();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0], c.message) << c.name;
        EXPECT_TRUE(nlohmann::json::accept(toString(sent[0]))) << c.name;
    }
    // The login runs once as set-up for each case and once more as a request, so its line gets
    // only a lower bound; the logout runs once.
    EXPECT_GE(CountLines("No platform login"), 1u);
    EXPECT_EQ(CountLines("Platform service logout Callback"), 1u);
}

TEST_F(PlatformLoginTest, DetailsAreWrittenInKeyOrder)
{
    PlatformLogin::BeginPlatformServiceLogin();
    sent.clear();
    // The details are passed with zeta first and come out with alpha first, so the text does not
    // depend on the order in which a caller lists them.
    PlatformLogin::SendUserServiceLoginMessage(L"success", {{L"zeta", L"1"}, {L"alpha", L"2"}});
    PlatformLogin::SendUserServiceTokenMessage(L"failure", {});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              LR"({ "type":"platformLogin", "service":"unsupported", "status":"success", "details": {"alpha" : "2","zeta" : "1" } })");
    // With no details the whole "details" member is left out, rather than written as an empty
    // object.
    EXPECT_EQ(sent[1], LR"({ "type":"platformToken", "service":"unsupported", "status":"failure" })");
}

TEST_F(PlatformLoginTest, FakeServicesAnswerForTheirService)
{
    // The options are percent-decoded: %22 is a quote and %5C a backslash, so the user id becomes
    // a"b\c. The log line shows it in this raw form.
    PlatformLogin::SetFakePlatformService(L"velmora://fake?service=arcade&success=true&userid=a%22b%5Cc");
    ASSERT_NE(PlatformLogin::Get(), nullptr);
    EXPECT_EQ(PlatformLogin::Get()->GetServiceName(), L"arcade");
    EXPECT_EQ(CountLines("Setting up fake platform service login (success) : 'arcade' userID: 'a\"b\\c'"), 1u);
    PlatformLogin::BeginPlatformServiceLogin();
    ASSERT_EQ(sent.size(), 1u);
    // The quote and backslash in the user id are escaped: the text stays valid JSON.
    const auto message = nlohmann::json::parse(toString(sent[0]));
    EXPECT_EQ(message["type"], "platformLogin");
    EXPECT_EQ(message["service"], "arcade");
    EXPECT_EQ(message["status"], "success");
    EXPECT_EQ(message["details"]["userID"], "a\"b\\c");

    sent.clear();
    // A second fake takes the place of the first, with the same service name but the opposite
    // outcome.
    PlatformLogin::SetFakePlatformService(L"velmora://fake?service=arcade&success=false");
    EXPECT_EQ(CountLines("Setting up fake platform service login (failure) : 'arcade'"), 1u);
    PlatformLogin::BeginPlatformServiceLogin();
    PlatformLogin::RequestPlatformToken(L"");
    ASSERT_EQ(sent.size(), 2u);
    // A failing fake login gives the reason "error", while its token request gives "unsupported",
    // as the real service does.
    EXPECT_EQ(sent[0], LR"({ "type":"platformLogin", "service":"arcade", "status":"failure", "details": {"reason" : "error" } })");
    EXPECT_EQ(sent[1],
              LR"({ "type":"platformToken", "service":"arcade", "status":"failure", "details": {"reason" : "unsupported" } })");
}

TEST_F(PlatformLoginTest, AFakeWithoutAServiceChangesNothing)
{
    PlatformLogin::BeginPlatformServiceLogin();
    PlatformLogin* before = PlatformLogin::Get();
    PlatformLogin::SetFakePlatformService(L"velmora://fake?success=true&userid=u");
    EXPECT_EQ(CountLines("No service provided in SetFakePlatformService"), 1u);
    // The same pointer and the same service name show that the refused call neither replaced the
    // instance nor altered it.
    EXPECT_EQ(PlatformLogin::Get(), before);
    EXPECT_EQ(PlatformLogin::Get()->GetServiceName(), L"unsupported");
}

TEST_F(PlatformLoginTest, WithoutASendFunctionAnswersAreDropped)
{
    PlatformLogin::SetSendMessageFunction(nullptr);
    PlatformLogin::BeginPlatformServiceLogin();
    PlatformLogin::RequestPlatformToken(L"");
    EXPECT_TRUE(sent.empty());
    // One line for each of the two requests: an answer is dropped with a log line, not kept for a
    // later function.
    EXPECT_EQ(CountLines("Platform Login: Cannot send message as no send function set"), 2u);
}

TEST_F(PlatformLoginTest, AfterShutdownOnlyRequestsMakeAnInstance)
{
    PlatformLogin::Shutdown();
    EXPECT_EQ(PlatformLogin::Get(), nullptr);
    // Asked twice because a Get() that created the instance on demand would return it by the
    // second call.
    EXPECT_EQ(PlatformLogin::Get(), nullptr);
    // The request makes the instance and answers through it in the same call, hence the single
    // message below.
    PlatformLogin::RequestPlatformToken(L"");
    ASSERT_NE(PlatformLogin::Get(), nullptr);
    EXPECT_EQ(PlatformLogin::Get()->GetServiceName(), L"unsupported");
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
