// A personal group as a participant (type 8), with what its portrait needs:
// the checksum and the download and upload addresses that the group's
// information names. Main thread only; a plain value otherwise.
#pragma once

#include <string>

#include "qzbiz/core/Participant.h"

namespace qzbiz {

class CPersonalGroup : public CParticipant {
public:
    CPersonalGroup() { SetType(PARTICIPANT_PERSONAL_GROUP); }

    // The group's portrait checksum; 0 means no portrait.
    int PortraitCrc() const { return m_portraitCrc; }
    void SetPortraitCrc(int crc) { m_portraitCrc = crc; }
    // The download address ("get-group-portrait-hds").
    const std::wstring& GetGroupPortraitHds() const { return m_getPortraitHds; }
    // The upload address ("set-group-portrait-hds"): a getter despite its name.
    const std::wstring& SetGroupPortraitHds() const { return m_setPortraitHds; }
    void SetPortraitAddresses(const std::wstring& download, const std::wstring& upload) {
        m_getPortraitHds = download;
        m_setPortraitHds = upload;
    }
    // The group's address, from its information.
    void SetUri(const std::wstring& text) { m_uri = std::make_shared<COrvUri>(text); }

private:
    int m_portraitCrc = 0;
    std::wstring m_getPortraitHds;
    std::wstring m_setPortraitHds;
};

}  // namespace qzbiz
