// Keeping the display awake: the rules on a fake, then the real inhibit on a private
// session bus with a screensaver service of the test's own.
#include "CocosTestSupport.h"

#include "cocos2d/platform/Device.h"
#include "cocos2d/platform/DisplaySleepInhibitor.h"
#include "cocos2d/platform/linux/ScreenSaverInhibitor.h"
#include "support/TestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace cocos2d;

// Checks how the display is kept awake, first against an inhibitor that only counts and remembers,
// then through a real D-Bus exchange. Device passes a request to whichever inhibitor is set; the
// real one sends it over a private bus to a small service, which records each call on its own
// thread and answers with a cookie. That cookie comes back when the display is let go. The bus has
// to be up before the inhibitor gets its address, and an inhibitor must stay alive until Device
// has released the display and forgotten the pointer.
class FakeInhibitor : public IDisplaySleepInhibitor {
public:
    int Inhibit(const char* application, const char* reason, uint32_t& cookie) override
    {
        ++inhibits;
        lastApplication = application;
        lastReason = reason;
        // Written even when nextResult is a failure, so Device has to judge by the result: after
        // the "no service" step nothing may count as held, although the cookie says 42.
        cookie = nextCookie;
        return nextResult;
    }
    int UnInhibit(uint32_t cookie) override
    {
        uninhibited.push_back(cookie);
        return DISPLAY_AWAKE_OK;
    }
    int inhibits = 0;
    int nextResult = DISPLAY_AWAKE_OK;
    uint32_t nextCookie = 42;
    std::vector<uint32_t> uninhibited;
    std::string lastApplication, lastReason;
};

class KeepAwake : public cocostest::CocosTest {
protected:
    // The services outlive the test body, so that the display is let go of through the
    // service that holds it, whatever the test did.
    void TearDown() override
    {
        // Release goes first, while the inhibitor that may hold the display is still set. Only
        // then is the pointer cleared, and only then the object behind it destroyed.
        Device::setKeepScreenOn(false);
        Device::setDisplaySleepInhibitor(nullptr);
        screenSaver.reset();
        CocosTest::TearDown();
    }
    FakeInhibitor fake;
    std::unique_ptr<CScreenSaverInhibitor> screenSaver;
};

TEST_F(KeepAwake, OnceOnOnceOffAndRetriesAfterAFailure)
{
    Device::setDisplaySleepInhibitor(&fake);
    // The two counts are running totals since the start of the table, not changes made by one
    // step. A step that must not reach the service therefore repeats the numbers of the row before
    // it.
    struct Step {
        const char* name;
        bool on;
        int serviceResult;
        int returned;
        int inhibits;
        size_t uninhibits;
        bool held;
    };
    const Step steps[] = {
        {"off with nothing held", false, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 0, 0, false},
        {"on", true, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 1, 0, true},
        {"on again does not stack", true, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 1, 0, true},
        {"off releases", false, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 1, 1, false},
        {"off again", false, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 1, 1, false},
        {"on, no service", true, DISPLAY_AWAKE_NO_SERVICE, DISPLAY_AWAKE_NO_SERVICE, 2, 1, false},
        {"on tries again", true, DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, 3, 1, true},
    };
    // The steps share one Device state, so their order matters. "On again" keeps the total at 1
    // because the display is already held, while the failed request raises it to 2 and leaves
    // nothing held, which is why the next "on" asks again and reaches 3.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        fake.nextResult = s.serviceResult;
        EXPECT_EQ(Device::setKeepScreenOn(s.on), s.returned);
        EXPECT_EQ(fake.inhibits, s.inhibits);
        EXPECT_EQ(fake.uninhibited.size(), s.uninhibits);
        EXPECT_EQ(Device::isKeepingScreenOn(), s.held);
    }
    // One release with the cookie that Inhibit gave out. The last step leaves the display held,
    // and TearDown lets it go after this check.
    EXPECT_EQ(fake.uninhibited, (std::vector<uint32_t>{42}));
    EXPECT_EQ(fake.lastApplication, "VELMORA");
    EXPECT_EQ(CountLines("Keep screen on: the display cannot be kept awake (-2)"), 1u);
}

// A session bus of the test's own.
class PrivateBus {
public:
    // Writes a configuration, starts dbus-daemon on it and reads the bus address back through a
    // pipe. If a step fails the address stays empty, which is what the caller has to test.
    explicit PrivateBus(const std::string& folder)
    {
        const std::string config = folder + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << folder
                              << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // These strings are built before the fork and outlive argv, so the child has no memory to
        // allocate between fork and exec. That matters when other threads may have held the
        // allocator's lock at the fork.
        const std::string configArg = "--config-file=" + config;
        const std::string printArg = "--print-address=" + std::to_string(fds[1]);
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", printArg.c_str(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            // The bus goes with the test, however the test ends, and holds none of the
            // test runner's output pipes meanwhile.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // Only the reading end is closed here. The writing end has to survive the exec, since
            // its number is what --print-address names.
            close(fds[0]);
            execvp("dbus-daemon", const_cast<char**>(argv));
            // Reached only if the exec failed. _exit skips the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // With the parent's copy closed, the daemon holds the last writing end. If it exits
        // without printing, the poll below ends at once and the read gives 0 bytes, instead of the
        // wait running its full 5 seconds.
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        pollfd p{fds[0], POLLIN, 0};
        char line[512] = {};
        if (poll(&p, 1, 5000) == 1) {
            const ssize_t n = read(fds[0], line, sizeof line - 1);
            if (n > 0)
                m_address.assign(line, static_cast<size_t>(n));
        }
        close(fds[0]);
        // The daemon ends the address with a newline, which must not become part of the address
        // that clients connect to.
        while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r'))
            m_address.pop_back();
    }
    ~PrivateBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the daemon, so that no zombie is left and the bus is really gone when the
            // destructor returns.
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

// org.freedesktop.ScreenSaver on its own thread and main context.
class ScreenSaverService {
public:
    // Returns once the service thread has reported success or failure, or the wait has given up,
    // so a test asks ready() before relying on the service.
    explicit ScreenSaverService(const std::string& address)
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)),
          m_thread([this, address] { Run(address); })
    {
        kxtest::WaitUntil([this] { return m_ready.load() || m_failed.load(); });
    }
    ~ScreenSaverService()
    {
        // The quit is handed to the service's context and not called from here. The thread sets
        // m_ready just before it enters the loop, and g_main_loop_run would override a quit made
        // in that gap; a queued one runs inside the loop.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // The thread uses the loop, the context and the call list until Run returns, so the join
        // comes before they are released.
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    bool ready() const { return m_ready.load(); }
    std::vector<std::string> Calls()
    {
        // The list is written on the service thread and read on the test's, so a copy is made
        // under the lock.
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }

private:
    static void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* service = static_cast<ScreenSaverService*>(self);
        std::lock_guard<std::mutex> hold(service->m_mutex);
        if (g_strcmp0(method, "Inhibit") == 0) {
            const gchar* application = nullptr;
            const gchar* reason = nullptr;
            // The "&s" form borrows the strings from parameters, so they are not freed here and
            // are copied into the list before the reply.
            g_variant_get(parameters, "(&s&s)", &application, &reason);
            // Computed before the call is added: the first call gets 7000, and an Inhibit after
            // one Inhibit and one UnInhibit would get 7002.
            const uint32_t cookie = 7000 + static_cast<uint32_t>(service->m_calls.size());
            service->m_calls.push_back(std::string("Inhibit ") + application + " / " + reason + " -> " +
                                       std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
        } else {
            // UnInhibit is the one method left, because GDBus itself rejects calls that the
            // registered interface does not declare.
            guint32 cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            service->m_calls.push_back("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void Run(const std::string& address)
    {
        // GDBus delivers an object's method calls to the context that was the thread's default at
        // registration, so this has to precede the register call. Without it the calls would go to
        // the global context, which this thread does not run.
        g_main_context_push_thread_default(m_context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&MethodCall, nullptr, nullptr, {}};
        guint registration = 0;
        if (connection && info)
            registration = g_dbus_connection_register_object(connection, "/org/freedesktop/ScreenSaver",
                                                             info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The name is requested after the object is registered, so a client that finds the name
        // also finds the object behind it.
        GVariant* owned = registration ? g_dbus_connection_call_sync(
                                             connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "RequestName",
                                             g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u),
                                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                       : nullptr;
        if (owned) {
            g_variant_unref(owned);
            m_ready = true;
            // Blocks here serving calls until the destructor's quit arrives; the cleanup below
            // then runs on this same thread.
            g_main_loop_run(m_loop);
        } else {
            m_failed = true;
        }
        // Each release has its own test because the start may have stopped at any of the steps
        // above, with only some of these made.
        if (registration)
            g_dbus_connection_unregister_object(connection, registration);
        if (info)
            g_dbus_node_info_unref(info);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(m_context);
    }

    std::atomic<bool> m_ready{false}, m_failed{false};
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread; // last: it starts once the members above exist
};

bool HaveDbusDaemon()
{
    return access("/usr/bin/dbus-daemon", X_OK) == 0 || access("/bin/dbus-daemon", X_OK) == 0;
}

// Takes one inhibitor from a bus without the service to a bus with it, which shows that an earlier
// failure does not stick.
TEST_F(KeepAwake, TheScreenSaverServiceOnASessionBus)
{
    if (!HaveDbusDaemon())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    kxtest::TempDir folder;
    PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty()) << "the private bus did not start";
    screenSaver = std::make_unique<CScreenSaverInhibitor>(bus.address());
    Device::setDisplaySleepInhibitor(screenSaver.get());

    // Nobody keeps the display awake on this bus yet.
    EXPECT_EQ(Device::setKeepScreenOn(true), DISPLAY_AWAKE_NO_SERVICE);
    EXPECT_FALSE(Device::isKeepingScreenOn());

    // Declared outside the block so that the record outlives the service, which ends with it.
    std::vector<std::string> calls;
    {
        ScreenSaverService service(bus.address());
        ASSERT_TRUE(service.ready());
        EXPECT_EQ(Device::setKeepScreenOn(true), DISPLAY_AWAKE_OK);
        EXPECT_EQ(Device::setKeepScreenOn(true), DISPLAY_AWAKE_OK);
        EXPECT_TRUE(Device::isKeepingScreenOn());
        EXPECT_EQ(Device::setKeepScreenOn(false), DISPLAY_AWAKE_OK);
        EXPECT_FALSE(Device::isKeepingScreenOn());
        calls = service.Calls();
    }
    // Three successful requests make only two messages, as the second "on" finds the display
    // already held. The cookie in the release matches the one handed out.
    EXPECT_EQ(calls, (std::vector<std::string>{"Inhibit VELMORA / A game controller is in use -> 7000",
                                               "UnInhibit 7000"}));
}

TEST_F(KeepAwake, NoBusIsAFailureCode)
{
    kxtest::TempDir folder;
    CScreenSaverInhibitor nowhere("unix:path=" + folder.file("no-bus-here"));
    // Starts at 99 so that the 0 checked below must have been written by the failing call.
    uint32_t cookie = 99;
    EXPECT_EQ(nowhere.Inhibit("VELMORA", "test", cookie), DISPLAY_AWAKE_NO_SESSION_BUS);
    EXPECT_EQ(cookie, 0u);
    // An address that asks for a bus to be launched gets the same failure code as a socket that
    // does not exist.
    CScreenSaverInhibitor autolaunch("autolaunch:");
    EXPECT_EQ(autolaunch.Inhibit("VELMORA", "test", cookie), DISPLAY_AWAKE_NO_SESSION_BUS);
}

} // namespace
