/*
 * Forwards stream calls to commands that are installed from outside through the setters. Each
 * forwarding method copies the shared pointer under m_commandMutex and calls the command after
 * releasing it. A command may therefore call back into the stream or replace itself without
 * deadlock, and the copy keeps it alive until it returns. It also means that a command can still
 * run just after a setter has replaced it.
 */
#include "qzsys/StreamBase.h"

namespace qzsys {
namespace system {

boost::system::error_code getStreamError(stream_error_id id) {
    // Function-local statics: created once, safely under concurrent first use, never destroyed
    // before the error codes that point at them.
    static const stream_error* const already =
        new stream_error("the stream has already been connected, try close it then connect again");
    static const stream_error* const not_connected =
        new stream_error("Write to a stream before connected or after closed!");
    // Any id other than stream_error_already_connected gives the not-connected error.
    return id == stream_error_already_connected ? boost::system::error_code(0, *already)
                                                : boost::system::error_code(1, *not_connected);
}

}  // namespace system

namespace proactor {

boost::system::error_code CStreamBase::write(const std::string& bytes) {
    std::shared_ptr<WriteCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        cmd = m_writeCmd;
    }
    if (!cmd || !*cmd) return system::getStreamError(system::stream_error_not_connected);
    (*cmd)(bytes);
    // Success means only that the command was called; nothing it returns is looked at.
    return {};
}

void CStreamBase::close() {
    std::shared_ptr<CloseCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        cmd = m_closeCmd;
    }
    if (cmd && *cmd) (*cmd)();
}

void CStreamBase::post(std::function<void()> fn) {
    std::shared_ptr<PostCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        cmd = m_postCmd;
    }
    // Without a post command the function is dropped unrun, and the caller is not told.
    if (cmd && *cmd) (*cmd)(std::move(fn));
}

void CStreamBase::set_timer(int seconds) {
    std::shared_ptr<TimerCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        cmd = m_timerCmd;
    }
    if (cmd && *cmd) (*cmd)(seconds);
}

void CStreamBase::resume_reads() {
    std::shared_ptr<ResumeCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        cmd = m_resumeCmd;
    }
    if (cmd && *cmd) (*cmd)();
}

// As in the other setters, the previous command may be destroyed under the lock, so destructors of
// what it binds must not call this stream.
void CStreamBase::setResumeCmd(std::shared_ptr<ResumeCmd> cmd) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_resumeCmd = std::move(cmd);
}

void CStreamBase::setWriteCmd(std::shared_ptr<WriteCmd> cmd) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_writeCmd = std::move(cmd);
}

void CStreamBase::setCloseCmd(std::shared_ptr<CloseCmd> cmd) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_closeCmd = std::move(cmd);
}

void CStreamBase::setPostCmd(std::shared_ptr<PostCmd> cmd) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_postCmd = std::move(cmd);
}

void CStreamBase::setTimerCmd(std::shared_ptr<TimerCmd> cmd) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_timerCmd = std::move(cmd);
}

bool CStreamBase::isStreamAvaliable() const {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    // Only the close command is checked, so a true result does not promise that write has a
    // command.
    return m_closeCmd && *m_closeCmd;
}

}  // namespace proactor
}  // namespace qzsys
