// The seam between the settings layer and the store that keeps plain settings on disk.
//
// The store itself belongs to the application's engine layer (its user defaults, an XML
// file in the user's configuration folder); the base library only knows this interface,
// so it needs neither the XML library nor the application. The engine layer registers its
// instance when it creates it and withdraws it when it destroys it.
#pragma once

#include <string>

class OSAUserDefaults {
public:
    virtual ~OSAUserDefaults() = default;

    // The stored value, or the empty string when the key is absent.
    virtual std::string getStringForKey(const char* key) = 0;
    // Keeps the value in memory; flush writes it out.
    virtual void setStringForKey(const char* key, const std::string& value) = 0;
    virtual void deleteValueForKey(const char* key) = 0;
    // Writes pending changes to disk; false (with a log line) when that failed.
    virtual bool flush() = 0;
};

// The registered instance, or null when there is none.
OSAUserDefaults* OSA_GetUserDefaults();
// Registers an instance; null withdraws the current one.
void OSA_SetUserDefaults(OSAUserDefaults* store);
// Withdraws the store only when it is the registered one.
void OSA_ClearUserDefaults(OSAUserDefaults* store);
