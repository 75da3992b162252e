// Result codes of the RTP layer: 0 is success, every failure a negative code with a text.
//
// Two codes are fixed because the engine tests for them: -62 (the session is not created)
// and -81 (a socket option that the session needs could not be set).
#pragma once

#include <string>

namespace kxrtp {

enum eRTPError : int {
    RTP_OK = 0,
    ERR_RTP_SESSION_ALREADY_CREATED = -60,
    ERR_RTP_SESSION_BAD_PARAMETERS = -61,
    ERR_RTP_SESSION_NOT_CREATED = -62,
    ERR_RTP_PACKET_TOO_LARGE = -63,
    ERR_RTP_PAYLOAD_TYPE_INVALID = -64,
    ERR_RTP_ADDRESS_INVALID = -65,
    ERR_RTP_ALREADY_IN_ACCEPT_LIST = -66,
    ERR_RTP_ALREADY_A_DESTINATION = -67,
    ERR_RTP_RECEIVE_MODE_INVALID = -68,
    ERR_RTP_NOT_IN_DATA_ACCESS = -69,
    ERR_RTP_PORT_BASE_INVALID = -70,
    ERR_RTP_CANT_CREATE_RTP_SOCKET = -71,
    ERR_RTP_CANT_CREATE_RTCP_SOCKET = -72,
    ERR_RTP_CANT_BIND_RTP_SOCKET = -73,
    ERR_RTP_CANT_BIND_RTCP_SOCKET = -74,
    ERR_RTP_CANT_SET_MULTICAST_TTL = -76,
    ERR_RTP_CANT_SET_RTP_RECEIVE_BUFFER = -77,
    ERR_RTP_CANT_SET_RTP_SEND_BUFFER = -78,
    ERR_RTP_CANT_SET_RTCP_RECEIVE_BUFFER = -79,
    ERR_RTP_CANT_SET_SOCKET_OPTION = -81, // the RTCP send buffer, or the RTP socket's type of service
    ERR_RTP_SEND_FAILED = -82,
    ERR_RTP_RTCP_SEND_FAILED = -83,
    ERR_RTP_WAIT_FAILED = -84,
};

// A text for any code; codes the layer does not define get a text that names the number.
std::string RTPGetErrorString(int code);

// The layer's name and version, for the start-up log line.
const char* RTPLayerVersion();

} // namespace kxrtp
