/*
 * Takes ownership of a peer's connection and packs the peer's library version into one atomic
 * word, so that a reader on another thread never sees parts of two versions mixed.
 */
#include "engine/EngineConnectInfo.h"

#include "engine/KXConnection.h"

tEngineConnectInfo::tEngineConnectInfo(std::unique_ptr<CKXConnection> ownedConnection, int entityType)
    : connection(std::move(ownedConnection)), peerEntityType(entityType)
{
}

// Out of line: CKXConnection is complete here.
tEngineConnectInfo::~tEngineConnectInfo() = default;

tKXLibraryVersion tEngineConnectInfo::GetPeerVersion() const
{
    const uint32_t packed = peerVersion.load();
    // The casts keep the low 8 bits of each shifted value: 0x020507 unpacks to 2.5.7.
    return tKXLibraryVersion{static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
                             static_cast<uint8_t>(packed)};
}

void tEngineConnectInfo::SetPeerVersion(const tKXLibraryVersion& version)
{
    peerVersion.store(uint32_t(version.major) << 16 | uint32_t(version.minor) << 8 | version.patch);
}
