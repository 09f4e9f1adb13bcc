// The VNC manager's decisions: what a DISPLAYLIST reply and a process listing yield, who sees
// which shared desktop, the desktop limit, the SHARE parameters and the remote command lines;
// and which failure a listing reports when its exchanges, sent together, fail.
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/desktop/parsers.h"
#include "client/logging.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

using namespace orben;

namespace {
// Checks the parsing and decision functions behind the VNC manager with fixed replies and
// listings, then one whole refresh against a small server on this machine. The data-driven tests
// pair an input with the expected result, and kUsers is the user list they share. The refresh runs
// on a second thread while the test's thread serves the replies, so that thread has to keep its
// event loop going. The port lookup is also run in a real bash, with its own process table in
// place of ps.
const UserMap kUsers = user_map({{"anna", "Anna A", "1001"}, {"ben", "Ben B", "1002"}, {"cleo", "", "1003"}});

// A TurboVNC Xvnc line of `ps auxnww`; START (ninth column) is 13:05.
QString xvnc_line(const QString& uid, const QString& display, int port, const QString& geometry = "1920x1080") {
    // The "Xvnc :3" part stays the same whatever display is passed, so a test that expects
    // login01:30 shows that the display is read from the desktop title. The uid stands in the
    // first column, where ps puts the user.
    return uid +
           "  4242  0.3  1.2 215000 48000 ?  Sl  13:05  0:02 /opt/TurboVNC/bin/Xvnc :3 -desktop TurboVNC: " + display +
           " (x) -auth /home/x/.Xauthority -geometry " + geometry + " -depth 24 -rfbport " + QString::number(port) +
           " -fp catalogue";
}

// The owner must be in kUsers, as the result of find_user is dereferenced unchecked. Address and
// port are the same for each display, so tests must tell these sessions apart by display.
SharedSession shared(const QString& owner_uid, const QString& display, QMap<QString, ShareType> shares) {
    return SharedSession(*find_user(kUsers, owner_uid), display, "1920x1080", "10:42", "10.1.20.5", 5903, shares);
}
// A session manager on 127.0.0.1 that answers each command with its reply after a pause
// (on the thread that made it, which must run its event loop).
class SlowSessionManager : public QObject {
public:
    // Listens on a port the system picks, so parallel runs don't collide; port() tells the client
    // which one it is.
    SlowSessionManager(QMap<QByteArray, QByteArray> replies, int pause_ms)
        : m_replies(std::move(replies)), m_pause_ms(pause_ms) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    // "<mac> <time> <command> <uid>": answered once the command word is in.
    void take(QTcpSocket* socket) {
        // TCP may deliver a command in pieces, so the bytes are gathered per socket until there is
        // enough to read.
        QByteArray& message = m_messages[socket];
        message += socket->readAll();
        const QList<QByteArray> words = message.split(' ');
        // Four words mean that a blank follows the third, so the command is complete; with three,
        // "DISPLAY" could still be the start of "DISPLAYLIST". Data arriving after the reply was
        // scheduled must not cause a second one.
        if (words.size() < 4 || m_answered.contains(socket))
            return;
        m_answered << socket;
        const QByteArray reply = m_replies.value(words[2]);
        // With the socket as its context the timer doesn't fire once the socket is gone. A command
        // without an entry in the map gets an empty reply.
        QTimer::singleShot(m_pause_ms, socket, [socket, reply] {
            socket->write(reply);
            // Closes only after the pending bytes are written, so the client gets the whole reply
            // and then the end of the stream.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QMap<QByteArray, QByteArray> m_replies;
    int m_pause_ms;
    QMap<QTcpSocket*, QByteArray> m_messages;
    QList<QTcpSocket*> m_answered;
};

} // namespace

// Lets a list of share rows be a test data column; it has to stand before the first use of the
// type in addColumn or QFETCH.
Q_DECLARE_METATYPE(QList<UserShareInfo>)

class TestVncManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_loglevel(LogLevel::ERROR); }

    void displayList_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<QStringList>("shares"); // of the first entry: "uid=Type"
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("port");
        QTest::newRow("no shares") << QByteArray("[]\n") << QStringList{} << QStringList{} << "" << 0;
        // After the six fixed fields come pairs of uid and letter: V gives View, F gives Full and
        // another letter, here x, gives None. The uid 1004 is kept although kUsers doesn't have
        // it.
        QTest::newRow("letters") << QByteArray(
                                        "[('1001', 'login01:3', '1920x1080', '10:42', '10.1.20.5', 5903, '1002', 'V', "
                                        "'1003', 'F', '1004', 'x')]")
                                 << QStringList{"login01:3"} << QStringList{"1002=View", "1003=Full", "1004=None"}
                                 << "anna" << 5903;
        // The ninth item, 1003, has no letter and is dropped while the pair before it stays. The
        // port may also come as a quoted string.
        QTest::newRow("odd pair ignored")
            << QByteArray("[('1001', 'login01:3', '1x1', '10:42', '10.1.20.5', '5903', '1002', 'V', '1003')]")
            << QStringList{"login01:3"} << QStringList{"1002=View"} << "anna" << 5903;
        // The first entry has five fields and no port, the second an owner missing from kUsers.
        // Both are passed over without losing the third.
        QTest::newRow("short and unknown owner skipped")
            << QByteArray("[('1001', 'login01:3', '1x1', '10:42', '10.1.20.5'), "
                          "('999', 'login01:4', '1x1', '10:42', '10.1.20.5', 5904), "
                          "('1002', 'login01:5', '1x1', '10:42', '10.1.20.5', 5905)]")
            << QStringList{"login01:5"} << QStringList{} << "ben" << 5905;
    }
    void displayList() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, displays);
        const QList<SharedSession> sessions = shared_sessions_from_reply(reply, kUsers);
        QStringList got;
        for (const SharedSession& s : sessions)
            got << s.display;
        QCOMPARE(got, displays);
        // Rows without a session have nothing more to compare, and sessions[0] would be out of
        // range.
        if (sessions.isEmpty())
            return;
        QStringList shares;
        // QMap walks its keys in order, so the expected shares are listed by ascending uid.
        for (auto it = sessions[0].shares.begin(); it != sessions[0].shares.end(); ++it)
            shares << it.key() + "=" + share_type_text(it.value());
        QTEST(shares, "shares");
        QTEST(sessions[0].owner.user, "owner");
        QTEST(sessions[0].hostPort, "port");
    }

    // A reply that is no list of desktops is the session manager failing, not "no shares".
    void displayListFailures_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::newRow("failed mac") << QByteArray("FAILED MAC\n") << int(SessionManagerError::Kind::SIGNATURE);
        QTest::newRow("blank") << QByteArray("  \n") << int(SessionManagerError::Kind::CLOSED);
        // The text breaks off inside a tuple; it must count as unreadable and not yield the part
        // that came before.
        QTest::newRow("not a literal") << QByteArray("[('1001', ") << int(SessionManagerError::Kind::UNREADABLE);
    }
    void displayListFailures() {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        try {
            (void)shared_sessions_from_reply(reply, kUsers);
            // Reached only if nothing was thrown, which would mean a failed reply passes for a
            // list.
            QFAIL("the reply was taken");
        } catch (const SessionManagerError& e) {
            QCOMPARE(int(e.kind()), kind);
        }
    }

    // A listing asks for everything at once; the failure it reports is the first one in the
    // order user list, desktop list, process listing, whichever came first in time (here the
    // process listing fails at once: the connection has no transport).
    void refreshReportsFailuresInOrder_data() {
        QTest::addColumn<QByteArray>("users");
        QTest::addColumn<QByteArray>("desktops");
        QTest::addColumn<bool>("session_manager_failed");
        QTest::addColumn<QString>("failure");
        const QByteArray users = "[('anna', 'Anna A', '1001')]";
        // The user list comes first in the order, so its refusal is reported although the process
        // listing has failed as well.
        QTest::newRow("user list refused") << QByteArray(FAILED_MAC) << QByteArray("[]") << true << "USERLIST";
        QTest::newRow("desktop list refused") << users << QByteArray(FAILED_MAC) << true << "DISPLAYLIST";
        // With both replies good the process listing's failure is the one left, and it is no
        // SessionManagerError.
        QTest::newRow("both answered") << users << QByteArray("[]") << false << "closed";
    }
    void refreshReportsFailuresInOrder() {
        QFETCH(QByteArray, users);
        QFETCH(QByteArray, desktops);
        QFETCH(bool, session_manager_failed);
        QFETCH(QString, failure);
        // The pause of 200 ms makes both replies arrive well after the process listing has failed,
        // so reporting by time would give the wrong failure.
        SlowSessionManager service({{"USERLIST", users}, {"DISPLAYLIST", desktops}}, 200);
        auto manager = std::make_shared<SessionManager>(Configuration{}, "1001", service.port(), QByteArray(64, 'k'));
        ConnectionInfo info{LoginInfo{"anna", "pw"}, "1001", "login1-pallix", "10.1.20.10", 10080, 10022};
        // The null transport is what makes the process listing fail at once.
        auto connection = std::make_shared<HpcConnection>(nullptr, info, manager);
        VncManager vnc(
            connection, [](const QString&, int) {}, VncManager::Listing::LATER);
        std::atomic<bool> done{false};
        std::exception_ptr error;
        // refresh() waits for replies that this thread has to send, so calling it here would block
        // the server it waits for.
        std::thread listing([&] {
            try {
                vnc.refresh();
            } catch (...) {
                // An exception leaving a std::thread would end the program, so it is carried over
                // to the test's thread.
                error = std::current_exception();
            }
            // Set last, after the error is stored. The error itself needs no lock, as it is read
            // only after the join.
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the service answers on this thread
        listing.join();
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const SessionManagerError& e) {
            // The exception's type tells which side failed, and its text must name the exchange:
            // for a refused user list, USERLIST and not DISPLAYLIST.
            QVERIFY2(session_manager_failed, e.what());
            QCOMPARE(int(e.kind()), int(SessionManagerError::Kind::SIGNATURE));
            QVERIFY2(QString::fromUtf8(e.what()).contains(failure), e.what());
        } catch (const std::exception& e) {
            QVERIFY2(!session_manager_failed, e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(failure), e.what());
        }
        QVERIFY(vnc.sessions().isEmpty()); // nothing listed
    }

    void ownedListing_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("displays");
        // Displays 3 and 30 share a beginning, so this also shows that the longer number isn't cut
        // short.
        QTest::newRow("own desktops") << "1001"
                                      << xvnc_line("1001", "login01:3", 5903) + "\n" +
                                             xvnc_line("1001", "login01:30", 5930)
                                      << QStringList{"login01:3", "login01:30"};
        // Another user's process is ignored even though everything else matches.
        QTest::newRow("other user") << "1001" << xvnc_line("1002", "login01:4", 5904) << QStringList{};
        // Renaming the option leaves the number in the line, but without -rfbport it doesn't count
        // as a port and the entry is left out.
        QTest::newRow("no port") << "1001" << QString(xvnc_line("1001", "login01:3", 5903)).replace("-rfbport", "-x")
                                 << QStringList{};
        QTest::newRow("no display, next line kept")
            << "1001" << xvnc_line("1001", "host:3", 5903) + "\n" + xvnc_line("1001", "login01:5", 5905)
            << QStringList{"login01:5"};
        // The uid is the user's but the session manager does not know it.
        QTest::newRow("uid not in map") << "1009" << xvnc_line("1009", "login01:3", 5903) << QStringList{};
    }
    void ownedListing() {
        QFETCH(QString, listing);
        QFETCH(QStringList, displays);
        QFETCH(QString, uid);
        // Of the desktops listed in the rows only login01:30 is in the shared list, so it alone is
        // expected to say "Yes" below.
        const QList<SharedSession> all = {shared("1001", "login01:30", {{"1002", ShareType::VIEW}})};
        const QList<OwnedSession> owned = owned_sessions_from_listing(listing, uid, kUsers, "10.1.20.10", all);
        QStringList got;
        for (const OwnedSession& s : owned) {
            got << s.display;
            // The address is the one passed in, since a process line doesn't hold it.
            QCOMPARE(s.hostAddr, QString("10.1.20.10"));
            QCOMPARE(s.created, QString("13:05"));
            QCOMPARE(s.geo, QString("1920x1080"));
            QCOMPARE(s.is_shared(), QString(s.display == "login01:30" ? "Yes" : "No"));
            // VNC ports are 5900 plus the display number: login01:30 gives 5930. This ties port
            // and display to the same line of the listing.
            QCOMPARE(s.hostPort, 5900 + s.display.section(':', 1).toInt());
        }
        QCOMPARE(got, displays);
    }

    void sharedWithUser() {
        const QList<SharedSession> all = {
            shared("1001", "login01:3", {{"1002", ShareType::VIEW}, {"1003", ShareType::FULL}}),
            shared("1002", "login01:4", {{"1003", ShareType::VIEW}}), // ben's own desktop
            shared("1003", "login01:5", {{"1001", ShareType::VIEW}}), // not shared with ben
        };
        const QList<SharedSession> mine = shared_with_user(all, "1002");
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine[0].display, QString("login01:3"));
        // The share for 1003 is gone from the result: a user sees their own share of a desktop,
        // not who else has one.
        QCOMPARE(mine[0].shares, (QMap<QString, ShareType>{{"1002", ShareType::VIEW}}));
        QCOMPARE(mine[0].is_shared(), QString("Yes"));
    }

    void limit_data() {
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("refused");
        // Five sessions in total, but three of them anna's, so a fourth is still allowed. From
        // four on the next one is refused.
        QTest::newRow("three") << 3 << 2 << false;
        QTest::newRow("four") << 4 << 0 << true;
        QTest::newRow("five") << 5 << 0 << true;
        QTest::newRow("others do not count") << 0 << 4 << false;
    }
    void limit() {
        QFETCH(int, own);
        QFETCH(int, others);
        QList<OwnedSession> owned;
        // The first "own" sessions belong to anna (1001) and the rest to ben (1002). They are
        // alike otherwise, so only the owner can decide the count.
        for (int i = 0; i < own + others; ++i)
            owned << OwnedSession(*find_user(kUsers, i < own ? "1001" : "1002"), "login01:1", "1x1", "", "", 5901,
                                  false);
        // The limit is looked up by login name, not by uid as in the listing functions.
        const std::optional<QString> message = session_limit_message(owned, "anna");
        QTEST(message.has_value(), "refused");
        if (message)
            QCOMPARE(*message, QString("Users may only have 4 VNC sessions open at once."));
    }

    void shareParameters_data() {
        QTest::addColumn<QList<UserShareInfo>>("rows");
        QTest::addColumn<QString>("text");
        const QString fields = "login01:3 1920x1080 10:42 10.1.20.5 5903";
        // The text is compared exactly, including the two blanks between one pair and the next.
        QTest::newRow("two viewers") << QList<UserShareInfo>{{"ben", "", ShareType::VIEW},
                                                             {"cleo", "", ShareType::VIEW}}
                                     << fields + " 1002 V  1003 V";
        // No rows means no pairs after the desktop's fields, which is how all shares are
        // withdrawn.
        QTest::newRow("withdraw all") << QList<UserShareInfo>{} << fields;
        // Of the three rows only the View one yields a pair. A row with Full is left out as well,
        // not sent as V.
        QTest::newRow("full and none not sent") << QList<UserShareInfo>{{"ben", "", ShareType::FULL},
                                                                        {"cleo", "", ShareType::NONE},
                                                                        {"anna", "", ShareType::VIEW}}
                                                << fields + " 1001 V";
        // zed has no uid in the map, so the row is dropped instead of sending a pair with an empty
        // uid.
        QTest::newRow("unknown account") << QList<UserShareInfo>{{"zed", "", ShareType::VIEW}} << fields;
    }
    void shareParameters() {
        QFETCH(QList<UserShareInfo>, rows);
        const QMap<QString, QString> uids = {{"anna", "1001"}, {"ben", "1002"}, {"cleo", "1003"}};
        QTEST(share_parameters(shared("1001", "login01:3", {}), rows, uids), "text");
    }

    void shareRows() {
        // Each known user gets a row, also anna, who has no share and so shows None. A dialog can
        // then offer all users and not just those who already have access.
        const QList<UserShareInfo> rows = share_rows(kUsers, {{"1002", ShareType::VIEW}, {"1003", ShareType::FULL}});
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].user, QString("anna"));
        QCOMPARE(rows[0].username, QString("Anna A"));
        QCOMPARE(rows[0].sharetype, ShareType::NONE);
        QCOMPARE(rows[1].sharetype, ShareType::VIEW);
        QCOMPARE(rows[2].sharetype, ShareType::FULL);
    }

    void commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("vncserver") << vncserver_command(1920, 1080)
                                   << "vncserver -geometry '1920x1080' -otp -novncauth -nohttpd";
        // The blank after the number keeps display 30 out of a search for 3, and the second grep
        // removes the first one's own process line.
        QTest::newRow("port lookup") << port_lookup_command("3") << "ps aunxww | grep 'Xvnc :3 ' | grep -v \"grep\"";
        QTest::newRow("vncpasswd") << vncpasswd_command("login01:3") << "vncpasswd -o -display 'login01:3'";
        QTest::newRow("kill") << vnc_kill_command("login01:3") << "vncserver -kill 'login01:3'";
        // Inside single quotes a shell can't escape a quote, so each one becomes '\'': close, an
        // escaped quote, open again. The semicolons stay inside the quotes and the whole text
        // remains one argument.
        QTest::newRow("quoted display") << vnc_kill_command("a';rm -rf ~;'")
                                        << "vncserver -kill 'a'\\'';rm -rf ~;'\\'''";
    }
    void commands() {
        QFETCH(QString, command);
        QTEST(command, "expected");
    }

    // The port lookup run by a real shell against a process table with displays 3 and 30.
    void portLookupKeepsDisplaysApart_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("port");
        QTest::newRow("3") << "3" << 5903;
        QTest::newRow("30") << "30" << 5930;
        // No line matches display 4, so the output is empty and the port is 0.
        QTest::newRow("absent") << "4" << 0;
    }
    void portLookupKeepsDisplaysApart() {
        QFETCH(QString, number);
        if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
            QSKIP("the lookup runs in the login host's shell; this system has no bash to try it in");
        // Display 30 stands first, so a search for 3 without the closing blank would let its line
        // through too, along with port 5930.
        const QString table = "1001 1 Xvnc :30 -desktop x -rfbport 5930\n1001 2 Xvnc :3 -desktop x -rfbport 5903\n";
        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Passing the table through the environment spares it a round of shell quoting. The rest
        // of the system's environment is kept so that bash still finds grep.
        env.insert("TABLE", table);
        sh.setProcessEnvironment(env);
        // The shell function hides the real ps and ignores its options, so the command under test
        // runs unchanged against the table.
        sh.start("bash", {"-c", "ps() { printf '%s' \"$TABLE\"; }; " + port_lookup_command(number)});
        QVERIFY(sh.waitForFinished(10000));
        QTEST(rfbport_from_listing(QString::fromUtf8(sh.readAllStandardOutput())), "port");
    }
};

QTEST_GUILESS_MAIN(TestVncManager)
#include "test_vnc_manager.moc"
