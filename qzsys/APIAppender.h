// The appender of the callback logger: hands each record's XML to the host's function, on the
// logging thread. Without a callback it writes nothing.
#pragma once

#include "qzsys/Appender.h"
#include "qzsys/LoggerArgs.h"

namespace qzsys::logimpl {

class CAPIAppender : public CAppenderSkeleton {
public:
    explicit CAPIAppender(QzLogApiCallback callback = nullptr) : m_callback(callback) {}

protected:
    // The record XML itself, whatever the layout: the host reads this one format.
    void DoAppend(const CLoggingInfo& info) override;

private:
    QzLogApiCallback m_callback;
};

}  // namespace qzsys::logimpl
