// Server path: taking accepted connections, linking output coders to peers with their
// setup packets, the input setup, and the settings a server reads from its INI data.
#include "engine/KXEngine.h"

#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"
#include "log/KXLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An INI number: decimal, or hexadecimal after "0x". False for anything else, so that a
// caller falls back to its default.
bool ParseIniLong(const std::string& text, long& value)
{
    // The value is written only at the very end, so on failure the caller's variable keeps what it
    // held.
    const char* start = text.c_str();
    // Leading blanks are skipped by hand, although strtol would do it too, because the prefix test
    // below looks at the first character: " 0x1F" must be seen as hexadecimal and give 31.
    while (*start == ' ' || *start == '\t')
        ++start;
    // The base is chosen here instead of passing 0 to strtol, which would take a leading zero for
    // octal: "010" is 10, not 8. A sign before the prefix is not recognised, so "-0x10" is read as
    // decimal, stops at the x and is rejected.
    const bool hex = start[0] == '0' && (start[1] == 'x' || start[1] == 'X');
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(start, &end, hex ? 16 : 10);
    if (end == start || errno == ERANGE)
        return false;
    // Blanks may follow the number, but nothing else may: "12 " is 12, while "12ms" and "3.5" are
    // refused instead of being cut to 12 and 3.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    value = parsed;
    return true;
}

// A missing key takes the default in silence. A text that is present but no number takes it too,
// with a warning that names the section and key.
long IniLong(const CINIdata& ini, const char* section, const char* key, long defaultValue)
{
    const std::string text = ini.GetValue(section, key, "");
    if (text.empty())
        return defaultValue;
    long value = defaultValue;
    if (!ParseIniLong(text, value)) {
        KXLogLine(LOG_LEVEL_WARNING, "Setting %s / %s is not a number ('%s'), using %ld", section, key, text.c_str(),
                  defaultValue);
        return defaultValue;
    }
    return value;
}

// Clamps before narrowing, so values out of range stop at the ends instead of wrapping: 70000
// becomes 65535, where a bare cast would give 4464, and -5 becomes 0.
uint16_t ToU16(long value)
{
    return static_cast<uint16_t>(std::clamp<long>(value, 0, 0xFFFF));
}

// The masks whose bits in the control types turn on analogue axes 0 to 5.
constexpr uint16_t kAnalogueAxisTypes[KX_INPUT_AXES] = {32, 128, 512, 0, 0, 0};
// Bits 4 to 12. They include the three axis bits above, so turning on an axis also turns on the
// button mask.
constexpr uint16_t kAnalogueButtonTypes = 0x1FF0;
constexpr uint16_t kDefaultRelativeSpeed = 512;

} // namespace

void CKXEngine::GetAcceptIdentity(tKXLibraryVersion& version, uint8_t& players)
{
    version = KX_LIBRARY_VERSION;
    players = 1;
}

// Takes ownership of an accepted connection and announces the engine to the peer. The order
// matters: the RTP session is assigned first because its lack ends the attempt, and the record
// must be registered before the ID packet and the ping, which find it through the connection and
// would otherwise be dropped by TransmitPacket.
void CKXEngine::OnNewConnection(std::unique_ptr<CKXConnection> connection)
{
    if (!connection)
        return;
    // Taken before the move, which leaves the parameter empty. The pointer stays good as long as
    // the record owns the connection.
    CKXConnection* peer = connection.get();
    auto record = std::make_shared<tEngineConnectInfo>(std::move(connection));
    if (!AssignRTPSession(record.get())) {
        // The record takes the connection with it, which closes it.
        KXLogLine(LOG_LEVEL_ERROR, "No available RTP session for new connection.");
        return;
    }
    // Set before Open, so that whatever the connection reports once it is open already has
    // somewhere to go.
    peer->SetReceiver(this);
    peer->SetStatusSink(this);
    AddConnection(record);
    peer->Open();

    tKXLibraryVersion version;
    uint8_t players = 1;
    GetAcceptIdentity(version, players);
    // The -1 is not a quality: it makes SendIDpacket send the RTP port instead.
    SendIDpacket(peer, -1, players, version);
    SendPingRequest(peer);
    KXLogLine(LOG_LEVEL_INFO, "Address: %s:%s", peer->GetAddress(), peer->GetService());

    in_addr address{};
    // Only an address in IPv4 text form converts with 1; for anything else no RTP destination is
    // added and the connection carries on without it. The destination is passed in host byte
    // order.
    if (inet_pton(AF_INET, peer->GetAddress(), &address) == 1)
        addRTPDestination(ntohl(address.s_addr), record.get());
}

// Links both ways, so the coder knows its peers and the peer's record its coders. Each side is
// added at most once, but the setup packet goes out on every call, also for a link that exists
// already. If it cannot be sent, the link stays and the result is still true.
bool CKXEngine::LinkCoderToConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record)
{
    if (!coderInfo || !record)
        return false;
    auto& peers = coderInfo->sendsToConnections;
    if (std::find(peers.begin(), peers.end(), record) == peers.end())
        peers.push_back(record);
    auto& coders = record->outputCoders;
    if (std::find(coders.begin(), coders.end(), coderInfo) == coders.end())
        coders.push_back(coderInfo);
    if (!SendCoderSetupPacket(coderInfo, record))
        KXLogLine(LOG_LEVEL_WARNING, "LinkCoderToConnection: the coder's setup packet was not sent");
    return true;
}

// The first application in the coder's list that has settings wins. The pointer leads into
// m_applications, so the caller must hold m_applicationsLock for as long as it uses it.
const CINIdata* CKXEngine::ApplicationIniFor(const CCoderInfo& coderInfo)
{
    for (int application : coderInfo.servesApplications) {
        const auto found = m_applications.find(application);
        if (found != m_applications.end())
            return &found->second.ini;
    }
    return nullptr;
}

// Describes the coder's output to one peer as an audio or video setup packet. False means nothing
// was sent: no coder, no output buffer, a kind that fits neither, a method string that is too
// long, or a failed send.
bool CKXEngine::SendCoderSetupPacket(CCoderInfo* coderInfo, tEngineConnectInfo* record)
{
    if (!coderInfo || !coderInfo->coder || !record)
        return false;
    const CCoder& coder = *coderInfo->coder;
    const CDataBuffer* output = coder.GetOutput();
    if (!output) {
        KXLogLine(LOG_LEVEL_WARNING, "SendCoderSetupPacket: the coder has no output buffer");
        return false;
    }
    const uint16_t streamId = static_cast<uint16_t>(coder.GetStreamNo());
    const std::string& method = coderInfo->reverseInstruction;

    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    tKXNetHeader header;
    // Each cast gives null when the buffer is of the other kind. Class and buffer must therefore
    // agree; a video coder with an audio buffer ends in the last branch.
    const auto* audio = dynamic_cast<const CAudioBuffer*>(output);
    const auto* video = dynamic_cast<const CVideoBuffer*>(output);
    if (coder.GetCoderClass() == CODER_CLASS_AUDIO && audio) {
        const CAudioBufferInfo& info = audio->GetInfo();
        tKXPacketAudioHeader setup;
        setup.streamId = streamId;
        setup.channels = static_cast<uint8_t>(info.channels);
        setup.bitsPerSample = static_cast<uint8_t>(info.bitsPerSample);
        setup.sampleRate = static_cast<uint16_t>(info.sampleRate);
        KXWritePacketAudioSetup(writer, setup, method);
        header.type = KX_PACKET_AUDIO_SETUP;
    } else if (coder.GetCoderClass() == CODER_CLASS_VIDEO && video) {
        const CVideoBufferInfo& info = video->GetInfo();
        tKXPacketScreenHeader setup;
        setup.streamId = streamId;
        setup.width = static_cast<uint16_t>(info.width);
        setup.height = static_cast<uint16_t>(info.height);
        // Held to the end of this branch because the INI data belongs to the application map. It
        // is released before TransmitPacket, so the send does not block other users of the
        // settings.
        CritSectScope hold(m_applicationsLock);
        if (const CINIdata* ini = ApplicationIniFor(*coderInfo)) {
            const std::string aspect = ini->GetValue("Display", "Aspect", "0.0");
            // strtof gives 0 for text it cannot read, the same as the default for a missing key.
            // Without any application settings, aspect and frame rate keep the values of a fresh
            // header.
            setup.aspect = std::strtof(aspect.c_str(), nullptr);
            setup.frameRateNumerator = static_cast<uint32_t>(IniLong(*ini, "Display", "FrameRateNumerator", 0));
            setup.frameRateDenominator = static_cast<uint32_t>(IniLong(*ini, "Display", "FrameRateDenominator", 0));
        }
        KXWritePacketVideoSetup(writer, setup, method);
        header.type = KX_PACKET_VIDEO_SETUP;
    } else {
        KXLogLine(LOG_LEVEL_WARNING, "SendCoderSetupPacket: the coder is neither audio nor video");
        return false;
    }
    if (!writer.ok() || !KXTcpPacketFits(payload.size())) {
        KXLogLine(LOG_LEVEL_WARNING, "SendCoderSetupPacket: the method string '%s' does not fit a setup packet",
                  method.c_str());
        return false;
    }
    header.length = static_cast<uint32_t>(payload.size());
    return TransmitPacket(record, record->Connection(), KX_QUEUE_CONTROL, header, payload);
}

// Answers only on a coding server whose peer is a game server or a client; otherwise it returns
// false and leaves the four strings alone. True does not promise that the keys exist in the INI
// data.
bool CKXEngine::GetTargetCodingMethod(const CINIdata& ini, const tEngineConnectInfo& record,
                                      std::string& videoEncode, std::string& videoDecode, std::string& audioEncode,
                                      std::string& audioDecode)
{
    // Loaded once, so both comparisons see the same type even if an ID packet changes it
    // meanwhile.
    const int peer = record.peerEntityType.load();
    if (GetEntityType() != KX_ENTITY_CODING_SERVER || (peer != KX_ENTITY_GAME_SERVER && peer != KX_ENTITY_CLIENT))
        return false;
    // The peer's ID packet sets this. Quality only selects the video keys; audio has one pair of
    // keys for both.
    const bool highQuality = record.peerStreamQuality.load() != 0;
    videoEncode = ini.GetValue("Coder", highQuality ? "EncodeVideoServerToClientHQ" : "EncodeVideoServerToClientLQ", "");
    videoDecode = ini.GetValue("Coder", highQuality ? "DecodeVideoServerToClientHQ" : "DecodeVideoServerToClientLQ", "");
    audioEncode = ini.GetValue("Coder", "EncodeAudioServerToClient", "");
    audioDecode = ini.GetValue("Coder", "DecodeAudioServerToClient", "");
    return true;
}

bool CKXEngine::SendInputSetupPacket(const tKXPacketInputSetup& setup, tEngineConnectInfo* record)
{
    if (!record)
        return false;
    uint8_t payload[KX_PACKET_INPUT_SETUP_SIZE];
    ByteWriter writer(payload, sizeof payload);
    // The exact size matters: ProcessReceiveInputSetupPacket ignores a payload of any other
    // length.
    if (!KXWritePacketInputSetup(writer, setup) || writer.size() != sizeof payload)
        return false;
    const tKXNetHeader header{KX_PACKET_INPUT_SETUP, static_cast<uint32_t>(sizeof payload)};
    return TransmitPacket(record, record->Connection(), KX_QUEUE_CONTROL, header, KXPayload(payload, sizeof payload));
}

// Builds the input setup from the "Controls" section, starting from a fresh one so that nothing of
// an earlier call remains. The type bits decide which sticks, axes and buttons are switched on.
void CKXEngine::ReadControlInfo(const CINIdata& ini, tKXPacketInputSetup& setup)
{
    const char* const section = "Controls";
    setup = tKXPacketInputSetup{};
    const uint16_t types = ToU16(IniLong(ini, section, "ControlTypes", 1));
    // Bit 0 is always set in what is sent, while types keeps the file's value for stick 0 below.
    // With ControlTypes=2 the peer gets 3, stick 0 has only coin and start, stick 1 is fully on
    // and stick 2 is off.
    setup.controlTypes = static_cast<uint16_t>(types | 1);
    setup.controlStyle = ToU16(IniLong(ini, section, "ControlStyle", 1));
    // Stick 0 follows the types as the file gave them; coin and start are always on it.
    setup.joystickMask[0] = static_cast<uint16_t>(((types & 1) ? 0xFFFF : 0) | KX_JOY_COIN | KX_JOY_START);
    setup.joystickMask[1] = (setup.controlTypes & 2) ? 0xFFFF : 0;
    setup.joystickMask[2] = (setup.controlTypes & 4) ? 0xFFFF : 0;
    for (unsigned i = 0; i < KX_INPUT_AXES; ++i) {
        // With ControlTypes=160, which is 32 + 128, axes 0 and 1 read Ana0RelSpeed and
        // Ana1RelSpeed and axis 2 is skipped. The masks of axes 3 to 5 are 0, so those are skipped
        // for any types.
        if (!(setup.controlTypes & kAnalogueAxisTypes[i]))
            continue;
        char key[32];
        std::snprintf(key, sizeof key, "Ana%uRelSpeed", i);
        setup.analogueRelativeSpeed[i] = ToU16(IniLong(ini, section, key, kDefaultRelativeSpeed));
    }
    setup.analogueButtonMask = (setup.controlTypes & kAnalogueButtonTypes) ? 0xFFFF : 0;
    setup.flags = ToU16(IniLong(ini, section, "Flags", 0));
    // Clamped before the cast to a byte: 300 slots become 255, not 44.
    setup.maxPlayers = static_cast<uint8_t>(std::clamp(GetPlayerSlotCount(), 0, 255));
    setup.cursorType = static_cast<uint8_t>(std::clamp<long>(IniLong(ini, section, "Cursor", 0), 0, 255));

    KXLogLine(LOG_INCOMING_INPUT, "Max players: %d", setup.maxPlayers);
    KXLogLine(LOG_INCOMING_INPUT, "Control style: %d", setup.controlStyle);
    KXLogLine(LOG_INCOMING_INPUT, "Control types: %d", setup.controlTypes);
    for (int i = 0; i < 3; ++i)
        KXLogLine(LOG_INCOMING_INPUT, "Joystick %d mask: 0x%04x", i, setup.joystickMask[i]);
    for (unsigned i = 0; i < KX_INPUT_AXES; ++i)
        KXLogLine(LOG_INCOMING_INPUT, "Analogue %u relative speed: %d", i, setup.analogueRelativeSpeed[i]);
    KXLogLine(LOG_INCOMING_INPUT, "Analogue button mask: 0x%04x", setup.analogueButtonMask);
    KXLogLine(LOG_INCOMING_INPUT, "Flags: 0x%04x", setup.flags);
    KXLogLine(LOG_INCOMING_INPUT, "Cursor: %d", setup.cursorType);
}

// False means the setting could not be looked up, as with an unknown application or scope, and
// value is untouched. A missing or malformed number still returns true, with the default in value.
bool CKXEngine::ReadAppSettingLong(int scope, int application, const char* sectionSuffix, const char* key,
                                   long defaultValue, long& value)
{
    char text[64];
    // The length is that of the whole text, not of what fitted. 63 characters fit with the
    // terminating zero; from 64 on the text was cut, and its first digits must not pass for the
    // number.
    const long length = ReadAppSettingString(scope, application, sectionSuffix, key, "", text, sizeof text);
    if (length < 0)
        return false;
    value = defaultValue;
    // A text too long for the buffer is no number, whatever its first characters.
    if (length > 0 && (length >= static_cast<long>(sizeof text) || !ParseIniLong(text, value))) {
        KXLogLine(LOG_LEVEL_WARNING, "Setting App.%s / %s is not a number ('%s'), using %ld", sectionSuffix, key, text,
                  defaultValue);
        value = defaultValue;
    }
    return true;
}

// Scope 0 reads the engine's own INI data, scope 1 that of the given application. Returns the full
// length of the value even when the buffer is too small, or -1 for a null argument, another scope
// or an unknown application: "abcdef" into 4 bytes leaves "abc" and returns 6.
long CKXEngine::ReadAppSettingString(int scope, int application, const char* sectionSuffix, const char* key,
                                     const char* defaultValue, char* buffer, size_t size)
{
    if (!sectionSuffix || !key || !defaultValue || !buffer)
        return -1;
    const std::string section = std::string("App.") + sectionSuffix;
    std::string value;
    if (scope == 0) {
        value = m_ini.GetValue(section.c_str(), key, defaultValue);
    } else if (scope == 1) {
        // The value is copied into a local string under the lock; filling the caller's buffer
        // needs the lock no longer.
        CritSectScope hold(m_applicationsLock);
        const auto found = m_applications.find(application);
        if (found == m_applications.end())
            return -1;
        value = found->second.ini.GetValue(section.c_str(), key, defaultValue);
    } else {
        return -1;
    }
    // A buffer of no bytes has no room even for the terminating zero.
    if (size > 0) {
        const size_t copied = std::min(value.size(), size - 1);
        std::memcpy(buffer, value.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<long>(value.size());
}

// Replaces only the INI data. The coder lists in the same entry stay, and an application not seen
// before gets its entry here.
void CKXEngine::SetApplicationSettings(int application, const CINIdata& ini)
{
    CritSectScope hold(m_applicationsLock);
    m_applications[application].ini = ini;
}

bool CKXEngine::LoadApplicationSettings(int application, const char* iniFileName)
{
    CINIdata ini;
    const bool loaded = ini.LoadFromFile(iniFileName);
    // Stored even when loading failed, so the application is known from then on and its settings
    // can be asked for; only the return value tells of the failure.
    SetApplicationSettings(application, ini);
    return loaded;
}

// Records the pairing on both sides, each at most once. A coder whose class is not audio goes into
// the video list. The order in which applications are added counts: ApplicationIniFor takes the
// first one with settings.
void CKXEngine::AddApplicationCoder(int application, CCoderInfo* coderInfo)
{
    if (!coderInfo || !coderInfo->coder)
        return;
    {
        CritSectScope hold(m_applicationsLock);
        tApplicationSettings& settings = m_applications[application];
        auto& list = coderInfo->coder->GetCoderClass() == CODER_CLASS_AUDIO ? settings.audioCoders : settings.videoCoders;
        if (std::find(list.begin(), list.end(), coderInfo) == list.end())
            list.push_back(coderInfo);
    }
    auto& served = coderInfo->servesApplications;
    if (std::find(served.begin(), served.end(), application) == served.end())
        served.push_back(application);
}

// The pointer is only compared, not followed. The coder is removed from both lists of every
// application, while the applications' entries and INI data stay.
void CKXEngine::ForgetApplicationCoder(const CCoderInfo* coderInfo)
{
    CritSectScope hold(m_applicationsLock);
    for (auto& [application, settings] : m_applications) {
        std::erase(settings.audioCoders, coderInfo);
        std::erase(settings.videoCoders, coderInfo);
    }
}
