#include "global.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {
const char AGENT_EXECUTABLE[] = "orvzelt";
const char SERVICE_ARGUMENT[] = "/svc";
const char ENGINE_EXECUTABLE[] = "orvmavo_bin_x64";

QByteArray readProcFile(qint64 pid, const char* name, bool& readable)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    readable = file.open(QIODevice::ReadOnly);
    return readable ? file.readAll() : QByteArray();
}

bool isAgentWord(const QString& word)
{
    return QFileInfo(word).fileName() == QLatin1String(AGENT_EXECUTABLE);
}
}

bool CGlobal::readProcessIdentity(qint64 pid, QString& comm, QStringList& cmdline)
{
    if (pid <= 0)
        return false;
    bool readable = false;
    QByteArray name = readProcFile(pid, "comm", readable);
    if (!readable)
        return false;
    const QByteArray words = readProcFile(pid, "cmdline", readable);
    if (!readable)
        return false;
    if (name.endsWith('\n'))
        name.chop(1);
    comm = QFile::decodeName(name);
    cmdline.clear();
    // The words end with a zero byte each; a process that rewrote its arguments may leave the
    // last one open.
    for (const QByteArray& word : words.split('\0'))
        cmdline << QFile::decodeName(word);
    if (words.endsWith('\0') || words.isEmpty())
        cmdline.removeLast();
    return true;
}

bool CGlobal::isAgentServiceProcess(qint64 pid)
{
    if (pid <= 0 || pid == static_cast<qint64>(::getpid()))
        return false;
    QString comm;
    QStringList words;
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty())
        return false;
    // A script's process is named after its file; a renamed process may still say in its first word.
    if (comm != QLatin1String(AGENT_EXECUTABLE) && !isAgentWord(words.first()))
        return false;
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (isAgentWord(words.at(i)))
            return words.at(i + 1).contains(QLatin1String(SERVICE_ARGUMENT), Qt::CaseInsensitive);
    }
    return false;
}

bool CGlobal::isUpdateEngineProcess(qint64 pid)
{
    QString comm;
    QStringList words;
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty())
        return false;
    const QLatin1String engine(ENGINE_EXECUTABLE);
    if (comm.contains(engine))
        return true;
    for (const QString& word : words) {
        if (word.contains(engine))
            return true;
    }
    return false;
}
