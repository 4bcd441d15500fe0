#include "FileBytes.h"
#include "CDownloadClient.h"
#include "CProxyAuth.h"
#include "CSignatureFetch.h"
#include "DownloadRecorder.h"
#include "DownloadResume.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "TestCertificates.h"
#include "TinyProxy.h"
#include "TlsTrust.h"
#include "UpdateFailure.h"

#include "InstallDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

using namespace Update;

namespace {

const int kWaitMs = 20000; // upper bound for any one request in these tests
const char kProxyUser[] = "updater";
const char kProxyPassword[] = "Pr0xyPass";

using Kind = TestCertificates::Kind;

// One download by the real client, as the update makes it: into the
// package file in the current folder, with the installation's trust and the
// proxy's credentials.
struct Fetched
{
    CFailure failure;   // Stopped when the bound ran out
    QByteArray body;    // the package file after a finish
    int errors = 0;     // SgnDownloadError
    int retries = 0;    // SignalRetrying
};

Fetched Fetch(const QString& url, const CTlsTrust& trust, CProxyAuth* auth = nullptr, int retries = 0)
{
    CDownloadClient client{TestSupport::InstallDir::Current()};
    client.SetTlsTrust(trust);
    client.SetProxyAuth(auth);
    client.SetRetries(retries);
    Update::Test::Recorder recorder;
    recorder.Attach(&client);
    const CPackage package(url, TestSupport::InstallDir::Current());
    client.StartDownload(package);
    QElapsedTimer waited;
    waited.start();
    while (!recorder.Ended() && waited.elapsed() < kWaitMs)
        QTest::qWait(20);
    if (!recorder.Ended())
        client.StopDownload();
    const QByteArray body = recorder.finishes == 1 ? TestFiles::ReadAll(package.FilePath()) : QByteArray();
    return Fetched{client.Failure(), body, int(recorder.errors.size()), int(recorder.retries.size())};
}

} // namespace

Q_DECLARE_METATYPE(EFailure)
Q_DECLARE_METATYPE(QList<QSslError::SslError>)

class TestNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void caFile_data();
    void caFile();
    void tlsReasons_data();
    void tlsReasons();
    void handshake_data();
    void handshake();
    void hostInAltNames_data();
    void hostInAltNames();
    void failureTexts_data();
    void failureTexts();
    void proxyFromEnvironment_data();
    void proxyFromEnvironment();
    void throughProxy_data();
    void throughProxy();
    void credentialsOnlyForTheProxy_data();
    void credentialsOnlyForTheProxy();

private:
    // <installation>/UpdateCA.pem made of the named parts: "ca", "self",
    // "selfcn" (self-signed, its host only in its common name), "good" (a
    // server certificate); nothing for "".
    void InstallCaFile(const QString& parts);

    TestCertificates m_certificates;
    bool m_bCertificates = false;
    std::unique_ptr<TestSupport::InstallDir> m_pDir;
};

void TestNetwork::initTestCase()
{
    if (TestCertificates::Program().isEmpty())
        return; // the tests that need them skip
    m_bCertificates = m_certificates.Make();
    QVERIFY2(m_bCertificates, qPrintable(m_certificates.ErrorText()));
}

void TestNetwork::init()
{
    m_pDir = std::make_unique<TestSupport::InstallDir>();
    QVERIFY(m_pDir->isValid());
}

void TestNetwork::cleanup()
{
    m_pDir.reset();
}

void TestNetwork::InstallCaFile(const QString& parts)
{
    if (parts.isEmpty())
        return;
    QByteArray pem;
    for (const QString& part : parts.split('+')) {
        const QString path = part == "ca" ? m_certificates.CaPath()
            : part == "self"              ? m_certificates.CertificatePath(TestCertificates::SelfSigned)
            : part == "selfcn"            ? m_certificates.CertificatePath(TestCertificates::SelfSignedCommonNameOnly)
                                          : m_certificates.CertificatePath(TestCertificates::Good);
        pem += TestCertificates::ReadFile(path);
    }
    QVERIFY(TestFiles::WriteAll(m_pDir->filePath("UpdateCA.pem"), pem));
}

void TestNetwork::caFile_data()
{
    QTest::addColumn<QString>("content"); // what lies at <installation>/UpdateCA.pem
    QTest::addColumn<int>("certificates"); // -1: refused with one box

    QTest::newRow("no file: the system's roots alone") << "nothing" << 0;
    QTest::newRow("the CA") << "ca" << 1;
    QTest::newRow("the CA and a self-signed server") << "ca+self" << 2;
    QTest::newRow("CRLF line breaks") << "crlf" << 1;
    QTest::newRow("openssl's text before the PEM") << "text first" << 1;
    QTest::newRow("a certificate, then garbage") << "ca+garbage" << 1;
    QTest::newRow("other letter case is another file") << "lower case" << 0;
    QTest::newRow("empty") << "empty" << -1;
    QTest::newRow("garbage") << "garbage" << -1;
    QTest::newRow("DER instead of PEM") << "der" << -1;
    QTest::newRow("a private key only") << "key" << -1;
    QTest::newRow("a certificate cut in half") << "cut" << -1;
    QTest::newRow("a folder in its place") << "folder" << -1;
    QTest::newRow("a broken link in its place") << "dangling" << -1;
    QTest::newRow("longer than the bound") << "oversized" << -1;
}

void TestNetwork::caFile()
{
    if (!m_bCertificates)
        QSKIP("openssl is not installed");
    QFETCH(QString, content);
    QFETCH(int, certificates);

    const QString path = TestSupport::InstallDir::Current() + "/UpdateCA.pem";
    QCOMPARE(UpdateCaPath(m_pDir->path()), path);
    const QByteArray ca = TestCertificates::ReadFile(m_certificates.CaPath());
    const QByteArray self = TestCertificates::ReadFile(m_certificates.CertificatePath(TestCertificates::SelfSigned));
    const QMap<QString, QByteArray> files = {
        {"ca", ca},
        {"ca+self", ca + self},
        {"crlf", QByteArray(ca).replace("\n", "\r\n")},
        {"text first", "Certificate:\n    Data:\n        Version: 3 (0x2)\n" + ca},
        {"ca+garbage", ca + "\x01\x02 not a certificate\n"},
        {"empty", QByteArray()},
        {"garbage", QByteArray(3000, '\x07')},
        {"der", QSslCertificate(ca).toDer()},
        {"key", TestCertificates::ReadFile(m_certificates.KeyPath())},
        {"cut", ca.left(ca.size() / 2) + "\n-----END CERTIFICATE-----\n"},
        {"oversized", ca + QByteArray(int(kMaxUpdateCaBytes), '#')},
    };
    if (files.contains(content))
        QVERIFY(TestFiles::WriteAll(path, files.value(content)));
    else if (content == "lower case")
        QVERIFY(TestFiles::WriteAll(TestSupport::InstallDir::Current() + "/updateca.pem", ca));
    else if (content == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (content == "dangling")
        QVERIFY(QFile::link(m_pDir->filePath("gone.pem"), path));

    const CTlsTrust trust = CTlsTrust::Load(UpdateCaPath(m_pDir->path()));
    QCOMPARE(trust.Failure().IsFailure(), certificates < 0);
    QCOMPARE(trust.ExtraCertificates().size(), qMax(certificates, 0));
    if (certificates < 0)
        QCOMPARE(trust.Failure().kind, EFailure::CaFileUnreadable);
    // Whatever the file, peer and host are verified with secure protocols
    // only, on every request it is applied to.
    const QSslConfiguration configuration = trust.Configuration();
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(configuration.protocol(), QSsl::SecureProtocols);
    QNetworkRequest request(QUrl("https://127.0.0.1/pkg/client_v2.zip"));
    trust.Apply(request);
    QCOMPARE(request.sslConfiguration(), configuration);
    if (certificates <= 0)
        return;
    // The file's certificates come in addition to the system's roots, never instead.
    const QList<QSslCertificate> roots = configuration.caCertificates();
    for (const QSslCertificate& extra : trust.ExtraCertificates())
        QVERIFY(roots.contains(extra));
    for (const QSslCertificate& system : QSslConfiguration::systemCaCertificates())
        QVERIFY2(roots.contains(system), qPrintable(system.subjectDisplayName()));
}

void TestNetwork::tlsReasons_data()
{
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::addColumn<EFailure>("kind");

    using E = QSslError;
    using L = QList<QSslError::SslError>;
    QTest::newRow("issuer certificate missing") << L{E::UnableToGetIssuerCertificate} << EFailure::TlsUntrusted;
    QTest::newRow("untrusted self-signed root in the chain") << L{E::SelfSignedCertificateInChain}
                                                             << EFailure::TlsUntrusted;
    QTest::newRow("untrusted") << L{E::CertificateUntrusted} << EFailure::TlsUntrusted;
    QTest::newRow("not yet valid") << L{E::CertificateNotYetValid} << EFailure::TlsNotYetValid;
    QTest::newRow("another host's and expired: the host first") << L{E::CertificateExpired, E::HostNameMismatch}
                                                                << EFailure::TlsOtherHost;
    QTest::newRow("self-signed for another host: the host first") << L{E::SelfSignedCertificate, E::HostNameMismatch}
                                                                  << EFailure::TlsOtherHost;
    QTest::newRow("untrusted and expired: the issuer first")
        << L{E::CertificateExpired, E::UnableToGetLocalIssuerCertificate} << EFailure::TlsUntrusted;
    QTest::newRow("revoked: Qt's words") << L{E::CertificateRevoked} << EFailure::TlsRefused;
    QTest::newRow("no error named: still refused") << L{} << EFailure::TlsRefused;
}

void TestNetwork::tlsReasons()
{
    QFETCH(QList<QSslError::SslError>, errors);
    QFETCH(EFailure, kind);
    QList<QSslError> list;
    for (QSslError::SslError error : errors)
        list.append(QSslError(error));
    const CFailure failure = TlsFailure(list, "updates.example.test");
    QCOMPARE(failure.kind, kind);
    // Its box and exit status: failureTexts.
    QCOMPARE(TlsFailureReason(list, "updates.example.test"), FailureReason(failure));
    if (kind == EFailure::TlsRefused && !list.isEmpty())
        QVERIFY(FailureText(failure).endsWith(list.first().errorString()));
}

// Real nginx over https with certificates made by openssl: each bad one is
// refused with its reason, for the package and its signature alike, and
// trusted once it is in "UpdateCA.pem".
void TestNetwork::handshake_data()
{
    QTest::addColumn<int>("server");     // TestCertificates::Kind
    QTest::addColumn<QString>("host");   // how the URL names 127.0.0.1
    QTest::addColumn<QString>("caFile"); // parts of UpdateCA.pem
    QTest::addColumn<int>("redirectTo"); // -1: none; else the kind of a second server, named localhost
    QTest::addColumn<EFailure>("failure");

    const QString ip("127.0.0.1");
    QTest::newRow("CA-signed, CA in UpdateCA.pem") << int(Kind::Good) << ip << "ca" << -1 << EFailure::None;
    QTest::newRow("CA-signed, no UpdateCA.pem") << int(Kind::Good) << ip << "" << -1 << EFailure::TlsUntrusted;
    QTest::newRow("CA-signed, only another certificate trusted")
        << int(Kind::Good) << ip << "self" << -1 << EFailure::TlsUntrusted;
    QTest::newRow("expired, its CA trusted") << int(Kind::Expired) << ip << "ca" << -1 << EFailure::TlsExpired;
    QTest::newRow("another host's, its CA trusted") << int(Kind::OtherHost) << ip << "ca" << -1
                                                    << EFailure::TlsOtherHost;
    QTest::newRow("self-signed, not trusted") << int(Kind::SelfSigned) << ip << "" << -1 << EFailure::TlsSelfSigned;
    QTest::newRow("self-signed, in UpdateCA.pem") << int(Kind::SelfSigned) << ip << "self" << -1 << EFailure::None;
    QTest::newRow("redirect to another trusted host") << int(Kind::Good) << ip << "ca" << int(Kind::Good)
                                                      << EFailure::None;
    QTest::newRow("redirect from a good host to a self-signed one")
        << int(Kind::Good) << ip << "ca" << int(Kind::SelfSigned) << EFailure::TlsSelfSigned;
    // Qt 5 takes the common name when no subjectAltName names the host; an
    // update does not, even for a certificate it trusts by name.
    QTest::newRow("the address only in the common name, its CA trusted")
        << int(Kind::CommonNameOnly) << ip << "ca" << -1 << EFailure::TlsOtherHost;
    QTest::newRow("the name only in the common name, itself in UpdateCA.pem")
        << int(Kind::SelfSignedCommonNameOnly) << "localhost" << "selfcn" << -1 << EFailure::TlsOtherHost;
    QTest::newRow("the address only as a DNS name, its CA trusted")
        << int(Kind::AddressAsDnsName) << ip << "ca" << -1 << EFailure::TlsOtherHost;
}

void TestNetwork::handshake()
{
    if (!m_bCertificates)
        QSKIP("openssl is not installed");
    if (NginxServer::Program().isEmpty())
        QSKIP("nginx is not installed (scripts/deps.sh installs nginx-light)");
    QFETCH(int, server);
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(int, redirectTo);
    QFETCH(EFailure, failure);

    const QByteArray package = QByteArray(100000, 'p') + "end";
    NginxServer first;
    NginxServer second;
    QString expectedHost = host;
    first.UseTls(m_certificates.CertificatePath(Kind(server)), m_certificates.KeyPath());
    if (redirectTo >= 0) {
        second.UseTls(m_certificates.CertificatePath(Kind(redirectTo)), m_certificates.KeyPath());
        QVERIFY(second.AddFile("client_v2.zip", package));
        QVERIFY2(second.Start(), qPrintable(second.ErrorText()));
        first.ExtraServerConfig("location = /client_v2.zip { return 302 "
                                + second.Url("/client_v2.zip", "localhost").toLatin1() + "; }");
        expectedHost = "localhost";
    }
    const QByteArray signature = "untrusted comment: signature from minisign secret key\nRWQ...\n";
    QVERIFY(first.AddFile("client_v2.zip", package) && first.AddFile("client_v2.zip.minisig", signature));
    QVERIFY2(first.Start(), qPrintable(first.ErrorText()));
    InstallCaFile(caFile);
    const CTlsTrust trust = CTlsTrust::Load(UpdateCaPath(m_pDir->path()));
    QVERIFY(!trust.Failure().IsFailure());
    if (redirectTo < 0) {
        // The package's signature comes through the same check.
        QNetworkAccessManager manager;
        CSignatureFetch fetch;
        fetch.SetStallTimeout(kWaitMs);
        QSignalSpy fetched(&fetch, &CSignatureFetch::SignalSignatureFetched);
        fetch.Start(&manager, first.Url("/client_v2.zip.minisig", host), trust);
        QVERIFY(fetched.wait(kWaitMs));
        QCOMPARE(fetch.Failure().kind, failure);
        QCOMPARE(fetch.SignatureText(), failure == EFailure::None ? signature : QByteArray());
        QCOMPARE(fetch.Failure().details.value(0), failure == EFailure::None ? QString() : host);
    }

    // Retries on: a refused certificate is still never tried again.
    const Fetched fetched = Fetch(first.Url("/client_v2.zip", host), trust, nullptr, 2);
    QCOMPARE(fetched.failure.kind, failure);
    QCOMPARE(fetched.retries, 0);
    if (failure == EFailure::None) {
        QVERIFY(fetched.body == package);
        return;
    }
    QCOMPARE(fetched.errors, 1);
    QCOMPARE(fetched.failure.details.value(0), expectedHost);
    QVERIFY(FailureText(fetched.failure).startsWith("Update failed, error Type:"));
    QVERIFY(FailureText(fetched.failure).contains(expectedHost));
}

void TestNetwork::hostInAltNames_data()
{
    QTest::addColumn<QStringList>("entries"); // "DNS:..." and "IP:..."
    QTest::addColumn<QString>("host");        // as QUrl::host() gives it
    QTest::addColumn<bool>("named");

    const QString host("updates.example.test");
    QTest::newRow("a DNS entry") << QStringList{"DNS:other.test", "DNS:updates.example.test"} << host << true;
    QTest::newRow("letter case does not count") << QStringList{"DNS:Updates.Example.TEST"} << host << true;
    QTest::newRow("the host with its root dot") << QStringList{"DNS:updates.example.test"} << host + '.' << true;
    QTest::newRow("another name") << QStringList{"DNS:other.example.test"} << host << false;
    QTest::newRow("a name of which the host is a part") << QStringList{"DNS:example.test"} << host << false;
    QTest::newRow("a wildcard takes one label") << QStringList{"DNS:*.example.test"} << host << true;
    QTest::newRow("a wildcard takes no dot") << QStringList{"DNS:*.test"} << "a.example.test" << false;
    QTest::newRow("a wildcard takes no two labels") << QStringList{"DNS:*.example.test"} << "a.updates.example.test"
                                                    << false;
    QTest::newRow("a wildcard is no empty label") << QStringList{"DNS:*.example.test"} << "example.test" << false;
    QTest::newRow("a wildcard inside a label") << QStringList{"DNS:up*.example.test"} << host << false;
    QTest::newRow("an international name by its ACE form")
        << QStringList{"DNS:xn--bcher-kva.example.test"} << QString::fromUtf8("b\xc3\xbc" "cher.example.test") << true;
    QTest::newRow("an address among the IP entries") << QStringList{"IP:127.0.0.1"} << "127.0.0.1" << true;
    QTest::newRow("an address only as a DNS entry") << QStringList{"DNS:127.0.0.1"} << "127.0.0.1" << false;
    QTest::newRow("a wildcard never names an address") << QStringList{"DNS:*.0.0.1"} << "127.0.0.1" << false;
    QTest::newRow("IPv6 written another way") << QStringList{"IP:0:0:0:0:0:0:0:1"} << "::1" << true;
}

void TestNetwork::hostInAltNames()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, host);
    QFETCH(bool, named);
    QMultiMap<QSsl::AlternativeNameEntryType, QString> altNames;
    for (const QString& entry : entries)
        altNames.insert(entry.startsWith("IP:") ? QSsl::IpAddressEntry : QSsl::DnsEntry,
                        entry.mid(entry.indexOf(':') + 1));
    QCOMPARE(IsHostInAltNames(altNames, host), named);
}

// The failures these pieces report: the fixed sentence of a signature of
// another file, the box each kind opens with, its exit code, and a Chinese
// text that keeps the detail.
void TestNetwork::failureTexts_data()
{
    QTest::addColumn<EFailure>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("chinese"); // the whole text under the Chinese translation; empty: not given

    const QString refused("Update failed! ");
    const QString download("Update failed, error Type:");
    QTest::newRow("signature of another file") << EFailure::SignatureOtherFile << "" << refused << -1
                                               << QString::fromUtf8("更新失败！签名属于另一个文件。");
    QTest::newRow("unreadable UpdateCA.pem") << EFailure::CaFileUnreadable << "" << refused << -1 << QString();
    QTest::newRow("no signature") << EFailure::NoSignature << "" << refused << -1 << QString();
    QTest::newRow("unreadable signature") << EFailure::SignatureUnreadable << "" << refused << -1 << QString();
    QTest::newRow("legacy signature") << EFailure::LegacySignature << "" << refused << -1 << QString();
    QTest::newRow("signed by another key") << EFailure::OtherKey << "" << refused << -1 << QString();
    QTest::newRow("signature mismatch") << EFailure::SignatureMismatch << "" << refused << -1 << QString();
    QTest::newRow("unreadable key") << EFailure::KeyUnreadable << "" << refused << -1 << QString();
    QTest::newRow("older release") << EFailure::OlderRelease << "" << refused << -1 << QString();
    QTest::newRow("no timestamp") << EFailure::NoTimestamp << "" << refused << -1 << QString();
    QTest::newRow("unreadable stamp") << EFailure::StampUnreadable << "" << refused << -1 << QString();
    QTest::newRow("coded answer") << EFailure::CodedAnswer << "gzip" << download << 0 << QString();
    QTest::newRow("proxy refused") << EFailure::ProxyRefused << "10.0.0.8:3128" << download << 0 << QString();
    QTest::newRow("untrusted issuer") << EFailure::TlsUntrusted << "example.test" << download << 0 << QString();
    QTest::newRow("expired") << EFailure::TlsExpired << "example.test" << download << 0
                             << QString::fromUtf8("更新失败，错误类型：example.test 的证书已过期。");
    QTest::newRow("not yet valid") << EFailure::TlsNotYetValid << "example.test" << download << 0 << QString();
    QTest::newRow("another host's") << EFailure::TlsOtherHost << "example.test" << download << 0 << QString();
    QTest::newRow("self-signed") << EFailure::TlsSelfSigned << "example.test" << download << 0 << QString();
    QTest::newRow("refused otherwise") << EFailure::TlsRefused << "example.test" << download << 0 << QString();
    // The network library's text is appended as it came, in any language.
    QTest::newRow("network error: the opening, then the error as it came")
        << EFailure::Network << "Connection refused" << download << 0
        << QString::fromUtf8("更新失败，错误类型：Connection refused");
    QTest::newRow("damaged archive") << EFailure::ArchiveDamaged << "" << refused << 0
                                     << QString::fromUtf8("更新失败！更新包已损坏。");
    QTest::newRow("no installer: the opening alone, its blank kept") << EFailure::NoInstaller << "" << refused << -1
                                                                     << QString::fromUtf8("更新失败！");
}

// What the notice box reads: the translated opening, then the reason as
// FailureReason gives it, with nothing between.
void TestNetwork::failureTexts()
{
    QFETCH(EFailure, kind);
    QFETCH(QString, detail);
    QFETCH(QString, opening);
    QFETCH(int, exitCode);
    QFETCH(QString, chinese);
    const CFailure failure(kind, detail.isEmpty() ? QStringList() : QStringList{detail, "Qt's words"});
    const QString reason = FailureReason(failure);
    QVERIFY2(reason.contains(detail), qPrintable(reason));
    QCOMPARE(FailureText(failure), opening + reason);
    if (kind == EFailure::SignatureOtherFile)
        QCOMPARE(FailureText(failure), QString("Update failed! The signature belongs to another file."));
    QCOMPARE(FailureExitCode(kind), exitCode);

    const QString binDir = qEnvironmentVariable("UPDATE_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("UPDATE_BIN_DIR is not set (run through ctest)");
    QTranslator translator;
    QVERIFY(translator.load(binDir + "/Language/Language_zh_CN/update_zh_CN.qm"));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString translatedReason = FailureReason(failure);
    const QString translated = FailureText(failure);
    QCoreApplication::removeTranslator(&translator);
    // Our own reasons have a Chinese text; the network library's words stay as they came.
    if (reason != detail)
        QVERIFY2(translatedReason != reason && translatedReason.contains(detail), qPrintable(translatedReason));
    const QString chineseOpening = QString::fromUtf8(opening == QLatin1String("Update failed! ") ? "更新失败！" : "更新失败，错误类型：");
    QCOMPARE(translated, chineseOpening + translatedReason);
    if (!chinese.isEmpty())
        QCOMPARE(translated, chinese);
}

// What the system's settings (here the environment) make of a URL once
// start-up has said to use them.
void TestNetwork::proxyFromEnvironment_data()
{
    QTest::addColumn<QString>("httpProxy");
    QTest::addColumn<QString>("httpsProxy");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // "user:password@host:port", "host:port", or "" for none

    const QString http("http://proxy.test:3128");
    const QString url("http://updates.test/pkg/client_v2.zip");
    QTest::newRow("http_proxy") << http << "" << "" << url << "proxy.test:3128";
    QTest::newRow("credentials in the URL, percent-decoded")
        << "http://us%40er:p%3Ass@proxy.test:3128" << "" << "" << url << "us@er:p:ss@proxy.test:3128";
    QTest::newRow("https_proxy for https") << http << "http://tls.test:8080" << ""
                                           << "https://updates.test/pkg/client_v2.zip" << "tls.test:8080";
    QTest::newRow("https without https_proxy: http_proxy")
        << http << "" << "" << "https://updates.test/pkg/client_v2.zip" << "proxy.test:3128";
    QTest::newRow("no_proxy names the host") << http << "" << "updates.test" << url << "";
    QTest::newRow("no_proxy names the domain") << http << "" << ".test" << url << "";
    QTest::newRow("no_proxy in a list") << http << "" << "intranet.example,updates.test" << url << "";
    QTest::newRow("no_proxy for another host") << http << "" << "intranet.example" << url << "proxy.test:3128";
    QTest::newRow("nothing set") << "" << "" << "" << url << "";
    QTest::newRow("loopback never goes through a proxy")
        << http << "" << "" << "http://127.0.0.1:8080/pkg/client_v2.zip" << "";
}

void TestNetwork::proxyFromEnvironment()
{
    QFETCH(QString, httpProxy);
    QFETCH(QString, httpsProxy);
    QFETCH(QString, noProxy);
    QFETCH(QString, url);
    QFETCH(QString, proxy);

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    UseSystemProxies();
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    ProxyEnvironment env(httpProxy, noProxy);
    if (!httpsProxy.isEmpty())
        qputenv("https_proxy", httpsProxy.toLocal8Bit());
    else
        qunsetenv("https_proxy");
    const QNetworkProxy first = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url))).value(0);
    QString found;
    if (first.type() == QNetworkProxy::HttpProxy) {
        found = CProxyAuth::ProxyName(first);
        if (!first.user().isEmpty())
            found = first.user() + ':' + first.password() + '@' + found;
    }
    QCOMPARE(found, proxy);
}

// tinyproxy with Basic authentication between the update and nginx.
void TestNetwork::throughProxy_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("server");       // TestCertificates::Kind for https
    QTest::addColumn<QString>("inUrl");    // password in the proxy URL: "", "right", "wrong"
    QTest::addColumn<QString>("answer");   // what the asker does: "right", "wrong", "cancel"
    QTest::addColumn<int>("requests");     // each in a manager of its own
    QTest::addColumn<bool>("asked");
    QTest::addColumn<EFailure>("failure"); // None: every request brought the package

    const int good = int(Kind::Good);
    const EFailure none = EFailure::None;
    QTest::newRow("https through CONNECT, credentials in the proxy URL")
        << true << good << "right" << "cancel" << 1 << false << none;
    QTest::newRow("https through CONNECT: the certificate is still checked end to end")
        << true << int(Kind::SelfSigned) << "right" << "cancel" << 1 << false << EFailure::TlsSelfSigned;
    QTest::newRow("http, asked once for two requests") << false << good << "" << "right" << 2 << true << none;
    QTest::newRow("https, asked once for two requests") << true << good << "" << "right" << 2 << true << none;
    QTest::newRow("http, asking cancelled: not asked again for the next request")
        << false << good << "" << "cancel" << 2 << true << EFailure::ProxyRefused;
    QTest::newRow("https, asking cancelled") << true << good << "" << "cancel" << 1 << true << EFailure::ProxyRefused;
    QTest::newRow("http, the password given refused, also for the next request")
        << false << good << "" << "wrong" << 2 << true << EFailure::ProxyRefused;
    QTest::newRow("https, the password given refused")
        << true << good << "" << "wrong" << 1 << true << EFailure::ProxyRefused;
}

void TestNetwork::throughProxy()
{
    if (TinyProxy::Program().isEmpty())
        QSKIP("tinyproxy is not installed (scripts/deps.sh installs tinyproxy-bin)");
    if (NginxServer::Program().isEmpty())
        QSKIP("nginx is not installed (scripts/deps.sh installs nginx-light)");
    QFETCH(bool, tls);
    QFETCH(int, server);
    QFETCH(QString, inUrl);
    QFETCH(QString, answer);
    QFETCH(int, requests);
    QFETCH(bool, asked);
    QFETCH(EFailure, failure);
    if (tls && !m_bCertificates)
        QSKIP("openssl is not installed");

    const QByteArray package = QByteArray(200000, 'q') + "end";
    NginxServer nginx;
    if (tls)
        nginx.UseTls(m_certificates.CertificatePath(Kind(server)), m_certificates.KeyPath());
    QVERIFY(nginx.AddFile("client_v2.zip", package));
    QVERIFY2(nginx.Start(), qPrintable(nginx.ErrorText()));
    TinyProxy proxy(kProxyUser, kProxyPassword);
    QVERIFY2(proxy.Start(), qPrintable(proxy.ErrorText()));
    InstallCaFile(tls ? "ca" : "");
    const CTlsTrust trust = CTlsTrust::Load(UpdateCaPath(m_pDir->path()));

    UseSystemProxies();
    const QString password = inUrl == "right" ? kProxyPassword : "Wr0ngPass";
    ProxyEnvironment env(proxy.Url(inUrl.isEmpty() ? QString() : kProxyUser, password));
    int asks = 0;
    QString askingProxy;
    CProxyAuth auth([&](const QNetworkProxy& asking, QString* user, QString* typed) {
        ++asks;
        askingProxy = CProxyAuth::ProxyName(asking);
        *user = kProxyUser;
        *typed = answer == "right" ? kProxyPassword : "Wr0ngPass";
        return answer != "cancel";
    });

    LogCapture log;
    const QString url = nginx.Url("/client_v2.zip", TestCertificates::TestHostName());
    for (int i = 0; i < requests; ++i) {
        const Fetched fetched = Fetch(url, trust, &auth);
        const CFailure got = fetched.failure;
        QCOMPARE(got.kind, failure);
        if (failure == EFailure::None) {
            QVERIFY(fetched.body == package);
            continue;
        }
        QCOMPARE(fetched.errors, 1);
        QVERIFY(fetched.body.isEmpty());
        const QString named = failure == EFailure::ProxyRefused ? QString("127.0.0.1:%1").arg(proxy.Port())
                                                                : TestCertificates::TestHostName();
        QVERIFY2(FailureText(got).contains(named), qPrintable(FailureText(got)));
    }
    QCOMPARE(asks, asked ? 1 : 0);
    QCOMPARE(auth.Asked(), asked);
    if (asked)
        QCOMPARE(askingProxy, QString("127.0.0.1:%1").arg(proxy.Port()));
    // Every request went through the proxy, to the server by its name.
    const QString target = QString("%1:%2").arg(TestCertificates::TestHostName()).arg(nginx.Port());
    if (failure == EFailure::None || failure == EFailure::TlsSelfSigned)
        QVERIFY2(proxy.Tunnels().contains(target), qPrintable(proxy.Tunnels().join(' ')));
    QVERIFY(!log.Text().contains(kProxyPassword));
    QVERIFY(!log.Text().contains("Wr0ngPass"));
}

void TestNetwork::credentialsOnlyForTheProxy_data()
{
    QTest::addColumn<QString>("path");   // "tunnel": https through tinyproxy; "plain": http through it; "direct": no proxy
    QTest::addColumn<int>("status");     // what the hostile server answers
    QTest::addColumn<int>("asks");
    QTest::addColumn<EFailure>("failure");

    const EFailure server = EFailure::HttpStatus;
    QTest::newRow("https inside the tunnel answers 401") << "tunnel" << 401 << 1 << server;
    // Plain http comes back on the proxy's own connection: its 407 is the
    // proxy's to answer, and the credentials go to the proxy, not beyond.
    QTest::newRow("plain http through the proxy: a 407 is the proxy's")
        << "plain" << 407 << 1 << EFailure::ProxyRefused;
    QTest::newRow("direct http server answers 401") << "direct" << 401 << 0 << server;
}

// Hostile servers ask for credentials: whatever the user typed for the proxy
// never reaches them, no dialog opens for them, and the failure is the
// server's answer, not the proxy's.
void TestNetwork::credentialsOnlyForTheProxy()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, asks);
    QFETCH(EFailure, failure);
    const bool tls = path == "tunnel";
    const bool proxied = path != "direct";
    if (tls && !m_bCertificates)
        QSKIP("openssl is not installed");
    if (path != "direct" && TinyProxy::Program().isEmpty())
        QSKIP("tinyproxy is not installed (scripts/deps.sh installs tinyproxy-bin)");

    LocalHttpRoute asking = LocalHttpRoute::Status(status, "who are you?");
    asking.reason = status == 407 ? "Proxy Authentication Required" : "Unauthorized";
    asking.headers.append(qMakePair(QByteArray(status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate"),
                                    QByteArray("Basic realm=\"give it to me\"")));
    LocalHttpServer hostile;
    if (tls)
        QVERIFY(hostile.UseTls(m_certificates.CertificatePath(Kind::Good), m_certificates.KeyPath()));
    QVERIFY(hostile.Start());
    hostile.SetRoute("/pkg/client_v2.zip", asking);
    const QString host = proxied ? TestCertificates::TestHostName() : QString("127.0.0.1");
    const QString url = QString("%1://%2:%3/pkg/client_v2.zip").arg(tls ? "https" : "http", host).arg(hostile.serverPort());
    InstallCaFile(tls ? "ca" : "");
    const CTlsTrust trust = CTlsTrust::Load(UpdateCaPath(m_pDir->path()));

    TinyProxy proxy(kProxyUser, kProxyPassword);
    if (proxied)
        QVERIFY2(proxy.Start(), qPrintable(proxy.ErrorText()));
    UseSystemProxies();
    ProxyEnvironment env(proxied ? proxy.Url() : QString());
    int asked = 0;
    CProxyAuth auth([&asked](const QNetworkProxy&, QString* user, QString* password) {
        ++asked;
        *user = kProxyUser;
        *password = kProxyPassword;
        return true;
    });
    const Fetched fetched = Fetch(url, trust, &auth);

    // The harm first: nothing the user typed reached the server.
    QVERIFY(!hostile.Requests().isEmpty());
    for (int i = 0; i < hostile.Requests().size(); ++i) {
        QCOMPARE(hostile.RequestHeader(i, "Proxy-Authorization"), QByteArray());
        QCOMPARE(hostile.RequestHeader(i, "Authorization"), QByteArray());
    }
    QCOMPARE(asked, asks);
    QCOMPARE(fetched.errors, 1);
    QCOMPARE(fetched.failure.kind, failure);
    if (failure == EFailure::HttpStatus)
        QCOMPARE(fetched.failure.details.value(0), QString::number(status));
    if (proxied)
        QVERIFY2(proxy.Tunnels().contains(QString("%1:%2").arg(host).arg(hostile.serverPort())),
                 qPrintable(proxy.Tunnels().join(' ')));
}

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
