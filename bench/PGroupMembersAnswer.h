// The service's "PGGetGroupMembers" answer for one group of `members` members, as the group
// benchmarks read it: every third member with a Chinese nickname, the first the owner, the
// next four managers, every seventh a VIP, a quarter online.
#pragma once

#include <string>

namespace talvex_bench {

inline std::string PGroupMembersAnswer(int members) {
    std::string xml =
        "<results><groups><group uri=\"sip:PG1001@talvex.example\" "
        "member-list-major-version=\"7\" member-list-minor-version=\"3\">";
    for (int i = 0; i < members; ++i) {
        const std::string sid = std::to_string(916000000 + i);
        xml += "<member uri=\"sip:" + sid + "@talvex.example\" user-id=\"" +
               std::to_string(100000 + i) + "\" nickname=\"" +
               (i % 3 ? "member " + std::to_string(i) : std::string("\xE6\x88\x90\xE5\x91\x98")) +
               "\" orvnickname=\"orv" + std::to_string(i) + "\" identity=\"" +
               std::to_string(i == 0 ? 1 : (i < 5 ? 2 : 3)) + "\" t6svcid=\"" +
               (i % 7 ? "-1" : "51") + "\" state=\"" + (i % 4 ? "0" : "400") + "\"/>";
    }
    return xml + "</group></groups></results>";
}

}  // namespace talvex_bench
