#ifndef ORVZELT_HELDBYTEST_H
#define ORVZELT_HELDBYTEST_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvtest {

// A lock file of the agent's (the writers' lock, the record of the step at work, the service's
// work lock) held by the test process, as a hung or busy agent process would hold it, with the
// holder's line that process would write; with LOCK_SH, only looked at.
class HeldLockFile
{
public:
    HeldLockFile(const QString& path, const QByteArray& line, int operation = LOCK_EX)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_fd == -1 || ::flock(m_fd, operation | LOCK_NB) != 0)
            return;
        m_held = ::ftruncate(m_fd, 0) == 0 &&
                 ::write(m_fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
    }
    ~HeldLockFile() { release(); }
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_fd != -1)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_held = false;
};

}  // namespace orvtest

#endif
