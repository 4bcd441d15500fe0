#include "UpdateLog.h"
#include "PlatformLogFile.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

namespace Update {

namespace {

// A line is an event, not a document: a longer text is cut.
const int kMaxLineChars = 4000;

struct LogState
{
    QMutex mutex;
    QString path; // empty while closed
    QFile file;
};

LogState& State()
{
    static LogState state;
    return state;
}

bool OpenAt(QFile& file, const QString& path)
{
    const int fd = Platform::OpenAppendNoFollow(QFile::encodeName(path).toStdString(), path.toStdU16String());
    if (fd < 0)
        return false;
    return file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle);
}

// "scheme://user:password@host" in any text (a box may quote an address).
QString WithoutUserInfo(QString text)
{
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s?#]*@"));
    return text.replace(userInfo, QStringLiteral("\\1"));
}

QByteArray LineOf(const QString& event)
{
    QString text = WithoutUserInfo(event).left(kMaxLineChars);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return (stamp + QLatin1Char(' ') + text).toUtf8() + '\n';
}

// The full log becomes "update.log.1". Where that cannot be (a folder in
// its place), the log starts over in place instead, so it stays bounded.
bool Rotate(LogState& state)
{
    state.file.close();
    const QString older = state.path + QLatin1String(".1");
    QFile::remove(older);
    if (QFile::rename(state.path, older))
        return OpenAt(state.file, state.path);
    return OpenAt(state.file, state.path) && state.file.resize(0);
}

} // namespace

bool CUpdateLog::Open(const QString& folder)
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    state.file.close();
    state.path = folder + QLatin1String("/update.log");
    if (OpenAt(state.file, state.path))
        return true;
    state.path.clear();
    return false;
}

void CUpdateLog::Close()
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    state.file.close();
    state.path.clear();
}

bool CUpdateLog::IsOpen()
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    return !state.path.isEmpty();
}

void CUpdateLog::Write(const QString& event)
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    if (state.path.isEmpty())
        return;
    const QByteArray line = LineOf(event);
    if (state.file.size() + line.size() > kMaxBytes && !Rotate(state)) {
        state.path.clear();
        return;
    }
    state.file.write(line);
    state.file.flush();
}

QString CUpdateLog::Url(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo).toString();
}

} // namespace Update
