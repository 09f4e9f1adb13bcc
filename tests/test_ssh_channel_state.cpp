// The states of the transport's channels: the life of an open up to both closes, the two
// directions of a tunnel connection, and the learnt limit of session channels.
#include "client/connection/ssh/channel_state.h"

#include <QTest>

using namespace orben::sshloop;

Q_DECLARE_METATYPE(OpenState)

class TestSshChannelState : public QObject {
    Q_OBJECT

private slots:
    // A confirmation that comes after the caller gave up closes the channel again; only
    // the server's close ends the record, and the slot is held until then.
    void lateConfirmationOfAbandonedOpenIsClosed() {
        ChannelLife life;
        life.start();
        QVERIFY(!life.abandon()); // still out: nothing to close yet
        QCOMPARE(life.state(), OpenState::ABANDONED);
        QVERIFY(life.opening() && life.holds_slot());
        QVERIFY(!life.confirmed()); // to be closed, not used
        QCOMPARE(life.state(), OpenState::CLOSING);
        life.close_sent();
        QVERIFY(life.holds_slot() && !life.finished());
        life.close_received();
        QVERIFY(life.finished() && !life.holds_slot());
    }

    // Giving up: an open not sent ends; one whose request is out (the channel is open on
    // the server) is closed at once; one refused later ends without a close.
    void abandonWhere_data() {
        QTest::addColumn<int>("steps"); // 0 waiting, 1 open out, 2 request out
        QTest::addColumn<bool>("close_now");
        QTest::addColumn<OpenState>("after");
        QTest::newRow("waiting for a slot") << 0 << false << OpenState::CLOSED;
        QTest::newRow("open out") << 1 << false << OpenState::ABANDONED;
        QTest::newRow("request out") << 2 << true << OpenState::CLOSING;
    }
    void abandonWhere() {
        QFETCH(int, steps);
        QFETCH(bool, close_now);
        QFETCH(OpenState, after);
        ChannelLife life;
        if (steps >= 1)
            life.start();
        if (steps >= 2)
            life.opened();
        QCOMPARE(life.abandon(), close_now);
        QCOMPARE(life.state(), after);
        life.refused();
        QCOMPARE(life.finished(), after != OpenState::CLOSING);
    }

    // A short command's reply and close come in one go: the open succeeds and is over.
    void closeDuringRequestLeavesTheAnswerToTheRequest() {
        ChannelLife life;
        life.start();
        life.opened();
        life.close_received();
        QCOMPARE(life.state(), OpenState::REQUESTING);
        QVERIFY(life.confirmed());
        QVERIFY(life.finished());
    }

    // Our close and the server's, in either order.
    void bothClosesEndTheChannel() {
        for (const bool ours_first : {true, false}) {
            SessionChannelState st;
            st.life.start();
            st.life.opened();
            QVERIFY(st.life.confirmed());
            st.eof_sent();
            QCOMPARE(st.out, Outbound::EOF_SENT);
            QVERIFY(!st.can_send());
            if (ours_first) {
                st.close_sent();
                QCOMPARE(st.life.state(), OpenState::CLOSING);
                st.close_received();
            } else {
                st.close_received();
            }
            QVERIFY(st.life.finished());
            QCOMPARE(st.in, Inbound::CLOSED);
        }
    }

    // A tunnel connection ends when both directions have, or when the server closed and
    // everything it sent is delivered; a half-close alone keeps it.
    void tunnelConnectionEnds_data() {
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("done");
        QTest::newRow("local end of file only") << "L" << false;
        QTest::newRow("remote end of file only") << "ES" << false;
        QTest::newRow("both ends of file") << "LES" << true;
        QTest::newRow("server closed, not yet delivered") << "C" << false;
        QTest::newRow("server closed, delivered") << "CS" << true;
        QTest::newRow("local reset") << "R" << true;
        QTest::newRow("channel write failed") << "F" << false;
        QTest::newRow("channel write failed, remote done") << "FES" << true;
    }
    void tunnelConnectionEnds() {
        QFETCH(QString, events);
        QFETCH(bool, done);
        TunnelConnState st;
        for (const QChar e : events) {
            switch (e.toLatin1()) {
            case 'L':
                st.local_eof();
                break;
            case 'E':
                st.remote_eof();
                break;
            case 'S':
                st.local_shut();
                break;
            case 'C':
                st.remote_close();
                break;
            case 'R':
                st.local_reset();
                break;
            case 'F':
                st.channel_failed();
                break;
            }
        }
        QCOMPARE(st.done(), done);
    }

    // The learnt limit holds opens back, never below what the server has been seen to hold,
    // and is probed again after a while.
    void sessionLimitRisesAgain() {
        using Clock = SessionLimit::Clock;
        const auto t0 = Clock::now();
        SessionLimit limit;
        QVERIFY(limit.allows(1000, t0));
        limit.held(5);
        limit.refused(3, t0); // a refusal that came while channels were closing
        QCOMPARE(limit.limit(), std::optional<int>(5));
        QVERIFY(limit.allows(4, t0));
        QVERIFY(!limit.allows(5, t0));
        QVERIFY(!limit.allows(5, t0 + SessionLimit::kProbeAfter - std::chrono::seconds(1)));
        QVERIFY(limit.allows(5, t0 + SessionLimit::kProbeAfter));
        QCOMPARE(limit.limit(), std::nullopt);
    }

    // Just after a close the server may still count the closed channel: a refusal then is
    // the limit (never below one), and later no longer.
    void refusalJustAfterACloseIsTheLimit() {
        using Clock = SessionLimit::Clock;
        const auto t0 = Clock::now();
        SessionLimit limit;
        QVERIFY(!limit.closed_lately(t0));
        limit.closed(t0);
        QVERIFY(limit.closed_lately(t0 + SessionLimit::kFreeLag - std::chrono::milliseconds(1)));
        QVERIFY(!limit.closed_lately(t0 + SessionLimit::kFreeLag));
        limit.refused(0, t0);
        QCOMPARE(limit.limit(), std::optional<int>(1));
        QVERIFY(limit.allows(0, t0));
        QVERIFY(!limit.allows(1, t0));
    }
};

QTEST_GUILESS_MAIN(TestSshChannelState)
#include "test_ssh_channel_state.moc"
