#pragma once
// Collects what the code under test prints to the standard output while it lives, and
// passes it on when it ends (a failure that QTest reports meanwhile is not lost).
#include <QString>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        if (file_ && saved_ >= 0)
            ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        const QByteArray captured = text().toLocal8Bit();
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
        if (file_)
            std::fclose(file_);
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString text() const
    {
        std::fflush(stdout);
        if (!file_)
            return {};
        struct stat info {};
        ::fstat(::fileno(file_), &info);
        QByteArray bytes(qsizetype(info.st_size), '\0');
        const ssize_t n = ::pread(::fileno(file_), bytes.data(), size_t(bytes.size()), 0);
        bytes.resize(n > 0 ? n : 0);
        return QString::fromLocal8Bit(bytes);
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
