// Platform login: a login service of the platform that the front end may use instead of
// its own sign-in (bridge commands platformLogin and platformToken; answers are the page
// messages "platformLogin", "platformToken" and "platformLogout").
//
// This desktop client has no such service: NoPlatformLogin answers every request with
// a failure whose reason is "unsupported". FakeLoginSuccess and FakeLoginFailure can take
// its place through SetFakePlatformService, a development entry point.
//
// Cocos thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class PlatformLogin {
public:
    using SendMessageFunction = std::function<void(const std::wstring& json)>;
    // Key to value, written in key order.
    using Details = std::map<std::wstring, std::wstring>;

    explicit PlatformLogin(std::wstring serviceName);
    virtual ~PlatformLogin();
    PlatformLogin(const PlatformLogin&) = delete;
    PlatformLogin& operator=(const PlatformLogin&) = delete;

    virtual void BeginLogin() = 0;
    // command: the whole bridge command as received.
    virtual void RequestToken(const std::wstring& command);

    const std::wstring& GetServiceName() const { return m_serviceName; }

    // A new NoPlatformLogin.
    static std::unique_ptr<PlatformLogin> Create();
    // The instance, made when there is none, unless shut down (then null).
    static PlatformLogin* Get();
    // Deletes the instance; Get gives null from now on. The scene calls it when it goes.
    static void Shutdown();
    // Until one is set, every message is dropped with an ERROR line.
    static void SetSendMessageFunction(SendMessageFunction send);
    // Both make an instance when there is none, shut down or not.
    static void BeginPlatformServiceLogin();
    static void RequestPlatformToken(const std::wstring& command);
    // Options "service", "success" and "userid" install a test double.
    static void SetFakePlatformService(const std::wstring& command);

    static void SendUserServiceMessage(const std::wstring& type, const std::wstring& status, const Details& details);
    static void SendUserServiceLoginMessage(const std::wstring& status, const Details& details);
    static void SendUserServiceTokenMessage(const std::wstring& status, const Details& details);
    static void LogoutCallback();

    // The page message, in its fixed layout (see the source).
    static std::wstring MakeUserServiceMessage(const std::wstring& type, const std::wstring& service,
                                               const std::wstring& status, const Details& details);

private:
    static void Send(const std::wstring& json);

    std::wstring m_serviceName;
};

class NoPlatformLogin : public PlatformLogin {
public:
    NoPlatformLogin();
    void BeginLogin() override;
};

class FakeLoginSuccess : public PlatformLogin {
public:
    FakeLoginSuccess(std::wstring service, std::wstring userID);
    void BeginLogin() override;

private:
    std::wstring m_userID;
};

class FakeLoginFailure : public PlatformLogin {
public:
    explicit FakeLoginFailure(std::wstring service);
    void BeginLogin() override;
};
