/*
 * Writes an OpenAL Soft configuration into a temporary directory and points the environment at it.
 * The first call in the process fixes the backend under a lock; later calls change nothing and
 * only report whether that choice suits them.
 */
#include "support/OpenALTestBackend.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace kxtest {

namespace {

std::mutex g_lock;
bool g_chosen = false;            // guarded by g_lock
eOpenALBackend g_backend{};       // guarded by g_lock
std::unique_ptr<TempDir> g_confDir; // guarded by g_lock; lives as long as the process

} // namespace

bool SelectOpenALBackend(eOpenALBackend backend, const std::string& waveFile)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A repeated Null or Missing request succeeds, but a second Wave request fails even for the
    // same file name, which isn't compared.
    if (g_chosen)
        return backend == g_backend && backend != eOpenALBackend::Wave;
    g_chosen = true;
    g_backend = backend;

    g_confDir = std::make_unique<TempDir>();
    const std::string conf = g_confDir->file("alsoft.conf");
    std::ofstream out(conf);
    out << "[general]\n"
           "frequency = 48000\n"
           "channels = stereo\n"
           "sample-type = int16\n"
           "hrtf = false\n"
           "dither = false\n"
           "output-limiter = false\n";
    if (backend == eOpenALBackend::Wave)
        out << "[wave]\nfile = " << waveFile << "\n";
    // Closing flushes the text to disk before ALSOFT_CONF names the file.
    out.close();

    const char* drivers = backend == eOpenALBackend::Null ? "null" : backend == eOpenALBackend::Wave ? "wave" : "none-such";
    setenv("ALSOFT_DRIVERS", drivers, 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    return true;
}

} // namespace kxtest
