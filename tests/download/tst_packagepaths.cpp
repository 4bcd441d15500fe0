#include "InstallDir.h"
#include "OutsideTarget.h"
#include "Package.h"
#include "PackagePaths.h"
#include "PathEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace Update;
using TestSupport::InstallDir;
using TestSupport::OutsideTarget;

Q_DECLARE_METATYPE(EPathEntry)

// The path functions, run with a temporary folder as the installation folder.
class TestPackagePaths : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void packageName_data();
    void packageName();
    void exePackageUrl_data();
    void exePackageUrl();
    void pathBuilders_data();
    void pathBuilders();
    void findFirstExe_data();
    void findFirstExe();
    void installationItem_data();
    void installationItem();
    void packageKeepsClearOfTheInstallation_data();
    void packageKeepsClearOfTheInstallation();
    void removeLink_data();
    void removeLink();

private:
    std::unique_ptr<InstallDir> m_pDir;
};

void TestPackagePaths::init()
{
    m_pDir = std::make_unique<InstallDir>();
    QVERIFY(m_pDir->isValid());
}

void TestPackagePaths::cleanup()
{
    m_pDir.reset();
}

void TestPackagePaths::packageName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("cut at first dot") << "https://example.invalid/pkg/client_v2.beta.zip" << "client_v2";
    QTest::newRow("leading dot does not cut") << "https://example.invalid/pkg/.hidden.zip" << ".hidden.zip";
    // The name is the text after the last "/", query and fragment included;
    // only a name Windows cannot hold is taken again with them cut off.
    QTest::newRow("last slash inside the query") << "https://example.invalid/get?f=a/b.zip" << "b";
    QTest::newRow("last slash inside the fragment") << "https://example.invalid/pkg/client_v2.zip#x/y.exe" << "y";
    QTest::newRow("fragment before a question mark") << "https://example.invalid/pkg/a.zip#b?c/d.zip" << "d";
    QTest::newRow("query right after the host") << "https://example.invalid?f=/pkg/a.zip" << "a";
    QTest::newRow("'#' is a name Windows can hold") << "https://example.invalid/pkg/download#v2" << "download#v2";
    QTest::newRow("query and fragment cut together") << "https://example.invalid/pkg/download?id=7#top"
                                                     << "download";
    QTest::newRow("refused character in the query, none before it") << "https://example.invalid/pkg/setup?x=<1>"
                                                                     << "setup";
    QTest::newRow("refused before the query as well") << "https://example.invalid/pkg/a:b?x=1" << "";
    QTest::newRow("empty query after a trailing slash") << "https://example.invalid/pkg/?" << "";
    QTest::newRow("user info holding .exe does not name") << "http://cdn.exe@example.invalid/pkg/client.zip"
                                                          << "client";
    QTest::newRow("no path: host up to its dot") << "https://example.invalid" << "example";
    QTest::newRow("trailing slash") << "https://example.invalid/pkg/" << "";
    QTest::newRow("no slash") << "client_v2.zip" << "";
    QTest::newRow("only a leading slash") << "/client_v2.zip" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("percent escapes kept") << "https://example.invalid/pkg/a%20b.zip" << "a%20b";
    QTest::newRow("dot-dot alone") << "/.." << "";
    QTest::newRow("parent folder escapes the installation") << "https://example.invalid/pkg/.." << "";
    QTest::newRow("current folder") << "https://example.invalid/pkg/." << "";
    QTest::newRow("backslash splits a Windows path") << "https://example.invalid/pkg/a\\b.zip" << "";
    QTest::newRow("backslash climbing out") << "https://example.invalid/pkg/..\\..\\evil.zip" << "";
    QTest::newRow("dot-dot-zip is a plain name") << "https://example.invalid/pkg/..zip" << "..zip";
    QTest::newRow("three dots: Windows reads the installation folder itself")
        << "https://example.invalid/pkg/..." << "";
    QTest::newRow("dot-dot and a space: Windows reads the parent folder")
        << "https://example.invalid/pkg/.. " << "";
    QTest::newRow("dots and spaces only") << "https://example.invalid/pkg/. . " << "";
    QTest::newRow("trailing space after a name is kept") << "https://example.invalid/pkg/setup " << "setup ";
    QTest::newRow("drive letter: a path of its own on Windows") << "https://example.invalid/pkg/C:" << "";
    QTest::newRow("drive letter and a name") << "https://example.invalid/pkg/C:evil.zip" << "";
    QTest::newRow("colon: a stream of another file on Windows") << "https://example.invalid/pkg/a:b.zip" << "";
    QTest::newRow("NUL: the system reads a shorter name")
        << QStringLiteral("https://example.invalid/pkg/a") + QChar(0) + QStringLiteral("b.zip") << "";
    for (const char* c : {"<", ">", "\"", "|", "*"})
        QTest::addRow("Windows refuses %s in file names", c)
            << QStringLiteral("https://example.invalid/pkg/a%1b.zip").arg(QLatin1String(c)) << "";
    QTest::newRow("tab, a control character") << "https://example.invalid/pkg/a\tb.zip" << "";
    QTest::newRow("line feed, a control character") << "https://example.invalid/pkg/setup\n.zip" << "";
    QTest::newRow("refused character after the first dot is cut away")
        << "https://example.invalid/pkg/client.<v2>.zip" << "client";
    // Windows opens a device for these, whatever follows a dot.
    QTest::newRow("NUL device with an extension") << "https://example.invalid/pkg/nul.zip" << "";
    QTest::newRow("CON in capitals, an installer") << "https://example.invalid/pkg/CON.exe" << "";
    QTest::newRow("AUX with a trailing dot") << "https://example.invalid/pkg/aux." << "";
    QTest::newRow("COM1 with a space before its extension") << "https://example.invalid/pkg/COM1 .tar" << "";
    QTest::newRow("LPT9 in mixed case") << "https://example.invalid/pkg/lPt9.zip" << "";
    QTest::newRow("COM with a superscript digit") << QStringLiteral("https://example.invalid/pkg/COM\u00B2.zip")
                                                  << "";
    QTest::newRow("CONOUT$, the console") << "https://example.invalid/pkg/conout$.zip" << "";
    QTest::newRow("a device before the query is not taken again") << "https://example.invalid/pkg/nul?x=1" << "";
    QTest::newRow("a device only in the query") << "https://example.invalid/get?f=nul" << "get";
    QTest::newRow("a device word inside a name is fine") << "https://example.invalid/pkg/console.zip" << "console";
    QTest::newRow("COM10 is no device") << "https://example.invalid/pkg/COM10.zip" << "COM10";
    QTest::newRow("a device after a leading dot is fine") << "https://example.invalid/pkg/.nul.zip" << ".nul.zip";
    QTest::newRow("a leading blank keeps it from a device") << "https://example.invalid/pkg/ nul.zip" << " nul";
    QTest::newRow("non-ASCII name is fine") << QStringLiteral("https://example.invalid/pkg/\u5347\u7EA7.zip")
                                            << QStringLiteral("\u5347\u7EA7");
}

void TestPackagePaths::exePackageUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("exe");

    QTest::newRow("executable with a query") << "https://example.invalid/pkg/Setup.exe?x=1" << true;
    QTest::newRow(".exe in a folder of the path") << "https://example.invalid/a.exe/client_v2.zip" << true;
    QTest::newRow("mixed-case .Exe") << "https://example.invalid/pkg/Setup.Exe" << true;
    QTest::newRow(".EXE in the query") << "https://example.invalid/get?f=SETUP.EXE" << true;
    QTest::newRow("query mark inside the fragment") << "https://example.invalid/pkg/a.zip#?f=setup.exe" << false;
    QTest::newRow("user info holding .exe") << "http://cdn.exe@example.invalid/pkg/client.zip" << false;
    QTest::newRow("password holding .exe") << "http://user:pass.exe@example.invalid/pkg/client.zip" << false;
    QTest::newRow("host holding .exe") << "https://downloads.exemplary.com/pkg/client.zip" << false;
    QTest::newRow("host ending in .exe") << "http://dl.exe/pkg/client.zip" << false;
    QTest::newRow("host ending in .exe, with a port") << "http://dl.EXE:8080/pkg/client.zip" << false;
    QTest::newRow("host ending in .exe, query right after it") << "http://dl.exe?f=client.zip" << false;
    QTest::newRow("host ending in .exe, nothing after it") << "http://dl.exe" << false;
    QTest::newRow("scheme-relative, host holding .exe") << "//cdn.exe/pkg/client.zip" << false;
    QTest::newRow("no scheme: the text is all path") << "cdn.exe/pkg/client.zip" << true;
    QTest::newRow("not a scheme before ://") << "1http://cdn.exe/client.zip" << true;
    QTest::newRow("empty") << "" << false;
}

void TestPackagePaths::exePackageUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, exe);
    QCOMPARE(IsExePackageUrl(url), exe);
}

void TestPackagePaths::packageName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(GetPackageName(url), name);
}

void TestPackagePaths::pathBuilders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected"); // "<dir>" stands for the installation folder

    // The joins themselves are the package value's table below; a name that
    // holds a place marker must come through as written.
    QTest::newRow("name holding %1 stays as it is") << "file" << "pkg%1x" << "zip" << "<dir>/pkg%1x.zip";
    QTest::newRow("folder name holding %2") << "dir" << "a%2b" << "" << "<dir>/a%2b";
    QTest::newRow("installer name holding %1") << "zipInstaller" << "p%1" << "s%1.exe" << "<dir>/p%1/s%1.exe";
}

void TestPackagePaths::pathBuilders()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    expected.replace(QLatin1String("<dir>"), TestSupport::InstallDir::Current());

    const QString dir = TestSupport::InstallDir::Current();
    QString actual;
    if (kind == "file")
        actual = GetPackageFilePath(dir, first, second);
    else if (kind == "dir")
        actual = GetPackageDir(dir, first);
    else
        actual = GetInstallerPath(GetPackageDir(dir, first), second, false);
    QCOMPARE(actual, expected);
}

void TestPackagePaths::findFirstExe_data()
{
    QTest::addColumn<QStringList>("entries"); // a trailing "/" makes a folder
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << QStringList{"readme.txt", "setup.exe.bak"} << "";
    QTest::newRow("empty folder") << QStringList{} << "";
    QTest::newRow("one") << QStringList{"readme.txt", "setup.exe"} << "setup.exe";
    QTest::newRow("several: smallest name wins") << QStringList{"c.exe", "b.exe", "d.exe"} << "b.exe";
    QTest::newRow("order ignores case") << QStringList{"b.exe", "A_setup.exe"} << "A_setup.exe";
    QTest::newRow("upper-case suffix matches") << QStringList{"SETUP.EXE"} << "SETUP.EXE";
    QTest::newRow("folder named like an installer is skipped") << QStringList{"a.exe/", "z.exe"} << "z.exe";
    QTest::newRow("only a folder") << QStringList{"a.exe/"} << "";
    QTest::newRow("missing folder") << QStringList{"<missing>"} << "";
}

void TestPackagePaths::findFirstExe()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);

    const QString dir = GetPackageDir(TestSupport::InstallDir::Current(), "client_v2");
    if (!entries.contains("<missing>"))
        QVERIFY(QDir().mkpath(dir));
    for (const QString& entry : entries) {
        if (entry == "<missing>")
            continue;
        if (entry.endsWith('/')) {
            QVERIFY(QDir(dir).mkpath(entry));
            continue;
        }
        QFile file(dir + '/' + entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(FindFirstExe(dir), expected);
}

void TestPackagePaths::installationItem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ownExe");
    QTest::addColumn<bool>("own");

    QTest::newRow("Localcfg.ini") << "localCFG.ini" << "update.exe" << true;
    QTest::newRow("ClientInfo.ini") << "ClientInfo.INI" << "update.exe" << true;
    QTest::newRow("the language folder") << "LANGUAGE" << "update.exe" << true;
    QTest::newRow("the plug-in folder") << "PlugIns" << "update.exe" << true;
    QTest::newRow("the updater itself, any case") << "Update.EXE" << "update.exe" << true;
    QTest::newRow("the updater without a suffix (POSIX)") << "update" << "update" << true;
    QTest::newRow("trailing dot: Windows drops it") << "Corvel.exe." << "update.exe" << true;
    QTest::newRow("trailing blanks and dots") << "Skin . " << "update.exe" << true;
    QTest::newRow("the updater's name unknown") << "update.exe" << "" << false;
    QTest::newRow("the client's name as a folder") << "Corvel" << "update.exe" << false;
    QTest::newRow("a skin's name as a package") << "Skins" << "update.exe" << false;
    QTest::newRow("leading blank is kept by Windows") << " Skin" << "update.exe" << false;
    QTest::newRow("a package") << "client_v2.zip" << "update.exe" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void TestPackagePaths::installationItem()
{
    QFETCH(QString, name);
    QFETCH(QString, ownExe);
    QFETCH(bool, own);
    QCOMPARE(IsInstallationItem(name, ownExe), own);
}

// Through the package value: a package whose file or unpack folder would be
// one of the installation's own items is no package, and names no path.
void TestPackagePaths::packageKeepsClearOfTheInstallation_data()
{
    QTest::addColumn<QString>("path"); // of the URL; <own> stands for this program's file name
    QTest::addColumn<QString>("file"); // the package file's name; empty: refused

    QTest::newRow("zip package") << "/pkg/client_v2.zip" << "client_v2.zip";
    QTest::newRow("executable package") << "/pkg/setup.exe" << "setup.exe";
    QTest::newRow("over the client, kind from the query") << "/pkg/CORVEL?file=x.exe" << "";
    QTest::newRow("unpacked into the skin folder, other case") << "/pkg/SKIN.zip" << "";
    QTest::newRow("unpacked into the skin folder, trailing blank") << "/pkg/Skin .zip" << "";
    QTest::newRow("unpacked into the language folder") << "/pkg/language.zip" << "";
    QTest::newRow("unpacked into the plug-in folder") << "/pkg/plugins.zip" << "";
    QTest::newRow("an executable named like the skin folder") << "/pkg/Skin.exe" << "";
    QTest::newRow("unpacked over this very program") << "/pkg/<own>.zip" << "";
    QTest::newRow("downloaded over this very program") << "/pkg/<own>.exe" << "";
    QTest::newRow("a device is no package") << "/pkg/NUL.zip" << "";
    QTest::newRow("a folder named like the client is fine") << "/pkg/Corvel.zip" << "Corvel.zip";
    QTest::newRow("settings file's name as a zip is fine") << "/pkg/Localcfg.ini" << "Localcfg.zip";
    QTest::newRow("no name") << "/pkg/" << "";
}

void TestPackagePaths::packageKeepsClearOfTheInstallation()
{
    QFETCH(QString, path);
    QFETCH(QString, file);

    path.replace("<own>", QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QString inst = TestSupport::InstallDir::Current();
    const CPackage package("https://example.invalid" + path, inst);
    QCOMPARE(package.IsValid(), !file.isEmpty());
    QCOMPARE(package.FilePath(), file.isEmpty() ? QString() : inst + '/' + file);
    const QString folder = file.left(file.lastIndexOf('.'));
    QCOMPARE(package.UnpackDir(), file.isEmpty() ? QString() : inst + '/' + folder);
    // An executable package is its own installer; a zip package has none
    // before it is unpacked.
    QCOMPARE(package.InstallerPath(), package.IsExe() ? package.FilePath() : QString());
    QCOMPARE(package.ResumeRecordPath(), file.isEmpty() ? QString() : inst + '/' + file + ".resume");
}

// A link is removed, never what it points to; anything real stays.
void TestPackagePaths::removeLink_data()
{
    QTest::addColumn<QString>("planted"); // what lies at the path
    QTest::addColumn<QString>("given");   // the path as handed over: "" for as made, "/" for a trailing slash
    QTest::addColumn<EPathEntry>("before");

    QTest::newRow("link to a file elsewhere") << "file link" << "" << EPathEntry::Link;
    QTest::newRow("link to a folder elsewhere") << "folder link" << "" << EPathEntry::Link;
    QTest::newRow("link to a folder, given with a trailing slash") << "folder link" << "/" << EPathEntry::Link;
    QTest::newRow("dangling link") << "dangling link" << "" << EPathEntry::Link;
    QTest::newRow("link to a link to the file") << "link chain" << "" << EPathEntry::Link;
    QTest::newRow("real file stays") << "file" << "" << EPathEntry::File;
    QTest::newRow("real folder stays") << "folder" << "" << EPathEntry::Folder;
    QTest::newRow("real folder, given with a trailing slash") << "folder" << "/" << EPathEntry::Folder;
    QTest::newRow("named pipe stays") << "pipe" << "" << EPathEntry::Other;
    QTest::newRow("nothing there") << "nothing" << "" << EPathEntry::Missing;
}

void TestPackagePaths::removeLink()
{
    QFETCH(QString, planted);
    QFETCH(QString, given);
    QFETCH(EPathEntry, before);

    OutsideTarget outside;
    QVERIFY(outside.isValid());
    const QStringList picture = outside.Picture();
    const QString path = GetPackageDir(TestSupport::InstallDir::Current(), "client_v2");
    if (planted == "file link")
        QVERIFY(QFile::link(outside.File(), path));
    else if (planted == "folder link")
        QVERIFY(QFile::link(outside.Folder(), path));
    else if (planted == "dangling link")
        QVERIFY(QFile::link(outside.Folder() + "/missing", path));
    else if (planted == "link chain")
        QVERIFY(QFile::link(outside.File(), path + ".first") && QFile::link(path + ".first", path));
    else if (planted == "file")
        QVERIFY(m_pDir->write("client_v2", "package bytes"));
    else if (planted == "folder")
        QVERIFY(m_pDir->write("client_v2/kept.txt", "unpacked bytes"));
    else if (planted == "pipe" && QProcess::execute("mkfifo", {path}) != 0)
        QSKIP("mkfifo is not available");

    QCOMPARE(PathEntryAt(path + given), before);
    QVERIFY(RemoveLinkAt(path + given));
    const EPathEntry after = before == EPathEntry::Link ? EPathEntry::Missing : before;
    QCOMPARE(PathEntryAt(path), after);
    QVERIFY2(outside.Picture() == picture, "what the link pointed to was changed");
    if (planted == "link chain")
        QCOMPARE(PathEntryAt(path + ".first"), EPathEntry::Link);
    if (planted == "file")
        QCOMPARE(QFileInfo(path).size(), qint64(13));
    if (planted == "folder")
        QVERIFY(QFile::exists(path + "/kept.txt"));
    QVERIFY(RemoveLinkAt(path)); // a second time: nothing left to do
}

QTEST_GUILESS_MAIN(TestPackagePaths)
#include "tst_packagepaths.moc"
