// The support log on a real folder: what one line holds and what it never
// holds, the bound and the move to "update.log.1", and what lies in its
// place (links never followed, anything else never blocking the update).

#include "FileBytes.h"
#include "OutsideTarget.h"
#include "UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Update::CUpdateLog;
using TestSupport::OutsideTarget;

class TestUpdateLog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_pDir.reset(new QTemporaryDir);
        QVERIFY(m_pDir->isValid());
    }
    void cleanup() { CUpdateLog::Close(); }

    void lineHoldsNoCredential_data();
    void lineHoldsNoCredential();
    void appendsAcrossRuns();
    void boundedByMovingToOlderLog();
    void inPlaceOfTheLog_data();
    void inPlaceOfTheLog();

private:
    QString LogPath() const { return m_pDir->filePath(QStringLiteral("update.log")); }
    std::unique_ptr<QTemporaryDir> m_pDir;
};

void TestUpdateLog::lineHoldsNoCredential_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("secret");
    QTest::newRow("user and password in a box's text")
        << "box: Update failed, error Type:Error transferring http://alice:S3cret@host:8080/pkg/a.zip - server replied"
        << "box: Update failed, error Type:Error transferring http://host:8080/pkg/a.zip - server replied"
        << "S3cret";
    QTest::newRow("an unescaped @ in the password")
        << "request GET https://bob:p@ss@mirror.example/x.zip: status 200"
        << "request GET https://mirror.example/x.zip: status 200" << "ss@";
    QTest::newRow("an address in the query is no user info")
        << "request GET http://host/get?mail=a@b.example: status 404"
        << "request GET http://host/get?mail=a@b.example: status 404" << QString();
    QTest::newRow("a line break cannot forge a second line") << "box: one\nexit status 0"
                                                              << "box: one exit status 0" << QString();
}

void TestUpdateLog::lineHoldsNoCredential()
{
    QFETCH(QString, event);
    QFETCH(QString, logged);
    QFETCH(QString, secret);
    QVERIFY(CUpdateLog::Open(m_pDir->path()));
    CUpdateLog::Write(event);
    const QString text = QString::fromUtf8(TestFiles::ReadAll(LogPath()));
    // One line: a time stamp, then the event.
    QVERIFY2(text.count(QLatin1Char('\n')) == 1 && text.endsWith(QLatin1Char(' ') + logged + QLatin1Char('\n')),
             qPrintable(text));
    if (!secret.isEmpty())
        QVERIFY(!text.contains(secret));
    QCOMPARE(CUpdateLog::Url(QUrl(QStringLiteral("http://u:pw@h/p?q=1"))), QStringLiteral("http://h/p?q=1"));
}

void TestUpdateLog::appendsAcrossRuns()
{
    QVERIFY(TestFiles::WriteAll(LogPath(), "earlier run\n"));
    QVERIFY(CUpdateLog::Open(m_pDir->path()));
    CUpdateLog::Write(QStringLiteral("this run"));
    CUpdateLog::Close();
    CUpdateLog::Write(QStringLiteral("after closing"));
    const QByteArray bytes = TestFiles::ReadAll(LogPath());
    QVERIFY2(bytes.startsWith("earlier run\n") && bytes.endsWith(" this run\n"), bytes.constData());
}

// Written past 1 MiB: the full log moves to update.log.1 (the older one goes)
// at a line's end, a new one starts, and neither ever holds more than 1 MiB.
void TestUpdateLog::boundedByMovingToOlderLog()
{
    const QString older = LogPath() + QStringLiteral(".1");
    QVERIFY(TestFiles::WriteAll(older, "OLDEST\n"));
    QVERIFY(CUpdateLog::Open(m_pDir->path()));
    const QString padding(1000, QLatin1Char('x'));
    int moved = -1;
    for (int i = 0; i < 1200; ++i) {
        CUpdateLog::Write(QStringLiteral("line %1 %2").arg(i).arg(padding));
        QVERIFY(QFileInfo(LogPath()).size() <= CUpdateLog::kMaxBytes);
        if (moved < 0 && !TestFiles::ReadAll(older).contains("OLDEST"))
            moved = i;
    }
    QVERIFY2(moved > 1000 && moved < 1100, qPrintable(QString::number(moved)));
    const QByteArray full = TestFiles::ReadAll(older);
    QVERIFY(full.size() <= CUpdateLog::kMaxBytes && full.size() > CUpdateLog::kMaxBytes - 1100);
    QVERIFY(full.endsWith(QStringLiteral("line %1 %2\n").arg(moved - 1).arg(padding).toUtf8()));
    const QByteArray current = TestFiles::ReadAll(LogPath());
    QVERIFY(current.indexOf(QStringLiteral(" line %1 ").arg(moved).toUtf8()) > 0);
    QVERIFY(current.endsWith(QStringLiteral("line 1199 %1\n").arg(padding).toUtf8()));
}

void TestUpdateLog::inPlaceOfTheLog_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("logs");
    QTest::newRow("a link to a file elsewhere") << "link" << true;
    QTest::newRow("a link to nothing yet") << "dangling link" << true;
    QTest::newRow("a link where the older log goes") << "link to older" << true;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("a pipe nobody reads") << "pipe" << false;
}

void TestUpdateLog::inPlaceOfTheLog()
{
    QFETCH(QString, what);
    QFETCH(bool, logs);
    OutsideTarget outside;
    QVERIFY(outside.isValid());
    const QString missing = outside.Folder() + QStringLiteral("/made.txt");
    const QStringList before = outside.Picture();
    if (what == QLatin1String("link"))
        QVERIFY(QFile::link(outside.File(), LogPath()));
    else if (what == QLatin1String("dangling link"))
        QVERIFY(QFile::link(missing, LogPath()));
    else if (what == QLatin1String("link to older"))
        QVERIFY(QFile::link(outside.File(), LogPath() + QStringLiteral(".1")));
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir(m_pDir->path()).mkdir(QStringLiteral("update.log")));
    else
        QCOMPARE(mkfifo(QFile::encodeName(LogPath()).constData(), 0600), 0);

    // Returns at once, whatever lies there.
    QCOMPARE(CUpdateLog::Open(m_pDir->path()), logs);
    const QString padding(2000, QLatin1Char('y'));
    for (int i = 0; i < 600; ++i)
        CUpdateLog::Write(QStringLiteral("event %1 %2").arg(i).arg(padding));
    QCOMPARE(outside.Picture(), before);
    QVERIFY(!QFileInfo::exists(missing));
    if (!logs)
        return;
    QVERIFY(!QFileInfo(LogPath()).isSymLink() && QFileInfo(LogPath()).isFile());
    QVERIFY(TestFiles::ReadAll(LogPath()).contains(" event 599 "));
    if (what == QLatin1String("link to older"))
        QVERIFY(!QFileInfo(LogPath() + QStringLiteral(".1")).isSymLink());
}

QTEST_GUILESS_MAIN(TestUpdateLog)
#include "tst_updatelog.moc"
