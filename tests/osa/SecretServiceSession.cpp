/*
 * Runs child processes for the tests: a private message bus, optionally a keyring daemon on it,
 * and single programs whose output is collected. Start writes a bus configuration into the
 * temporary folder, spawns the bus, polls until a connection succeeds, then hands the keyring its
 * password and polls until the default collection exists. When Start fails midway, children
 * already running stay recorded in the object until Stop or the destructor ends them. RunProgram
 * needs no session; it shares only the spawn and reap helpers.
 */
#include "SecretServiceSession.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kxtest {

namespace {

// Builds the null-terminated pointer array that posix_spawnp expects. The pointers borrow the
// strings' storage, so the texts must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (const auto& text : texts)
        out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts a program; stdinFd and stdoutFd replace its standard input and output when
// not -1. Standard error goes to errorPath, or with standard output when that is empty.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int stdinFd,
            int stdoutFd, const std::string& errorPath)
{
    // The child carries out these actions in the order they are added, so descriptor 1 is already
    // in place when descriptor 2 is made a copy of it. The copies made by dup2 do not inherit
    // close-on-exec, which lets callers pass pipe ends opened with O_CLOEXEC.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The log is opened for appending because both daemons write to the same file.
    if (errorPath.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    // posix_spawnp returns an error number and may leave pid unspecified on failure, so pid is set
    // back to -1, the value that means no child.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a child: politely, then for certain, and reaps it.
void reap(pid_t& pid)
{
    // Besides skipping a child that never started, this keeps 0 and -1 away from kill, where they
    // address a process group or every process that may be signalled.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // A successful waitpid here has already reaped the child, so only the SIGKILL path needs a
    // second, blocking one.
    const bool gone = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(5000));
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Clearing the caller's pid makes a repeated call do nothing, so Stop can run before the
    // destructor runs it again.
    pid = -1;
}

// Asks the bus a question whose answer is a single value; null on failure.
GVariant* callBus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    // The call consumes the floating reference of parameters, and the caller must unref a reply
    // that is not null. It gives up after 2000 ms; the error text is dropped because callers
    // simply poll again.
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

} // namespace

SecretServiceSession::~SecretServiceSession()
{
    Stop();
}

void SecretServiceSession::Stop()
{
    // The keyring goes first, while the bus it is connected to still runs.
    reap(m_keyring);
    reap(m_bus);
}

bool SecretServiceSession::Start(bool withSecretService, std::string& failure)
{
    if (m_dir.path().empty()) {
        failure = "no temporary folder";
        return false;
    }
    const std::string home = m_dir.file("home");
    const std::string runtime = m_dir.file("run");
    std::filesystem::create_directories(home + "/.local/share");
    // A runtime folder has to be private to its user. The mode is set in a separate step because
    // create_directories leaves it to the umask.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    const std::string socket = m_dir.file("bus");
    const std::string config = m_dir.file("bus.conf");
    // A session bus that lets everything through and activates nothing: only the
    // services the test starts are there.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path=" << socket << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    m_address = "unix:path=" + socket;
    // This is the daemons' entire environment: nothing is inherited, so they use neither the
    // user's own session bus nor the user's own keyring files.
    const std::vector<std::string> environment = {
        "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_RUNTIME_DIR=" + runtime,
        "DBUS_SESSION_BUS_ADDRESS=" + m_address,
        "PATH=/usr/bin:/bin",
    };
    const std::string log = m_dir.file("daemons.log");

    // Without forking, the daemon remains the direct child whose pid is stored, so reap can signal
    // it and wait for it.
    m_bus = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config}, environment, -1, -1, log);
    if (m_bus < 0) {
        failure = "cannot start dbus-daemon";
        return false;
    }
    GDBusConnection* bus = nullptr;
    // The socket file can appear before the bus answers, so a failed connection only means another
    // try. The outcome is read from bus afterwards, not from the result of WaitUntil.
    WaitUntil([&] {
        if (!std::filesystem::exists(socket))
            return false;
        bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        return bus != nullptr;
    }, std::chrono::milliseconds(10000));
    if (!bus) {
        failure = "the session bus did not come up: " + ReadFile(log);
        return false;
    }
    if (!withSecretService) {
        g_object_unref(bus);
        return true;
    }

    // The login collection is made and unlocked with the password read from standard
    // input, as a desktop session's login does.
    int input[2];
    // Close-on-exec keeps the write end out of the keyring process. If it inherited that end, its
    // standard input would never reach end of file.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        g_object_unref(bus);
        failure = "no pipe";
        return false;
    }
    m_keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
                      input[0], -1, log);
    ::close(input[0]);
    const char password[] = "velmora-test";
    // Sends the 12 characters without the terminating NUL; closing the write end then marks the
    // end of the password.
    const bool sent = ::write(input[1], password, sizeof password - 1) == static_cast<ssize_t>(sizeof password - 1);
    ::close(input[1]);
    if (m_keyring < 0 || !sent) {
        g_object_unref(bus);
        failure = "cannot start gnome-keyring-daemon";
        return false;
    }
    // Ready once the service owns its name and the default collection exists.
    const bool ready = WaitUntil([&] {
        GVariant* owned = callBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"));
        // Stays FALSE when the call fails, so a failed query counts as not ready yet and is
        // repeated.
        gboolean has = FALSE;
        if (owned) {
            g_variant_get(owned, "(b)", &has);
            g_variant_unref(owned);
        }
        if (!has)
            return false;
        GVariant* alias = callBus(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
        bool found = false;
        if (alias) {
            const gchar* path = nullptr;
            // The "&o" format borrows the string from alias, so the comparison must come before
            // the unref. A path of "/" means that no collection has the alias.
            g_variant_get(alias, "(&o)", &path);
            found = path && std::strcmp(path, "/") != 0;
            g_variant_unref(alias);
        }
        return found;
    }, std::chrono::milliseconds(15000));
    g_object_unref(bus);
    if (!ready) {
        failure = "the Secret Service did not come up: " + ReadFile(log);
        return false;
    }
    return true;
}

int RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               std::string& output, std::chrono::milliseconds deadline)
{
    output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    // A sanitized build's child reports as the parent does.
    std::vector<std::string> childEnvironment = environment;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            childEnvironment.push_back(std::string(name) + "=" + value);
    }
    // The empty error path sends standard error into the same pipe. The parent closes its own
    // write end straight afterwards, since the read loop would otherwise never see end of file.
    pid_t pid = spawn(arguments, childEnvironment, -1, pipeFds[1], std::string());
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // The end point is fixed once and the remaining time recomputed each round, so a program that
    // keeps printing cannot extend its deadline.
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero from poll means the time is up; a negative result other than EINTR ends the reading
        // without counting as a timeout.
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of zero is end of file: no process holds the write end any more.
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // What was read before the timeout stays in output. Since reap allows 5 s after SIGTERM, the
    // call can outlast the deadline by that much.
    if (timedOut) {
        reap(pid);
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A program ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kxtest
