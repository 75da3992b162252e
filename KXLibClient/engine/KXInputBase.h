// The input target's base: where the server's input setup arrives. The engine client
// reaches it under its "ClientInputTarget" lock.
#pragma once

#include "engine/KXPacketInput.h"
#include "osa/CritSect.h"

class CKXInputBase {
public:
    CKXInputBase() = default;
    virtual ~CKXInputBase() = default;
    CKXInputBase(const CKXInputBase&) = delete;
    CKXInputBase& operator=(const CKXInputBase&) = delete;

    // The server's input setup, all 28 bytes; a setup of zeros when the connection ends. True.
    // engine thread
    virtual bool OnInputSetup(const tKXPacketInputSetup& setup);
    // Any thread.
    tKXPacketInputSetup GetInputSetup() const;

private:
    mutable CritSect m_setupLock{"InputBaseSetup"};
    tKXPacketInputSetup m_setup; // guarded by m_setupLock
};
