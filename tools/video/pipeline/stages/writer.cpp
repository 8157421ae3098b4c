/*
 * Process waits for the previous write through Settle, swaps the new frame into pending_ and posts
 * its write; the first failed write's errno is kept in outcome_ and reported by the next Process
 * or Close.
 */
#include "tools/video/pipeline/stages/writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace skarvel::video {

bool WriterStage::WriteHeader(const StreamHeader& header, std::string* error) {
    if (writer_.WriteHeader(header)) return true;
    *error = "cannot write " + name_;
    return false;
}

bool WriterStage::Process(Window& window, std::string* error) {
    if (!Settle()) return Fault(error);
    // The window takes back the buffer of the frame just written, so the two trade buffers.
    std::swap(pending_, window.Current());
    written_ = thread_.Post([this] {
        const bool ok = writer_.WriteFrame(pending_);
        return Outcome{ok, errno};
    });
    return true;
}

bool WriterStage::Close(std::string* error) {
    const bool written = Settle() && writer_.Flush();
    const int writeFault = errno;  // what a failed write said, before closing
    const bool closed = file_ == stdout || std::fclose(file_) == 0;
    // Marks the file as closed, so that a second Close never closes it again.
    file_ = stdout;
    if (!written) errno = writeFault;
    return (written && closed) || Fault(error);
}

bool WriterStage::Settle() {
    if (written_.valid()) {
        const Outcome outcome = written_.get();
        // Only the first failure is kept, so later writes cannot hide its errno.
        if (!outcome.ok && outcome_.ok) outcome_ = outcome;
    }
    if (!outcome_.ok) errno = outcome_.error;
    return outcome_.ok;
}

bool WriterStage::Fault(std::string* error) const {
    *error = "cannot write " + name_ + ": " + std::strerror(errno);
    return false;
}

}  // namespace skarvel::video
