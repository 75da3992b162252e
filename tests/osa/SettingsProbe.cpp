// A second process for the settings tests: runs settings commands in order, as another
// run of the client would, and prints what it found.
//
//   settings_probe COMMAND...
//     supported                          prints "supported:0" or "supported:1"
//     write plain|protected KEY HEX      prints "write:1" when stored, "write:0" when not
//     read plain|protected KEY           prints "value:HEX"
//     lock                               locks the default collection of the Secret Service
//
// Log lines go to standard output too, so a test can look for them.
#include "cocos2d/UserDefault.h"
#include "log/KXLogDestination.h"
#include "osa/LocalSettings.h"
#include "osa/OSAGuid.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string toHex(const std::string& bytes)
{
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

std::string fromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(hexPairToChar(hex[i], hex[i + 1])));
    return out;
}

SETTING_ENCRYPTION kindOf(const char* name)
{
    return std::strcmp(name, "protected") == 0 ? SETTING_PROTECTED : SETTING_PLAIN;
}

} // namespace

int main(int argc, char** argv)
{
    KXLogStdoutDestination log(LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, 1);
    KXLogAddDestination(&log);
    cocos2d::UserDefault::getInstance();
    std::unique_ptr<LocalSettings> settings = LocalSettings::create();

    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "supported") {
            std::printf("supported:%d\n", settings->isEncryptionSupported() ? 1 : 0);
        } else if (command == "write" && i + 3 < argc) {
            const bool stored = settings->writeSetting(argv[i + 2], fromHex(argv[i + 3]), kindOf(argv[i + 1]));
            std::printf("write:%d\n", stored ? 1 : 0);
            i += 3;
        } else if (command == "read" && i + 2 < argc) {
            std::printf("value:%s\n", toHex(settings->readSetting(argv[i + 2], kindOf(argv[i + 1]))).c_str());
            i += 2;
        } else if (command == "lock") {
            GError* error = nullptr;
            SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
            SecretCollection* collection =
                service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                           nullptr, &error)
                        : nullptr;
            GList* objects = collection ? g_list_append(nullptr, collection) : nullptr;
            const int locked = objects ? secret_service_lock_sync(service, objects, nullptr, nullptr, &error) : -1;
            std::printf("locked:%d\n", locked);
            g_list_free(objects);
            if (collection)
                g_object_unref(collection);
            if (service)
                g_object_unref(service);
            g_clear_error(&error);
        } else {
            std::fprintf(stderr, "settings_probe: bad command '%s'\n", command.c_str());
            status = 2;
            break;
        }
        std::fflush(stdout);
    }
    settings.reset();
    cocos2d::UserDefault::destroyInstance();
    log.Flush();
    std::fflush(stdout);
    return status;
}
