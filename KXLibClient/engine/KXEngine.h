// The engine that the client and server editions of the streaming library share: the
// engine thread and its command queue, the connection records, the dispatch of received
// packets by type, pings, the ID packet and the engine's own diagnostics.
//
// It is abstract. An edition derives from it, fills the RTP hooks and overrides the
// packet handlers it needs; every handler here does the engine's part or nothing.
//
// Threads: connections call OnReceivePacket, OnConnectionResult and OnEndConnection on
// their network threads. A ping request is answered there at once; everything else is
// queued as a command and handled on the "EngineThread", which runs every Process*
// operation. The RTP thread queues its packets through the AddReceived* operations; the
// input thread sends through TransmitPacket.
#pragma once

#include "coder/CoderTypes.h"
#include "engine/CoderInfo.h"
#include "engine/EngineConnectInfo.h"
#include "engine/InputData.h"
#include "engine/KXConnection.h"
#include "engine/KXEngineCmd.h"
#include "engine/KXPacket.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"
#include "engine/LockedQueue.h"
#include "engine/SimpleLockedQueue.h"
#include "osa/CritSect.h"
#include "osa/INIdata.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CAudioBuffer;
class CDataBuffer;
class CRTPSession;

class CKXEngine : public CIReceiver, public CIConnStatus, public CINewConnection {
public:
    // Milliseconds the engine thread waits for a command before its idle work runs again.
    static constexpr uint32_t kCommandWaitMs = 100;
    // A ping is due once this long has passed since the last one.
    static constexpr int kPingIntervalMs = 5001;
    // Every this many passes of the engine loop, connections that send nothing get their ping.
    static constexpr uint32_t kPingCheckPasses = 120;
    // Round trips above this are not kept in the ping window.
    static constexpr int kMaxPingRoundTripMs = 1000;
    static constexpr int kDefaultTransmitBufferLimit = 500;
    static constexpr size_t kMaxIniNameLength = 256;
    static constexpr size_t kByteStreamBufferSize = 2000;

    CKXEngine();
    // The owner calls StopThread first, and an edition's destructor disconnects its
    // connections (DisconnectAllConnections): their threads call virtual operations that a
    // derived part being destroyed no longer has.
    virtual ~CKXEngine();
    CKXEngine(const CKXEngine&) = delete;
    CKXEngine& operator=(const CKXEngine&) = delete;

    // network thread: a ping request is answered at once, any other packet queued.
    void OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

    // Reads the settings and starts the engine thread.
    virtual bool Setup(const char* iniFileName);
    virtual bool IsTerminating() const;
    virtual bool StartThread();
    // Ends the engine thread after the command it is running; queued commands are
    // destroyed unprocessed, which sets their completion events.
    virtual void StopThread();
    virtual void FrameReceived();
    // listener's network thread (server path)
    void OnNewConnection(std::unique_ptr<CKXConnection> connection) override;
    // network thread: queue the news for the engine thread.
    bool OnConnectionResult(CKXConnection* connection, bool success) override;
    void OnEndConnection(CKXConnection* connection) override;

    // Engine thread from here to DiagCreateString, unless marked.
    virtual int ProcessEngineCommand(CKXEngineCmd& command);
    // Every pass of the engine loop.
    virtual void ProcessEngineIdle();
    virtual int ProcessConnectionResult(CKXConnection* connection, bool connected);
    virtual int ProcessVideoPacketSend(void* item);
    virtual int ProcessReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                     uint32_t receiveTime);
    virtual int ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceivePingReply(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                        uint32_t receiveTime);
    virtual int ProcessReceivePauseControl(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessVideoStalled();
    virtual int ProcessVideoFlush(uint32_t frame);
    virtual int ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                               KXPayload payload);
    virtual int ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                               KXPayload payload);
    virtual int ProcessReceiveInputSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                               KXPayload payload);
    virtual int ProcessReceiveDataDisplaySetup(CKXConnection* connection, const tKXNetHeader& header,
                                               KXPayload payload);
    virtual int ProcessReceiveSave(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceivePauseConfirm(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceiveClientStats(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceiveGameEvent(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceiveLocalPlayerSlot(CKXConnection* connection, const tKXNetHeader& header,
                                              KXPayload payload);
    virtual int ProcessReceiveSaveResponse(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessEndConnection(CKXConnection* connection);
    // data: the coded bytes after the AV header, which the dispatch has read and checked.
    virtual int ProcessReceiveVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                          const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                          uint32_t receiveTime);
    virtual int ProcessReceiveAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                          const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                          uint32_t receiveTime);
    virtual bool ProcessReceiveHelloRTPPacket(CKXConnection* connection, const tKXNetHeader& header,
                                              const tKXPacketHelloRTP& hello);
    virtual int ProcessReceiveFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                   KXPayload payload);
    virtual int ProcessReceiveFrameReport(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int ProcessReceiveInputPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                          uint32_t receiveTime);
    virtual int ProcessReceiveInputHistoryPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                 KXPayload payload, uint32_t receiveTime);

    // RTP thread: queue a packet the RTP session received for the engine thread. Video
    // and audio carry the RTP receive stamp; the others are stamped when queued.
    virtual int AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime);
    virtual int AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime);
    virtual int AddReceivedHelloRTPPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload);
    virtual int AddReceivedDataDisplayUpdatePacket(CKXConnection* connection, const tKXNetHeader& header,
                                                   KXPayload payload);
    virtual int AddReceivedFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                KXPayload payload);

    // RTP hooks of an edition: its session for a connection, and the RTP side of the ID
    // exchange. The accept path asks AssignRTPSession before it takes a connection.
    virtual CRTPSession* GetRTPSession(tEngineConnectInfo* record) = 0;
    virtual bool AssignRTPSession(tEngineConnectInfo* record);
    virtual void addRTPDestination(uint32_t ipv4Address, tEngineConnectInfo* record) = 0;
    // The port this edition's ID packet announces.
    virtual uint16_t getRTPPort(CKXConnection* connection) = 0;
    // Opens the RTP path towards a server whose ID packet named this port.
    virtual bool ClientOpenRTP(tEngineConnectInfo* record, uint16_t port);

    virtual int ProcessReceiveDataDisplayUpdate(CKXConnection* connection, const tKXNetHeader& header,
                                                KXPayload payload);
    virtual bool OnInputSetup(const tKXPacketInputSetup& setup);
    virtual void OnAudioStreamData(CCoderInfo* coderInfo, CAudioBuffer* buffer);
    // Every pass of the engine loop, before the idle work.
    virtual void processRTPThread() = 0;
    // Closes the connection (unless it is closed already), unlinks its coders and drops
    // its record. Not on the connection's network thread: closing joins it.
    virtual void DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed);
    virtual bool SendHelloRTPPacket(tEngineConnectInfo* record);
    virtual void ProcessDecodedAudio(CCoderInfo* coderInfo, CAudioBuffer* buffer);
    // any thread: the template with every engine token replaced by its value.
    virtual std::string DiagCreateString(const std::string& text, bool withUnits);
    // A new coder of this edition's kind (the client's decode).
    virtual std::unique_ptr<CCoder> createCoder() = 0;

    // Coders, on the engine thread. A coder with the same class, stream id and method
    // string as one already running is shared rather than made again, unless it adapts
    // to the bandwidth; it is released once no connection is linked to it.
    CCoderInfo* AllocateCoder(eCoderClasses coderClass, int streamId, const char* methodString,
                              bool* shared = nullptr);
    CCoderInfo* FindCoderInfo(const CCoder* coder);
    bool CheckCoderAvailable(const CCoderInfo* coderInfo);
    // Adds a decoder to the record's list of its class, and the record to the decoder's
    // sources; false for a coder that is neither video nor audio.
    bool LinkDecoderToConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record);
    // Removes the link (a decoder's, or with outputSide a coder sending to the peer) and
    // releases the coder when nothing links it any more; false when there was no link.
    bool UnlinkCoderFromConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record, bool outputSide);
    void CheckCoderRefCount(CCoderInfo* coderInfo);
    void ReleaseCoder(CCoderInfo* coderInfo);
    // Writes the coder's statistics to the file the settings name for its class, if any.
    void DumpCoderStats(const CCoder* coder);
    size_t GetCoderCount();
    // Held while a record's packet list changes or its coder record is removed.
    CritSect& GetCoderLock() { return m_coderLock; }
    // Every media packet the receive paths take passes here; nothing is done with it.
    static void DebugDumpPacket(const char*, eCoderClasses, const uint8_t*, size_t) {}

    // engine thread: a hello on every connection whose next one is due: 50 ms after the
    // last while the peer's id is unknown, 1000 ms once it is known. An edition calls it
    // on every pass of the engine loop.
    void AttemptRTPHandshake();
    static void DumpHelloRTPPacket(const char* text, const tKXPacketHelloRTP& hello);
    static constexpr uint32_t kHelloIntervalPeerUnknownMs = 50;
    static constexpr uint32_t kHelloIntervalPeerKnownMs = 1000;

    // Connection records. Any thread unless marked.
    std::shared_ptr<tEngineConnectInfo> AddConnection(std::shared_ptr<tEngineConnectInfo> record);
    std::shared_ptr<tEngineConnectInfo> FindConnectionInfo(const CKXConnection* connection);
    // The records as they are now, in the order they were added.
    std::vector<std::shared_ptr<tEngineConnectInfo>> GetConnections();
    size_t GetConnectionCount();
    // DisconnectConnection on each record in turn, first to last, until none is left.
    void DisconnectAllConnections();
    void SetTCPPacketThresholdAllConnections(int threshold);
    int GetTCPPacketThreshold() const { return m_tcpPackets.load(); }
    // engine thread: drops the coders and player slots linked to the record.
    void UnlinkConnection(tEngineConnectInfo& record);

    // The local players' input records, indexed by local player 0..3, against which input
    // submissions are compared so that only changes are sent. The input, main and engine
    // threads all reach them, so they live under "CKXEngineInputStructures".
    // Grows the records to player + 1, each new one cleared; false for a player outside 0..3.
    bool AllocatePlayerClientInfo(int player);
    // Clears the player's record but its pause flag; false when the engine holds none.
    bool ResetPlayerClientInfoSlot(int player);
    // How many records the engine holds (the player count a client's ID announces).
    size_t GetPlayerClientInfoCount();
    // Runs change(record) under the lock; false, without calling it, when the engine holds
    // no record for the player. change must not take any other lock.
    template <typename Change>
    bool UpdatePlayerClientInfo(int player, Change&& change);

    // Sends through the connection's TCP queue. The record is looked up when null; a
    // connection without a record is gone and gets nothing. A ping rides in front of the
    // packet when one is due.
    bool TransmitPacket(tEngineConnectInfo* record, CKXConnection* connection, int queue,
                        const tKXNetHeader& header, KXPayload payload);
    // quality -1 sends mode 0 with this edition's RTP port, else mode 1 with the quality.
    bool SendIDpacket(CKXConnection* connection, int quality, uint8_t players,
                      const tKXLibraryVersion& version = KX_LIBRARY_VERSION);
    bool SendPingRequest(CKXConnection* connection);
    void PreparePingRequest(tKXNetHeader& header, uint8_t (&payload)[KX_PACKET_PING_SIZE]);
    // network thread: the reply to a received request.
    bool SendPingReply(CKXConnection* connection, KXPayload request);
    // Tests the record's ping clock and moves it on when a ping is due.
    bool IsPingDue(tEngineConnectInfo& record);

    // Appends a command for the engine thread. any thread
    void QueueEngineCommand(std::unique_ptr<CKXEngineCmd> command);
    // Runs work on this engine's thread and waits for it, at most timeoutMs; on that thread
    // itself, or while it does not run (before it started, once it ended), at once on the
    // caller's. False, and the work never runs, when the engine thread did not get to it in
    // time. For work that reads what only the engine thread may change (coders and their
    // statistics). Not from a thread the engine thread may be waiting for. any thread
    bool CallOnEngineThread(const std::function<void()>& work, uint32_t timeoutMs);
    // The calling thread is this engine's "EngineThread"; any thread.
    bool IsOwnEngineThread() const;
    bool IsEngineThreadRunning() const { return m_threadStarted.load() && !m_threadExited.load(); }
    // engine thread (or while it does not run): fn for every coder record the engine holds.
    void ForEachCoder(const std::function<void(CCoderInfo&)>& fn);

    void IncreaseEntityCount(int entityType);
    void ReduceEntityCount(int entityType);
    int GetEntityCount(int entityType) const;
    static bool IsAVsinkEntity(int entityType);
    static bool IsInputEntity(int entityType);
    uint16_t GetEntityType() const { return m_entityType; }
    int GetTransmitBufferLimit() const { return m_transmitBufferLimit; }

    static void assertOnEngineThread() {}
    // Records the calling thread as the process's engine thread.
    static void thisIsEngineThreadProc();
    static bool IsEngineThread();

    // Diagnostics over all connection records; any thread. Texts are "0" without records.
    std::string DiagGetLastPingAvg();
    float GetAvgPingAvg();
    std::string DiagGetAvgPing();
    std::string DiagGetMaxPing();
    std::string DiagGetMinPing();
    std::string DiagGetAvgPingStdDev();
    void ResetStats();
    uint32_t GetAvgBandwidthInBytesPerSecond();
    uint32_t GetAvgBandwidthOutBytesPerSecond();
    std::string DiagGetAvgBandwidthIn();
    std::string DiagGetAvgBandwidthOut();
    std::string DiagGetPeakBandwidthIn();
    std::string DiagGetPeakBandwidthOut();
    std::string DiagGetAvgBandwidthCost();
    std::string DiagGetMyVersion();
    std::string DiagGetPeerVersion();

    // Server path: what only an engine that serves peers does (listening connections hand
    // it what they accept). Engine thread unless marked.

    // The coder's output goes to the peer from now on; its setup packet goes first. True.
    bool LinkCoderToConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record);
    // A video or audio setup describing the coder's output, with the method string the
    // peer decodes by; false when the coder has no output buffer or is neither kind.
    bool SendCoderSetupPacket(CCoderInfo* coderInfo, tEngineConnectInfo* record);
    // The methods a coding server sends a game server or client by, from the "Coder"
    // section; false (nothing set) unless this engine codes (type 2) for an AV sink (4, 5).
    bool GetTargetCodingMethod(const CINIdata& ini, const tEngineConnectInfo& record, std::string& videoEncode,
                               std::string& videoDecode, std::string& audioEncode, std::string& audioDecode);
    // One coded packet, AV header first, to every peer the coder sends to: by TCP until the
    // peer's RTP handshake has succeeded (and its TCP-packet threshold is met), by RTP after.
    // The packet is size-checked before it is copied. False when any send failed. Engine
    // thread (the coder's output sink).
    bool SendOutputPacketImmediate(CCoder* coder, const CDataBuffer* buffer);
    bool SendInputSetupPacket(const tKXPacketInputSetup& setup, tEngineConnectInfo* record);
    // The input setup from the "Controls" section; the maximum players is the slot count.
    // Any thread.
    void ReadControlInfo(const CINIdata& ini, tKXPacketInputSetup& setup);
    // Settings of section "App." + suffix: scope 0 the engine's own, 1 the application's.
    // Any other scope, an application without settings or a null text fails. Any thread.
    bool ReadAppSettingLong(int scope, int application, const char* sectionSuffix, const char* key,
                            long defaultValue, long& value);
    // Copies at most size - 1 characters and ends them; the value's whole length, -1 on failure.
    long ReadAppSettingString(int scope, int application, const char* sectionSuffix, const char* key,
                              const char* defaultValue, char* buffer, size_t size);
    // The application's own settings; a coder that serves it takes its display values.
    // Any thread.
    void SetApplicationSettings(int application, const CINIdata& ini);
    bool LoadApplicationSettings(int application, const char* iniFileName);
    void AddApplicationCoder(int application, CCoderInfo* coderInfo);

    // Player slots, any thread, under "CKXEngineInputStructures". SetupPlayerSlots sizes the
    // table before peers come; it frees every slot.
    void SetupPlayerSlots(int count);
    int GetPlayerSlotCount();
    void ResetPlayerSlot(int slot);
    // The slot the peer's local player holds, else the preferred one (1..count - 1) when
    // free, else the first free one; -1 when every slot is taken or the player is out of range.
    int AllocatePlayer(tEngineConnectInfo* record, int localPlayer, int preferredSlot);
    void ReleasePlayer(int slot);
    // The slot the peer's local player holds, -1 for none.
    int FindPlayerSlot(const tEngineConnectInfo* record, int localPlayer);
    bool IsPlayerSlotInUse(int slot);
    // Copies of and changes to a slot's input record; false for a slot out of range.
    bool GetPlayerInput(int slot, tInputData& input);
    bool SetPlayerInput(int slot, const tInputData& input);
    // The slot's queue locks itself; null out of range. Valid until SetupPlayerSlots.
    CSimpleLockedQueue<uint16_t>* GetPlayerQueue(int slot);
    // With a, b and the counter's lowest bit holding an odd number of ones, counts up and
    // says true: a transition the counter had not recorded yet.
    static bool WriteInputWithTransition(bool a, int& counter, bool b);

    // Appends a command that becomes due at dueTime (the engine's clock). any thread
    void QueueDelayedEngineCommand(std::unique_ptr<CKXEngineCmd> command, uint32_t dueTime);

    // The clock behind pings, receive times and the command queue's waits; not owned,
    // null for the accurate clock. Set before Setup and before connections are added.
    void SetTimeProvider(OSATimeProvider* provider);
    OSATimeProvider& GetTimeProvider() { return m_time; }

protected:
    void SetEntityType(uint16_t entityType) { m_entityType = entityType; }
    // A received packet copied into a CMD_RECVPACKET for the engine thread.
    int QueueReceivedPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                            uint32_t receiveTime);
    // Server path: the version and player count the ID packet of an accepted peer announces.
    virtual void GetAcceptIdentity(tKXLibraryVersion& version, uint8_t& players);
    // Settings of the engine's INI data, or the default when none was read.
    std::string GetIniSetting(const char* section, const char* key, const char* defaultValue) const;
    int GetIniInt(const char* section, const char* key, int defaultValue) const;

private:
    static void EngineThreadEntry(void* self);
    // engine thread
    void EngineThreadProc();
    // engine thread: sends a ping request on every connection whose ping is due.
    void SendDuePings();
    bool LoadIniFile(const char* name);
    uint32_t RTPInBytesPerSecond(tEngineConnectInfo& record);
    uint32_t RTPOutBytesPerSecond(tEngineConnectInfo& record);
    static uint32_t DrawHandshakeId();

    std::string m_iniName; // set once, by the first Setup
    CINIdata m_ini;        // read by Setup before the engine thread starts, then only read
    OSAOverridableTimeProvider m_time;
    CLockedQueue<std::unique_ptr<CKXEngineCmd>> m_commands{&m_time};

    CritSect m_connectionsLock{"CKXEngineConnections"};
    std::vector<std::shared_ptr<tEngineConnectInfo>> m_connections; // guarded by m_connectionsLock

    std::vector<uint8_t> m_byteStream; // made by Setup

    CritSect m_coderLock{"CKXEngineCoderPacketQueue"};
    // Changed only by the engine thread, under m_coderLock, so that thread reads it
    // without the lock and any other thread reads it under the lock.
    std::vector<std::unique_ptr<CCoderInfo>> m_coders;

    // Server path.
    struct tApplicationSettings {
        CINIdata ini;
        std::vector<CCoderInfo*> audioCoders;
        std::vector<CCoderInfo*> videoCoders;
    };
    CritSect m_applicationsLock{"CKXEngineApplications"};
    std::map<int, tApplicationSettings> m_applications; // guarded by m_applicationsLock

    struct tPlayerSlot {
        bool inUse = false;
        tEngineConnectInfo* holder = nullptr; // not owned: a record releases its slots before it goes
        int localPlayer = -1;
        tInputData input;
        CSimpleLockedQueue<uint16_t> queue;
    };
    // The slots, every record's playerSlots and the client side's per-player records are
    // guarded by m_inputLock.
    CritSect m_inputLock{"CKXEngineInputStructures"};
    std::vector<std::unique_ptr<tPlayerSlot>> m_playerSlots;
    std::vector<tInputData> m_playerClientInfo; // guarded by m_inputLock
    void ResetPlayerSlotLocked(tPlayerSlot& slot);
    void ReleasePlayerLocked(int slot);
    // A released coder leaves every application's lists.
    void ForgetApplicationCoder(const CCoderInfo* coderInfo);
    // Application settings that serve the coder, or null; m_applicationsLock held.
    const CINIdata* ApplicationIniFor(const CCoderInfo& coderInfo);

    COSAThread m_thread;
    std::atomic<bool> m_threadStarted{false};
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_threadExited{false};
    std::atomic<std::thread::id> m_ownThread{}; // set by the engine thread as it starts

    uint16_t m_entityType = KX_ENTITY_UNSET; // set by an edition's constructor
    std::atomic<int> m_entityCounts[KX_ENTITY_TYPE_COUNT] = {};
    int m_transmitBufferLimit = kDefaultTransmitBufferLimit; // set by Setup
    std::atomic<int> m_tcpPackets{0};
};

template <typename Change>
bool CKXEngine::UpdatePlayerClientInfo(int player, Change&& change)
{
    CritSectScope hold(m_inputLock);
    if (player < 0 || static_cast<size_t>(player) >= m_playerClientInfo.size())
        return false;
    change(m_playerClientInfo[static_cast<size_t>(player)]);
    return true;
}
