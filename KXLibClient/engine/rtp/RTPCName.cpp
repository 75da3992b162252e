/*
 * Joins a login name and the host name into the CNAME, with a fallback for each part so that
 * neither is empty.
 */
#include "engine/rtp/RTPCName.h"

#include "engine/rtp/RTCPPacket.h"

#include <unistd.h>

#include <climits>

namespace kxrtp {

namespace {

bool systemLoginName(std::string& name)
{
    char buffer[LOGIN_NAME_MAX + 1] = {};
    if (getlogin_r(buffer, sizeof buffer) != 0 || buffer[0] == '\0')
        return false;
    name = buffer;
    return true;
}

std::string hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // One zeroed byte is held back, so the name stays terminated even if it is cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "localhost";
    return buffer;
}

} // namespace

std::string RTPMakeCNAME(const tLoginNameSource& loginName)
{
    std::string user;
    const bool haveUser = loginName ? loginName(user) : systemLoginName(user);
    if (!haveUser || user.empty())
        user = RTP_DEFAULT_CNAME_USER;
    std::string cname = user + "@" + hostName();
    // The cut takes from the end, so the host loses characters first.
    if (cname.size() > RTCP_MAX_SDES_TEXT)
        cname.resize(RTCP_MAX_SDES_TEXT);
    return cname;
}

} // namespace kxrtp
