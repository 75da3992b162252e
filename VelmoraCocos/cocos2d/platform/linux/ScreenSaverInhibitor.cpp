/*
 * Blocking D-Bus calls ask the desktop's screensaver service to hold off, and a cookie names each
 * granted request. Inhibit and UnInhibit both start with connect(), which reuses the open
 * connection or makes a new one, and both hand a failed call to callFailed(), which turns the GLib
 * error into a DISPLAY_AWAKE_ code. The connection is the one piece of state that lasts between
 * calls, and the destructor closes it.
 */
#include "cocos2d/platform/linux/ScreenSaverInhibitor.h"

#include "log/KXLog.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace cocos2d {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// The variable wins when it is set and not empty. Otherwise a socket must really exist in the
// runtime directory: XDG_RUNTIME_DIR=/run/user/1000 gives unix:path=/run/user/1000/bus. An empty
// result means no bus.
std::string SessionBusAddress()
{
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
        return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string path = std::string(runtime) + "/bus";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            // D-Bus addresses give characters such as ',' and ';' a meaning, so a path holding
            // them must be escaped.
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

} // namespace

CScreenSaverInhibitor::CScreenSaverInhibitor(std::string busAddress) : m_address(std::move(busAddress)) {}

CScreenSaverInhibitor::~CScreenSaverInhibitor()
{
    if (m_connection) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
}

int CScreenSaverInhibitor::connect()
{
    if (m_connection && !g_dbus_connection_is_closed(m_connection))
        return DISPLAY_AWAKE_OK;
    // A connection the bus has closed is of no more use; dropping it lets the next lines dial
    // again.
    if (m_connection) {
        g_object_unref(m_connection);
        m_connection = nullptr;
    }
    const std::string address = m_address.empty() ? SessionBusAddress() : m_address;
    // "autolaunch:" would start a bus of its own to keep the display awake.
    if (address.empty() || address.rfind("autolaunch:", 0) == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: no session bus");
        return DISPLAY_AWAKE_NO_SESSION_BUS;
    }
    GError* error = nullptr;
    // The message-bus flag makes GDBus send the Hello that a bus demands before it routes other
    // calls.
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!m_connection) {
        KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: cannot reach the session bus: %s",
                  error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return DISPLAY_AWAKE_NO_SESSION_BUS;
    }
    // With exit-on-close on, losing the bus would end the whole process.
    g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    return DISPLAY_AWAKE_OK;
}

// Takes ownership of the error and frees it. GDBus reports a reply of the wrong type as
// G_IO_ERROR_INVALID_ARGUMENT, hence BAD_REPLY; a time-out, among others, stays CALL_FAILED.
int CScreenSaverInhibitor::callFailed(const char* method, void* opaqueError)
{
    GError* error = static_cast<GError*>(opaqueError);
    int result = DISPLAY_AWAKE_CALL_FAILED;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        result = DISPLAY_AWAKE_NO_SERVICE;
    else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT))
        result = DISPLAY_AWAKE_BAD_REPLY;
    KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: %s.%s failed: %s", kInterface, method,
              error ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return result;
}

int CScreenSaverInhibitor::Inhibit(const char* application, const char* reason, uint32_t& cookie)
{
    // Cleared first, so a failed call leaves 0 and not the caller's old value.
    cookie = 0;
    if (const int result = connect(); result != DISPLAY_AWAKE_OK)
        return result;
    GError* error = nullptr;
    // A null string cannot go into an "(ss)" variant, so it becomes "". NO_AUTO_START keeps the
    // bus from launching a service that is not running.
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, kService, kPath, kInterface, "Inhibit",
        g_variant_new("(ss)", application ? application : "", reason ? reason : ""), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
    if (!reply)
        return callFailed("Inhibit", error);
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    cookie = value;
    return DISPLAY_AWAKE_OK;
}

int CScreenSaverInhibitor::UnInhibit(uint32_t cookie)
{
    if (const int result = connect(); result != DISPLAY_AWAKE_OK)
        return result;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_connection, kService, kPath, kInterface, "UnInhibit",
                                                  g_variant_new("(u)", cookie), G_VARIANT_TYPE("()"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
    if (!reply)
        return callFailed("UnInhibit", error);
    g_variant_unref(reply);
    return DISPLAY_AWAKE_OK;
}

} // namespace cocos2d
