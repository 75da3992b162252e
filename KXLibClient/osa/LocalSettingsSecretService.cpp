/*
 * Stores protected settings as Secret Service items, each found by a pair of service name and
 * setting name. The constructor probes the session bus and then the service, and the flag it
 * leaves decides whether the base class sends protected settings here. Reads and writes both begin
 * with lookUp, which keeps a missing item apart from a failed look-up. The libsecret calls are the
 * synchronous kind, so the calling thread waits for the service to answer.
 */
#include "osa/LocalSettingsSecretService.h"

#include "log/KXLog.h"

#include <libsecret/secret.h>

namespace {

// Matching on the schema name as well keeps another program's items with the same
// service and account attributes out of our look-ups.
const SecretSchema* settingSchema()
{
    // Static because its address is handed out and used after this function returns. The entry
    // with a null name ends the attribute list.
    static const SecretSchema schema = {
        "org.velmora.client.Setting",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Copies the text before freeing the error that owns it. The reference lets g_clear_error set the
// caller's pointer back to null, which GLib needs before the same variable can take another error.
// A null error is accepted and gives "unknown error".
std::string takeMessage(GError*& error)
{
    std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

enum eLookup { LOOKUP_FOUND, LOOKUP_NOT_FOUND, LOOKUP_FAILED };

// Fills value with all of the item's bytes when it exists.
eLookup lookUp(const std::string& service, const std::string& key, std::string& value, std::string& failure)
{
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(settingSchema(), nullptr, &error,
                                                             "service", service.c_str(),
                                                             "account", key.c_str(), nullptr);
    // The error has to be tested before the pointer: a null secret without an error only means
    // that no such item exists.
    if (error) {
        failure = takeMessage(error);
        if (secret)
            secret_value_unref(secret);
        return LOOKUP_FAILED;
    }
    if (!secret)
        return LOOKUP_NOT_FOUND;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    // The explicit length keeps embedded zeros, and the copy must be made before the unref because
    // the bytes belong to the secret.
    value.assign(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(secret);
    return LOOKUP_FOUND;
}

} // namespace

std::unique_ptr<LocalSettings> LocalSettings::create()
{
    return std::make_unique<LocalSettingsSecretService>();
}

LocalSettingsSecretService::LocalSettingsSecretService(const char* serviceName)
    : m_serviceName(serviceName && *serviceName ? serviceName : kServiceName)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        KXLogLine(LOG_LEVEL_WARNING, "Protected settings: no session bus (%s); they are kept as plain settings",
                  takeMessage(error).c_str());
        return;
    }
    // The shared session connection would otherwise end the whole client when the bus
    // goes away; losing the secret store must only lose protected settings.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        KXLogLine(LOG_LEVEL_WARNING, "Protected settings: no Secret Service answers (%s); they are kept as plain settings",
                  takeMessage(error).c_str());
        return;
    }
    // Only the fact that a service answered matters here; the later password calls are given no
    // service object and find the default one themselves.
    g_object_unref(service);
    m_supported = true;
}

LocalSettingsSecretService::~LocalSettingsSecretService() = default;

bool LocalSettingsSecretService::writeSettingEncrypted(const std::string& key, const std::string& value)
{
    std::string existing;
    std::string failure;
    // Looking first lets the deletion of an absent item succeed without another call, and stops a
    // write when the store cannot even be searched.
    const eLookup found = lookUp(m_serviceName, key, existing, failure);
    if (found == LOOKUP_FAILED) {
        // Never the value: it may be a credential.
        KXLogLine(LOG_LEVEL_ERROR, "Failure looking up protected setting '%s' (%s); nothing written",
                  key.c_str(), failure.c_str());
        return false;
    }

    GError* error = nullptr;
    if (value.empty()) {
        if (found == LOOKUP_NOT_FOUND)
            return true;
        secret_password_clear_sync(settingSchema(), nullptr, &error,
                                   "service", m_serviceName.c_str(), "account", key.c_str(), nullptr);
        // Only the error counts as failure. The call's boolean says whether anything was removed,
        // so an item that vanished after the look-up is still treated as deleted.
        if (error) {
            KXLogLine(LOG_LEVEL_ERROR, "Failure deleting protected setting '%s' (%s)", key.c_str(),
                      takeMessage(error).c_str());
            return false;
        }
        return true;
    }

    // Storing under the same attributes replaces the existing item's data, so a second
    // write updates the one item rather than adding another.
    const std::string label = m_serviceName + " setting " + key;
    // The secret takes its own copy of the bytes, with the size given so that zeros do not end it.
    // It is released right after the store call, whatever the outcome.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    const gboolean stored = secret_password_store_binary_sync(settingSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                              secret, nullptr, &error,
                                                              "service", m_serviceName.c_str(),
                                                              "account", key.c_str(), nullptr);
    secret_value_unref(secret);
    if (!stored || error) {
        KXLogLine(LOG_LEVEL_ERROR, "Failure storing protected setting '%s' (%s)", key.c_str(),
                  takeMessage(error).c_str());
        return false;
    }
    return true;
}

std::string LocalSettingsSecretService::readSettingEncrypted(const std::string& key)
{
    std::string value;
    std::string failure;
    // A missing item leaves value empty and falls through to the normal return, so only a real
    // failure is logged.
    if (lookUp(m_serviceName, key, value, failure) == LOOKUP_FAILED) {
        KXLogLine(LOG_LEVEL_ERROR, "Failure reading settings of some kind. Assume no setting saved");
        return std::string();
    }
    return value;
}
