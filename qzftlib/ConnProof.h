// The keyed connection confirm: a ConnConfirm unit that also carries the key of the ConnCheck it
// answers, so the connecting side can tell the listener it meant from any process that answers
// on an announced address (another host's port, a local service on the loopback address) or a
// relay end that never saw the key.
//
// The payload is <arg><conn auth="KEY"/><Compression>[<LZ-77/>]</Compression></arg>: a reader
// that knows only the compression choice (ParseConnConfirm) reads it unchanged. Stateless; any
// thread.
#pragma once

#include <string>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

// Fills a zeroed unit; the Compression element is written only when `withBody` (the check
// offered a choice), the key always.
void MakeKeyedConnConfirm(TPoolData& unit, const TCompressType& type, bool withBody,
                          const std::wstring& key);

// True for a ConnConfirm (kind 0x80, command 2) whose conn/auth equals the non-empty `key`.
bool ConnConfirmEchoesKey(const TPoolData& unit, const std::wstring& key);

}  // namespace qzftlib
