// Stream base: the seam between the TCP proactor and the objects that own its streams.
//
// Contract
// - The proactor installs four commands (write, close, post, set_timer) into an owner when a
//   connect starts or a pending accept is prepared, and a fifth (resume_reads) once the stream
//   stands; it clears them all when the stream closes.
//   From then on every command is a no-op; nothing an owner calls ever reaches a dead socket.
// - The commands may be called from any thread. Their work is carried out on the proactor
//   thread, which is also the only thread that calls the owner's handle_* members.
// - The commands are guarded by the base's own lock: an owner may use them from its own thread
//   while the proactor clears them on its thread.
#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qzsys {
namespace system {

// The two failures the proactor and the stream base produce themselves.
enum stream_error_id {
    // Asked to connect while the owner's stream is still connecting or connected. Its value is 0,
    // so it reads as "no error" in a boolean test: the failure hook being called is the signal.
    stream_error_already_connected = 0,
    // Written before the connection stood or after it closed.
    stream_error_not_connected = 1,
};

class stream_error : public boost::system::error_category {
public:
    explicit stream_error(std::string message) : m_message(std::move(message)) {}
    const char* name() const noexcept override { return "stream_error"; }
    std::string message(int) const override { return m_message; }

private:
    std::string m_message;
};

boost::system::error_code getStreamError(stream_error_id id);

}  // namespace system

namespace proactor {

class CStreamBase {
public:
    using WriteCmd = std::function<void(const std::string&)>;
    using CloseCmd = std::function<void()>;
    using PostCmd = std::function<void(std::function<void()>)>;
    using TimerCmd = std::function<void(int)>;
    using ResumeCmd = std::function<void()>;

    CStreamBase() = default;
    CStreamBase(const CStreamBase&) = delete;
    CStreamBase& operator=(const CStreamBase&) = delete;
    virtual ~CStreamBase() = default;

    // Hands the bytes to the proactor; the outcome arrives later as handle_write or
    // handle_write_fail. Without a connection: stream error 1 and nothing is written.
    boost::system::error_code write(const std::string& bytes);
    void close();
    // Runs the function on the proactor thread; dropped when there is no stream.
    void post(std::function<void()> fn);
    void set_timer(int seconds);
    // Reading starts again once reads_held() has turned false (a no-op while it has not, or when
    // the stream is not paused).
    void resume_reads();

    // Asked by the proactor after each read: while it holds, no further read is started until
    // resume_reads. An owner that hands what it reads to a slower thread bounds it this way.
    virtual bool reads_held() const { return false; }

    void setWriteCmd(std::shared_ptr<WriteCmd> cmd);
    void setCloseCmd(std::shared_ptr<CloseCmd> cmd);
    void setPostCmd(std::shared_ptr<PostCmd> cmd);
    void setTimerCmd(std::shared_ptr<TimerCmd> cmd);
    void setResumeCmd(std::shared_ptr<ResumeCmd> cmd);

    // True from the start of a connect (or the preparation of a pending accept) until the close.
    bool isStreamAvaliable() const;

    // Bytes the socket has taken so far, counted as each part of a write goes out (before the
    // whole write completes), so an owner can tell a slow write from one that does not move.
    std::uint64_t bytesWritten() const { return m_bytesWritten.load(std::memory_order_relaxed); }
    void noteWritten(std::size_t bytes) {
        m_bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
    }

private:
    mutable std::mutex m_commandMutex;
    std::shared_ptr<WriteCmd> m_writeCmd;
    std::shared_ptr<CloseCmd> m_closeCmd;
    std::shared_ptr<PostCmd> m_postCmd;
    std::shared_ptr<TimerCmd> m_timerCmd;
    std::shared_ptr<ResumeCmd> m_resumeCmd;
    std::atomic<std::uint64_t> m_bytesWritten{0};
};

}  // namespace proactor
}  // namespace qzsys
