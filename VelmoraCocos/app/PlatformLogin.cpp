/*
 * Answers login and token requests through one replaceable service object and builds the JSON
 * messages sent back. A request reaches the instance's BeginLogin or RequestToken, which picks a
 * status and details; the static senders add the service name of the current instance and pass the
 * text to the function in s_send. That function must be set before the first request, or the
 * answer is dropped. The shown services answer before the request call returns.
 */
#include "app/PlatformLogin.h"

#include "cocos2d/base/CocosThread.h"
#include "log/KXLog.h"
#include "osa/OSAString.h"
#include "osa/URLOptions.h"

namespace {

// cocos thread: all three.
std::unique_ptr<PlatformLogin> s_instance;
// Once set it stays set. It stops Get from creating an instance, but does not hide one that
// exists.
bool s_shutDown = false;
PlatformLogin::SendMessageFunction s_send;

// Adds the quotes around the encoded text; message values and detail keys pass through here.
std::wstring Quoted(const std::wstring& text) { return L"\"" + encodeJSON(text) + L"\""; }

// Ignores s_shutDown; Get tests the flag itself before calling.
void MakeInstanceIfNone()
{
    if (!s_instance)
        s_instance = PlatformLogin::Create();
}

} // namespace

PlatformLogin::PlatformLogin(std::wstring serviceName) : m_serviceName(std::move(serviceName)) {}

PlatformLogin::~PlatformLogin() = default;

// cocos thread
void PlatformLogin::RequestToken(const std::wstring&)
{
    // Services that don't override this refuse tokens, FakeLoginSuccess among them, even though
    // its login succeeds.
    SendUserServiceTokenMessage(L"failure", {{L"reason", L"unsupported"}});
}

// cocos thread
std::unique_ptr<PlatformLogin> PlatformLogin::Create()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "No platform login");
    return std::make_unique<NoPlatformLogin>();
}

// cocos thread
PlatformLogin* PlatformLogin::Get()
{
    assertOnCocosThread();
    if (!s_instance && !s_shutDown)
        MakeInstanceIfNone();
    // Null only after shutdown with no instance made since, so callers must check.
    return s_instance.get();
}

// cocos thread
void PlatformLogin::Shutdown()
{
    assertOnCocosThread();
    s_shutDown = true;
    s_instance.reset();
}

// cocos thread
void PlatformLogin::SetSendMessageFunction(SendMessageFunction send)
{
    assertOnCocosThread();
    s_send = std::move(send);
}

// cocos thread
void PlatformLogin::BeginPlatformServiceLogin()
{
    assertOnCocosThread();
    // Guarantees an instance for the next line even after Shutdown, and Get will then return that
    // instance again.
    MakeInstanceIfNone();
    s_instance->BeginLogin();
}

// cocos thread
void PlatformLogin::RequestPlatformToken(const std::wstring& command)
{
    assertOnCocosThread();
    MakeInstanceIfNone();
    s_instance->RequestToken(command);
}

// cocos thread
void PlatformLogin::SetFakePlatformService(const std::wstring& command)
{
    assertOnCocosThread();
    const std::wstring service = vl::GetURLOption(command, L"service");
    const bool success = vl::GetBoolURLOption(command, L"success");
    const std::wstring userID = vl::GetURLOption(command, L"userid");
    // Checked before anything is touched, so a command without a service leaves the current
    // instance in place.
    if (service.empty()) {
        KXLogLine(LOG_LEVEL_ERROR, "No service provided in SetFakePlatformService");
        return;
    }
    // With the flag set, Get returns the double installed below but won't make a default service
    // in its place later.
    s_shutDown = true;
    s_instance.reset();
    // A missing "success" option reads as false and so installs the failing double.
    if (success) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Setting up fake platform service login (success) : '%s' userID: '%s'",
                  toString(service).c_str(), toString(userID).c_str());
        s_instance = std::make_unique<FakeLoginSuccess>(service, userID);
    } else {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Setting up fake platform service login (failure) : '%s'",
                  toString(service).c_str());
        s_instance = std::make_unique<FakeLoginFailure>(service);
    }
}

std::wstring PlatformLogin::MakeUserServiceMessage(const std::wstring& type, const std::wstring& service,
                                                   const std::wstring& status, const Details& details)
{
    // A refused login gives { "type":"platformLogin", "service":"unsupported", "status":"failure",
    // "details": {"reason" : "unsupported" } }. With no details the whole "details" member is left
    // out.
    std::wstring json =
        L"{ \"type\":" + Quoted(type) + L", \"service\":" + Quoted(service) + L", \"status\":" + Quoted(status);
    if (!details.empty()) {
        json += L", \"details\": {";
        bool first = true;
        for (const auto& [key, value] : details) {
            if (!first)
                json += L",";
            first = false;
            json += Quoted(key) + L" : " + Quoted(value);
        }
        json += L" }";
    }
    json += L" }";
    return json;
}

// cocos thread
void PlatformLogin::SendUserServiceMessage(const std::wstring& type, const std::wstring& status,
                                           const Details& details)
{
    // The name comes from the current instance, not from whoever called this static method. Get
    // may create the default service here; when it gives null, the service is sent as an empty
    // string.
    const PlatformLogin* instance = Get();
    Send(MakeUserServiceMessage(type, instance ? instance->GetServiceName() : std::wstring(), status, details));
}

// cocos thread
void PlatformLogin::SendUserServiceLoginMessage(const std::wstring& status, const Details& details)
{
    SendUserServiceMessage(L"platformLogin", status, details);
}

// cocos thread
void PlatformLogin::SendUserServiceTokenMessage(const std::wstring& status, const Details& details)
{
    SendUserServiceMessage(L"platformToken", status, details);
}

// cocos thread
void PlatformLogin::LogoutCallback()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "Platform service logout Callback");
    const PlatformLogin* instance = Get();
    // Built by hand because a logout message carries neither status nor details.
    Send(L"{ \"type\":" + Quoted(L"platformLogout") + L", \"service\":" +
         Quoted(instance ? instance->GetServiceName() : std::wstring()) + L" }");
}

// cocos thread
void PlatformLogin::Send(const std::wstring& json)
{
    // Calling an empty std::function would throw, so the message is logged as an error and
    // dropped.
    if (!s_send) {
        KXLogLine(LOG_LEVEL_ERROR, "Platform Login: Cannot send message as no send function set");
        return;
    }
    s_send(json);
}

NoPlatformLogin::NoPlatformLogin() : PlatformLogin(L"unsupported") {}

// cocos thread
void NoPlatformLogin::BeginLogin() { SendUserServiceLoginMessage(L"failure", {{L"reason", L"unsupported"}}); }

FakeLoginSuccess::FakeLoginSuccess(std::wstring service, std::wstring userID)
    : PlatformLogin(std::move(service)), m_userID(std::move(userID))
{
}

// cocos thread
void FakeLoginSuccess::BeginLogin() { SendUserServiceLoginMessage(L"success", {{L"userID", m_userID}}); }

FakeLoginFailure::FakeLoginFailure(std::wstring service) : PlatformLogin(std::move(service)) {}

// cocos thread
void FakeLoginFailure::BeginLogin() { SendUserServiceLoginMessage(L"failure", {{L"reason", L"error"}}); }
