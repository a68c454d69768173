#pragma once
// Captures what the code under test writes to one file descriptor (the standard output or the
// standard error) while it lives. What it caught is passed on to the descriptor when it ends, so
// that nothing printed meanwhile (a failure QTest reports, say) is lost from the test's own
// output; take() ends the capture early and keeps what it caught for the test alone.
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::test {

class OutputCapture {
public:
    explicit OutputCapture(int fd = STDOUT_FILENO)
        : fd_(fd)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        // Kept from the programs the test starts, which would hold the real descriptor open.
        saved_ = file_ ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        if (saved_ >= 0)
            ::dup2(::fileno(file_), fd_);
    }
    ~OutputCapture()
    {
        const QByteArray caught = take();
        if (!caught.isEmpty() && ::write(fd_, caught.constData(), size_t(caught.size())) < 0) {
        }
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // What was written so far.
    QByteArray bytes() const
    {
        std::fflush(stdout);
        std::fflush(stderr);
        if (!file_)
            return {};
        struct stat info {};
        ::fstat(::fileno(file_), &info);
        QByteArray caught(qsizetype(info.st_size), '\0');
        const ssize_t n = ::pread(::fileno(file_), caught.data(), size_t(caught.size()), 0);
        caught.resize(n > 0 ? n : 0);
        return caught;
    }
    QString text() const { return QString::fromLocal8Bit(bytes()); }

    // Gives the descriptor back and returns what was written to it, which is then not passed on.
    QByteArray take()
    {
        const QByteArray caught = bytes();
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        return caught;
    }

private:
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

} // namespace quorvex::test
