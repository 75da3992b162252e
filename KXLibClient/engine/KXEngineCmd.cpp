/*
 * Builds the command that carries a received packet to the engine thread, and signals a command's
 * completion event, if it has one, when the command is destroyed.
 */
#include "engine/KXEngineCmd.h"

#include "log/KXLog.h"
#include "osa/OSAEvent.h"

CKXEngineCmd::~CKXEngineCmd()
{
    if (m_command > CMD_NULL || m_command == 3)
        KXLogLine(LOG_LEVEL_ERROR, "Unrecognised message type to delete");
    if (m_completion)
        m_completion->SetEvent();
}

std::unique_ptr<CKXEngineCmd> CKXEngineCmd::MakeReceivedPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                               KXPayload payload, uint32_t receiveTime)
{
    auto command = std::make_unique<CKXEngineCmd>(CMD_RECVPACKET, connection);
    command->m_header = header;
    // Taken from the payload, not the caller's header, so the length matches the bytes copied
    // below.
    command->m_header.length = static_cast<uint32_t>(payload.size());
    command->m_payload.assign(payload.begin(), payload.end());
    command->m_receiveTime = receiveTime;
    return command;
}
