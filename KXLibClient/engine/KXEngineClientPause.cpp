// The engine client's pause control and save requests: the player's pause and resume go
// through the input target (which sends KX_PACKET_PAUSE_CONTROL) and are remembered in the
// reporting target beside what the server confirms; a confirmation that disagrees with the
// client's wish, while the session has taken over pause control, sends the wish again. A
// save request is one KX_PACKET_SAVE carrying a JSON text, answered by KX_PACKET_SAVE_RESPONSE.
#include "engine/KXEngineClient.h"

#include "engine/KXInputBase.h"
#include "engine/KXPacketGame.h"
#include "engine/KXReportingBase.h"
#include "log/KXLog.h"
#include "osa/ByteReader.h"
#include "osa/OSAString.h"

// main thread: the targets change only on this thread, so the pointers stay valid after
// their locks are let go, and the calls below run without them.
bool CKXEngineClient::GetPauseTargets(CKXInputBase*& input, CKXReportingBase*& reporting)
{
    {
        CritSectScope hold(m_inputTargetLock);
        input = m_inputTarget;
    }
    {
        CritSectScope hold(m_reportingTargetLock);
        reporting = m_reportingTarget;
    }
    return input && reporting;
}

// main thread
void CKXEngineClient::PauseGame()
{
    CKXInputBase* input = nullptr;
    CKXReportingBase* reporting = nullptr;
    if (!GetPauseTargets(input, reporting)) {
        KXLogLine(LOG_LEVEL_ERROR, "PauseGame: no input or reporting target to pause with");
        return;
    }
    bool serverPaused = false;
    if (reporting->GetServerPauseState(serverPaused) && reporting->IsPauseStateConfirmed() && serverPaused) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Game Pause ignored as the server is already paused");
        return;
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "Game Pause submitted");
    // The wish is recorded before it goes: a confirmation can come back before the send
    // returns, and judged against the old wish it would send the opposite again.
    reporting->ReportClientPauseState(true);
    input->SubmitPauseSignal(-1, true);
}

// main thread
void CKXEngineClient::ResumeGame(ResumeType type)
{
    if (type == RESUME_GAME) {
        CKXInputBase* input = nullptr;
        CKXReportingBase* reporting = nullptr;
        if (!GetPauseTargets(input, reporting)) {
            KXLogLine(LOG_LEVEL_ERROR, "ResumeGame: no input or reporting target to resume with");
        } else {
            bool serverPaused = false;
            const bool reported = reporting->GetServerPauseState(serverPaused);
            if (!reported || !reporting->IsPauseStateConfirmed() || serverPaused) {
                KXLogLine(LOG_LEVEL_IMPORTANT, "Game Resume submitted");
                reporting->ReportClientPauseState(false);
                input->SubmitPauseSignal(-1, false);
            } else {
                KXLogLine(LOG_LEVEL_IMPORTANT, "Game Resume Ignored - It is my opinion that the game is already running.");
            }
        }
    }
    // The per-report statistics start again at the resume, so the next report covers play only.
    DiagGetJSON();
}

// engine thread
int CKXEngineClient::ProcessReceivePauseConfirm(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    if (!m_pauseControl.load())
        return 1;
    _tKXPacketPauseConfirm confirm;
    if (!KXReadPacketPauseConfirm(payload, confirm))
        return 0;
    bool outOfSync = false;
    bool requested = false;
    {
        CritSectScope hold(m_reportingTargetLock);
        if (!m_reportingTarget)
            return 1;
        m_reportingTarget->ReportServerPauseState(confirm.paused != 0);
        outOfSync = m_reportingTarget->IsPauseStateOutOfSync();
        requested = m_reportingTarget->GetClientPauseState();
    }
    if (outOfSync) {
        CritSectScope hold(m_inputTargetLock);
        if (m_inputTarget)
            m_inputTarget->SubmitPauseSignal(-1, requested);
    }
    return 1;
}

void CKXEngineClient::SetSaveFailure(const std::string& text)
{
    CritSectScope hold(m_saveLock);
    m_saveFailure = text;
}

std::string CKXEngineClient::GetSaveError() const
{
    CritSectScope hold(m_saveLock);
    return m_saveFailure;
}

// main thread
bool CKXEngineClient::SendSaveRequest(int player, const std::string& json)
{
    m_savePending = true;
    SetSaveFailure("");
    const auto refuse = [this](const char* failure) {
        m_savePending = false;
        SetSaveFailure(failure);
        return false;
    };
    if (player < 0 || player > 3) {
        KXLogLine(LOG_LEVEL_ERROR, "SendSaveRequest: Submitted bad player number: %d", player);
        return refuse("Invalid player");
    }
    if (!AllocatePlayerClientInfo(player)) {
        KXLogLine(LOG_LEVEL_ERROR, "SendSaveRequest(): No room for new player");
        return refuse("No more player slots available");
    }
    const std::vector<std::shared_ptr<tEngineConnectInfo>> records = GetConnections();
    if (records.empty()) {
        // Nothing will answer or end it, so it does not stay pending with no reason given.
        KXLogLine(LOG_LEVEL_ERROR, "SendSaveRequest: No connection to send the save request on");
        return refuse("Not connected");
    }
    if (json.size() > KX_SAVE_MAX_JSON) {
        KXLogLine(LOG_LEVEL_ERROR, "SendSaveRequest: JSON too long to fit in packet.");
        return refuse("Save request too long");
    }
    uint8_t bytes[KX_PACKET_SAVE_HEAD + KX_SAVE_MAX_JSON];
    ByteWriter writer(bytes, sizeof bytes);
    KXWritePacketSave(writer, static_cast<uint8_t>(player), json);
    const tKXNetHeader header{KX_PACKET_SAVE, static_cast<uint32_t>(writer.size())};
    if (!TransmitPacket(records.front().get(), nullptr, KX_QUEUE_CONTROL, header, KXPayload(bytes, writer.size())))
        return refuse("Network error");
    return true;
}

// engine thread
int CKXEngineClient::ProcessReceiveSaveResponse(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketSaveResponse response;
    if (!KXReadPacketSaveResponse(payload, response))
        return 0;
    m_savePending = false;
    bool success = false;
    std::string failure;
    switch (response.result) {
    case KX_SAVE_SUCCEEDED:
        KXLogLine(LOG_LEVEL_IMPORTANT, "KX_PACKET_SAVE_RESPONSE: Last save was successful");
        success = true;
        break;
    case KX_SAVE_FAILED:
        // A message that does not fit the payload has been logged by the reader.
        if (response.messageMissing) {
            failure = "Unknown error";
        } else {
            failure.assign(response.message);
            KXLogLine(LOG_LEVEL_IMPORTANT, "KX_PACKET_SAVE_RESPONSE: Last save failed: %s", failure.c_str());
        }
        break;
    default:
        KXLogLine(LOG_LEVEL_IMPORTANT, "KX_PACKET_SAVE_RESPONSE: Unrecognised message response %d. Assuming fail.",
                  static_cast<int>(response.result));
        failure = "Unrecognised response from server";
        break;
    }
    SetSaveFailure(failure);
    if (const SaveResultCallback callback = m_saveResultCallback.load())
        callback(success, toWstring(failure));
    return 1;
}
