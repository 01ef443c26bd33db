// What the contact and message function files of the client interface share. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzlib/QzContact.h"

namespace qzbiz {
class CContact;
class CSession;
}  // namespace qzbiz

namespace qzlib {

// The contact of the handle in the session's contact list, or null.
std::shared_ptr<qzbiz::CContact> find_contact(qzbiz::CSession& session, int32_t handle);
// Fills every field from the contact (zodiac and constellation 0); the group array is new[]
// and belongs to the record.
void fill_catalog(const qzbiz::CContact& contact, _QzContactCatalog& catalog);
// 1 "CORVANE", 2 "TAMREL", else 0.
uint8_t carrier_category(const std::wstring& carrier);

}  // namespace qzlib
