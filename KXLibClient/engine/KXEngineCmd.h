// One unit of work for the engine thread, and the command ids the engine knows.
#pragma once

#include "engine/KXPacket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CKXConnection;
class COSAEvent;

enum eKXEngineCommand : int {
    CMD_CONNRESULT = 5,       // a connection attempt ended; success travels in the command
    CMD_RECVPACKET = 6,       // a received packet, copied with its receive time
    CMD_CONNEND = 7,          // a connection ended
    CMD_CALL = 8,             // runs the function it carries (CKXEngine::CallOnEngineThread)
    CMD_VIDEOPACKETSEND = 9,  // nothing in the client posts these three
    CMD_VIDEOSTALLED = 10,
    CMD_VIDEOFLUSH = 11,
    CMD_NULL = 12,            // wakes the engine thread; does nothing
};

class CKXEngineCmd {
public:
    CKXEngineCmd(int command, CKXConnection* connection) : m_command(command), m_connection(connection) {}
    // Sets the completion event, whether the command ran or was dropped.
    ~CKXEngineCmd();
    CKXEngineCmd(const CKXEngineCmd&) = delete;
    CKXEngineCmd& operator=(const CKXEngineCmd&) = delete;

    // A CMD_RECVPACKET holding its own copy of the packet.
    static std::unique_ptr<CKXEngineCmd> MakeReceivedPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                           KXPayload payload, uint32_t receiveTime);

    int m_command;
    CKXConnection* m_connection; // not owned; may be gone by the time the command runs
    // The argument slot: which member counts depends on the command.
    tKXNetHeader m_header;       // CMD_RECVPACKET
    bool m_success = false;      // CMD_CONNRESULT
    uint32_t m_frame = 0;        // CMD_VIDEOFLUSH
    void* m_item = nullptr;      // CMD_VIDEOPACKETSEND; not owned
    std::vector<uint8_t> m_payload; // CMD_RECVPACKET, m_header.length bytes
    uint32_t m_receiveTime = 0;  // ms, the engine's clock
    std::function<void()> m_call; // CMD_CALL; destroyed after the completion event is set
    int* m_result = nullptr;     // where the handler's result goes, when set; not owned
    COSAEvent* m_completion = nullptr; // set when the command is done or destroyed; not owned
};
