/*
 * Maps the layer's result codes to texts for people to read. The lookup returns null for a code it
 * does not know, and RTPGetErrorString turns that null into a text with the number, so a caller
 * gets a usable string for whatever value it passes.
 */
#include "engine/rtp/RTPErrors.h"

namespace kxrtp {

namespace {

// The texts are string literals, so the returned pointers stay valid for the whole run and need no
// freeing. A new code in the enum needs a case here, or it is reported as unknown.
const char* knownText(int code)
{
    switch (code) {
    case RTP_OK:
        return "No error";
    case ERR_RTP_SESSION_ALREADY_CREATED:
        return "The RTP session is already created";
    case ERR_RTP_SESSION_BAD_PARAMETERS:
        return "Invalid RTP session parameters (timestamp unit, maximum packet size or session bandwidth)";
    case ERR_RTP_SESSION_NOT_CREATED:
        return "The RTP session has not been created";
    case ERR_RTP_PACKET_TOO_LARGE:
        return "The RTP packet is larger than the session's maximum packet size";
    case ERR_RTP_PAYLOAD_TYPE_INVALID:
        // This range repeats the rule in RTPPayloadTypeSendable; the two must change together.
        return "Invalid RTP payload type (0 to 127, but not 72 to 76, which RTCP reserves)";
    case ERR_RTP_ADDRESS_INVALID:
        return "Invalid IPv4 address or port";
    case ERR_RTP_ALREADY_IN_ACCEPT_LIST:
        return "The address is already in the accept list";
    case ERR_RTP_ALREADY_A_DESTINATION:
        return "The address is already a destination";
    case ERR_RTP_RECEIVE_MODE_INVALID:
        return "Invalid RTP receive mode";
    case ERR_RTP_NOT_IN_DATA_ACCESS:
        return "Received packets were asked for outside a data access";
    case ERR_RTP_PORT_BASE_INVALID:
        return "Invalid port base (the RTCP port, one above it, must also be a valid port)";
    case ERR_RTP_CANT_CREATE_RTP_SOCKET:
        return "Cannot create the RTP socket";
    case ERR_RTP_CANT_CREATE_RTCP_SOCKET:
        return "Cannot create the RTCP socket";
    case ERR_RTP_CANT_BIND_RTP_SOCKET:
        return "Cannot bind the RTP socket";
    case ERR_RTP_CANT_BIND_RTCP_SOCKET:
        return "Cannot bind the RTCP socket";
    case ERR_RTP_CANT_SET_MULTICAST_TTL:
        return "Cannot set the multicast TTL";
    case ERR_RTP_CANT_SET_RTP_RECEIVE_BUFFER:
        return "Cannot set the RTP socket's receive buffer size";
    case ERR_RTP_CANT_SET_RTP_SEND_BUFFER:
        return "Cannot set the RTP socket's send buffer size";
    case ERR_RTP_CANT_SET_RTCP_RECEIVE_BUFFER:
        return "Cannot set the RTCP socket's receive buffer size";
    // Two different failures share this code, so the text names both.
    case ERR_RTP_CANT_SET_SOCKET_OPTION:
        return "Cannot set the RTCP socket's send buffer size or the RTP socket's type of service";
    case ERR_RTP_SEND_FAILED:
        return "Sending the RTP packet failed";
    case ERR_RTP_RTCP_SEND_FAILED:
        return "Sending the RTCP packet failed";
    case ERR_RTP_WAIT_FAILED:
        return "Waiting for incoming RTP data failed";
    default:
        // The enum leaves gaps, such as -75 and -80, which end up here along with positive values.
        return nullptr;
    }
}

} // namespace

std::string RTPGetErrorString(int code)
{
    // The literal is copied into the returned string. For -75 the lookup gives null and the result
    // is "Unknown RTP error code -75".
    if (const char* text = knownText(code))
        return text;
    return "Unknown RTP error code " + std::to_string(code);
}

const char* RTPLayerVersion()
{
    return "kxrtp 1.0.0 (RFC 3550 over UDP/IPv4)";
}

} // namespace kxrtp
