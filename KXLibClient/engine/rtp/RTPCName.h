// The canonical name a session reports in its RTCP source descriptions: "user@host",
// where the user is the login name or "velmora" when there is none.
#pragma once

#include <functional>
#include <string>

namespace kxrtp {

// Gives the login name; false when there is none. Empty: getlogin_r.
using tLoginNameSource = std::function<bool(std::string& name)>;

inline constexpr const char* RTP_DEFAULT_CNAME_USER = "velmora";

// At most 255 bytes, the longest an SDES item holds.
std::string RTPMakeCNAME(const tLoginNameSource& loginName);

} // namespace kxrtp
